import { useEffect, useMemo, useState } from 'react';
import { api, orNull } from '../api';
import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';
import type { PressRef } from '../model/types';
import { useRecognition } from '../recognize/recognize';
import { PressKindBadge } from '../recognize/PressKindBadge';
import { targetFromRecognition } from '../recognize/targetHelpers';
import { pressTargets, resetTargetsAt, retargetPresses, setTargetAt } from '../targets/spread';
import { installTimelineHooks } from '../gestureHooks';
import { clockText, useTargetName } from '../pads/PadEditor';
import { pressText } from '../pickers/args';
import { sendsText, testFirstRow, type CueRef } from '../pads/press';
import { retargetAtPointer } from './retarget';
import './presspanel.css';

/** The panel lists this many chosen presses; the rest are counted. */
const LISTED = 6;
const ADDRESS_HINT = '/composition/layers/1/clips/1/connect';

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

/** Typing an OSC address for the chosen presses, with what it would press. */
function TypedAddress({ sel, count }: { sel: PressRef[]; count: number }) {
  const { t } = useTexts();
  const [typed, setTyped] = useState('');
  const blank = typed.trim() === '';
  const rec = useRecognition(blank ? '' : typed);
  const ok = rec?.ok === true;
  const set = () => {
    if (!ok) return;
    setTargetAt(sel, targetFromRecognition(typed, rec, 'osc'));
    setTyped('');
  };
  let line = null;
  if (!blank) {
    const good = ok && (rec.warn === '' || rec.warn === 'fxOn');
    const have = rec?.have && rec.have.length > 0 ? rec.have.slice(0, 12).join(', ') : '–';
    line = (
      <div className={'press-recog ' + (good ? 'ok' : 'warn')}>
        {!rec ? '…' : null}
        {ok ? (
          <>
            <PressKindBadge kind={rec.kind} />
            {' ' +
              t('ptype.' + (rec.param?.ptype || 'unknown')) +
              ' · ' +
              rec.name +
              ' · ' +
              t('press.sends') +
              ' ' +
              pressText(rec.args, rec.upArgs)}
          </>
        ) : null}
        {rec?.warn ? ' ⚠ ' + t('oscid.warn.' + rec.warn, { have }) : null}
      </div>
    );
  }
  return (
    <div className="press-typed">
      <div className="press-typed-row">
        <label htmlFor="press-osc">{t('press.osc')}</label>
        <input
          id="press-osc"
          type="text"
          className="press-osc"
          placeholder={ADDRESS_HINT}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') set();
          }}
        />
        <button type="button" className="chip press-set" disabled={!ok} onClick={set}>
          {t('press.oscSet', { n: count })}
        </button>
      </div>
      {line}
    </div>
  );
}

/** The chosen presses with the targets each will press, and what can be done to exactly those presses. */
export function PressPanel() {
  const { t } = useTexts();
  const sel = useUi('sel');
  const song = useUi('song');
  const comp = useUi('comp');
  const snapshot = useUi('snapshot');
  const nameOf = useTargetName();
  const [sent, setSent] = useState<{ sel: PressRef[]; n: number } | null>(null);
  const shown = sel.length > 0 && !!song;
  useEffect(() => installTimelineHooks({ retargetAt: retargetAtPointer }), []);
  useEffect(() => {
    if (!shown || comp) return;
    void orNull(api.resComp()).then((reply) => {
      // Only for recognising typed addresses: a composition a refresh stored meanwhile stays.
      if (isObj(reply) && isObj(reply.comp) && !uiStore.getState().comp) uiStore.setState({ comp: reply.comp });
    });
  }, [shown, comp]);
  const rows = useMemo(() => (song ? pressTargets({ song }, sel) : []), [song, sel]);
  if (!shown) return null;
  const cues = ((snapshot?.tc as { cues?: CueRef[] } | null)?.cues ?? []) as CueRef[];
  const own = rows.filter((r) => r.own).length;
  const test = () => {
    const asked = sel;
    void testFirstRow(rows, song).then((n) => {
      if (n !== null) setSent({ sel: asked, n });
    });
  };
  return (
    <div className="press-panel">
      <div className="press-head">
        <b className="press-title">{t('press.title', { n: rows.length })}</b>
        <span className="note press-own">{own > 0 ? t('press.ownN', { n: own }) : t('press.padN')}</span>
        <button type="button" className="chip press-change" onClick={() => retargetPresses(uiStore.getState(), sel)}>
          {t('press.change')}
        </button>
        <button
          type="button"
          className="chip press-test"
          title={t('press.testHint')}
          disabled={!rows.some((r) => r.targets.length > 0)}
          onClick={test}
        >
          {t('press.test')}
        </button>
        <button type="button" className="chip press-reset" title={t('press.resetHint')} disabled={own === 0} onClick={() => resetTargetsAt(sel)}>
          {t('press.reset')}
        </button>
        {sent && sent.sel === sel ? <span className="note ok press-sent">{t('press.sent', { n: sent.n })}</span> : null}
      </div>
      <div className="press-rows">
        {rows.slice(0, LISTED).map((r) => (
          <div className="press-row" key={r.pi + ':' + r.t}>
            <span className="mono press-time">{clockText(r.t)}</span>
            <span className="press-pad" style={{ color: r.pad.color }}>
              {r.pad.name}
            </span>
            {r.own ? <span className="tag press-own-tag">{t('press.own')}</span> : null}
            {r.targets.length === 0 ? <span className="warn press-none">{t('press.none')}</span> : null}
            {r.targets.map((x, j) => (
              <span className="press-target" key={(x.id ?? '') + ':' + j}>
                <b>{nameOf(x)}</b> <span className="mono">{sendsText(x, cues)}</span>
              </span>
            ))}
          </div>
        ))}
        {rows.length > LISTED ? <p className="note press-more">{t('press.more', { n: rows.length - LISTED })}</p> : null}
      </div>
      <TypedAddress sel={sel} count={rows.length} />
    </div>
  );
}
