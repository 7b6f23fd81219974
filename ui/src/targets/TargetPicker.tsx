import { useCallback, useEffect, useState } from 'react';
import { api, orNull } from '../api';
import { closePicker } from './closePicker';
import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';
import { useRecognition } from '../recognize/recognize';
import { PressKindBadge } from '../recognize/PressKindBadge';
import { paramRangeText, targetFromRecognition, targetPressKind } from '../recognize/targetHelpers';
import { clone, isRecognisedKind, isTargetKind, swapTimes, type OscArg, type PadRec, type Target, type TargetKind } from '../model/target';
import { commitTarget, pickedList } from './commit';
import { CueList } from '../pickers/CueList';
import { LearnTab } from '../pickers/LearnTab';
import { ResolumeTab, useResolumeRead, type PickHandlers } from '../pickers/ResolumeTab';
import { argsText, pressText } from '../pickers/args';
import { useLearn } from '../pickers/learn';
import './targets.css';

/** A tab per target kind, and the MIDI-learn tab between Resolume and OSC. */
type Tab = TargetKind | 'learn';
const TABS: readonly Tab[] = ['tc', 'res', 'learn', 'osc', 'midi'];

const BLANK: Target = { kind: 'osc', name: '', address: '/composition/', args: [{ type: 'int', value: 1 }], upArgs: [], host: '', port: 0 };
const argText = (a: OscArg) => argsText([a]);

/** One OSC argument: its type and its value. */
export function OscArgField({ arg, onChange }: { arg: OscArg | undefined; onChange: (a: OscArg) => void }) {
  const a = arg ?? { type: 'int', value: 1 };
  const type = a.type ?? 'int';
  const [text, setText] = useState(argText(a));
  // The typed text is put back only when the value or its type changes, not for a new record of the same value.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => setText(argText(a)), [a.value, a.type]);
  const typed = (s: string) => {
    setText(s);
    if (type === 'string') return onChange({ type, value: s });
    if (type === 'bool') return onChange({ type, value: s === 'true' || s === '1' });
    const v = s.trim() === '' ? 0 : Number(s);
    onChange({ type, value: Number.isFinite(v) ? v : null });
  };
  return (
    <span className="osc-arg">
      <select value={type} onChange={(e) => onChange({ type: e.target.value, value: e.target.value === 'string' ? '' : 1 })}>
        {['int', 'float', 'bool', 'string'].map((x) => (
          <option key={x}>{x}</option>
        ))}
      </select>
      <input type="text" value={text} onChange={(e) => typed(e.target.value)} />
    </span>
  );
}

/** The typed-OSC tab: address with its recognition, press and release values, host and port. */
export function OscTargetFields({ candidate, onChange }: { candidate: Target | null; onChange: (t: Target) => void }) {
  const { t } = useTexts();
  const shown = candidate ?? BLANK;
  const address = shown.address ?? '';
  const rec = useRecognition(address);
  const change = (patch: Partial<Target>) =>
    onChange({
      ...clone(shown),
      kind: 'osc',
      ...patch,
      name: patch.name || shown.name || patch.address || shown.address || '',
    });
  const meaningful = address !== '' && address !== '/composition/';
  useEffect(() => {
    if (!meaningful || !rec) return;
    const r = targetFromRecognition(address, rec, 'osc');
    const ptypeDiff = String(r.ptype ?? '') !== String(shown.ptype ?? '') || !!r.piano !== !!shown.piano;
    const differs =
      JSON.stringify(r.args) !== JSON.stringify(shown.args ?? []) ||
      JSON.stringify(r.upArgs) !== JSON.stringify(shown.upArgs ?? []) ||
      ptypeDiff ||
      r.name !== shown.name;
    if (!differs) return;
    if (shown._own) {
      if (ptypeDiff) onChange({ ...clone(shown), kind: 'osc', ptype: r.ptype, piano: r.piano });
    } else onChange({ ...clone(shown), kind: 'osc', name: r.name || address, args: r.args, upArgs: r.upArgs, ptype: r.ptype, piano: r.piano });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [rec, address]);
  const okColour = rec && rec.ok && (rec.warn === '' || rec.warn === 'fxOn');
  let line = '…';
  if (rec) {
    const p = rec.param ?? {};
    if (rec.ok) {
      line = ' ' + t('ptype.' + (p.ptype || 'unknown'));
      if (p.piano) line += ' · ' + t('ptype.pianoClip');
      else if (p.toggle) line += ' · ' + t('ptype.toggleClip');
      if (p.ptype === 'range' && paramRangeText(p)) line += ' · ' + paramRangeText(p);
      if (p.options && p.options.length > 0) line += ' · ' + p.options.slice(0, 8).join(' / ') + (p.options.length > 8 ? ' …' : '');
      line += ' · ' + rec.name + ' · ' + t(p.exact ? 'oscid.exact' : 'oscid.rule');
    } else line = '';
    if (rec.warn) line += ' ⚠ ' + t('oscid.warn.' + rec.warn, { have: rec.have?.length ? rec.have.slice(0, 12).join(', ') : '–' });
  }
  const up = shown.upArgs ?? [];
  return (
    <div className="osc-fields">
      <label className="wide">
        {t('tgt.address')}
        <input type="text" className="osc-address" value={address} onChange={(e) => change({ address: e.target.value, name: '' })} />
      </label>
      {meaningful ? (
        <div className={'wide recog ' + (okColour ? 'ok' : 'warn')}>
          {rec?.ok ? <PressKindBadge kind={rec.kind} /> : null}
          {line}
        </div>
      ) : null}
      <label>
        {t('tgt.args')}
        <OscArgField arg={shown.args?.[0]} onChange={(a) => change({ args: [a], _own: true })} />
      </label>
      <label className="up-label">
        <input
          type="checkbox"
          className="osc-up"
          checked={up.length > 0}
          onChange={(e) => change({ upArgs: e.target.checked ? [{ type: 'int', value: 0 }] : [], _own: true })}
        />
        {t('tgt.upArgs')}
        {up.length > 0 ? <OscArgField arg={up[0]} onChange={(a) => change({ upArgs: [a], _own: true })} /> : null}
      </label>
      <label>
        {t('tgt.host')}
        <input type="text" className="osc-host" placeholder="127.0.0.1" value={shown.host ?? ''} onChange={(e) => change({ host: e.target.value })} />
      </label>
      <label>
        {t('tgt.port')}
        <input
          type="text"
          className="osc-port"
          placeholder="7000"
          value={shown.port ? String(shown.port) : ''}
          onChange={(e) => {
            const v = Number(e.target.value);
            change({ port: Number.isFinite(v) ? v : 0 });
          }}
        />
      </label>
    </div>
  );
}

/** The one dialog that adds a target or changes one. */
export function TargetPicker() {
  const { t } = useTexts();
  const picker = useUi('picker');
  const song = useUi('song');
  const [tab, setTab] = useState<Tab>('res');
  const [candidate, setCandidate] = useState<Target | null>(null);
  const [search, setSearch] = useState('');
  const pad = picker ? ((song?.doc?.pads ?? []) as PadRec[])[picker.pad] : undefined;
  const open = !!picker;
  const padIx = picker?.pad;
  const targetIx = picker?.target;
  const read = useResolumeRead();
  const learn = useLearn(open, padIx + ':' + targetIx, setCandidate);
  const refreshOnOpen = read.refresh;
  useEffect(() => {
    if (!open) return;
    const st = uiStore.getState();
    const p = st.picker;
    if (!p) return;
    const pd = ((st.song?.doc?.pads ?? []) as PadRec[])[p.pad];
    const edited = p.target == null ? undefined : pickedList(pd, p)[p.target];
    const tc = st.snapshot?.tc as { cues?: unknown[] } | null | undefined;
    if (edited) setTab(edited.learned ? 'learn' : isTargetKind(edited.kind) ? edited.kind : 'osc');
    else setTab(st.snapshot?.link?.linked && (tc?.cues?.length ?? 0) > 0 ? 'tc' : 'res');
    setCandidate(edited ? clone(edited) : null);
    setSearch('');
    void refreshOnOpen();
    void orNull(api.resWatch(true));
    return () => {
      void orNull(api.resWatch(false));
      void orNull(api.midiLearn(false));
    };
  }, [open, padIx, targetIx, refreshOnOpen]);
  const onUse = useCallback((c: Target) => {
    const p = uiStore.getState().picker;
    if (p) commitTarget(p, c);
  }, []);
  if (!picker || !pad) return null;
  const pick: PickHandlers = { candidate, onPick: setCandidate, onUse };
  const swap = picker.swap != null ? pad.swaps?.[picker.swap] : undefined;
  const times = swapTimes(swap);
  const use = () => {
    if (tab === 'midi') commitTarget(picker, { kind: 'midi', name: '' });
    else if (candidate) commitTarget(picker, candidate);
  };
  const oscShown = candidate && isRecognisedKind(candidate.kind) && !candidate.learned ? candidate : null;
  const tabBody = () => {
    switch (tab) {
      case 'tc':
        return <CueList search={search} pick={pick} />;
      case 'res':
        return <ResolumeTab read={read} search={search} pick={pick} />;
      case 'learn':
        return <LearnTab state={learn.state} start={learn.start} candidate={candidate} onCandidate={setCandidate} />;
      case 'osc':
        return <OscTargetFields candidate={oscShown} onChange={setCandidate} />;
      case 'midi':
        return <p className="note">{t('tgt.midiHint')}</p>;
      default: {
        const unknownTab: never = tab;
        return unknownTab;
      }
    }
  };
  return (
    <div className="picker-backdrop" onClick={() => closePicker()}>
      <div className="picker" role="dialog" onClick={(e) => e.stopPropagation()}>
        <div className="picker-head">
          <h3>
            {t('tgt.title') + ' — '}
            <span style={{ color: pad.color }}>{pad.name}</span>
            {times.length > 0 ? ' · ' + t('tgt.forPresses', { n: picker.n ?? times.length }) : null}
          </h3>
          <input type="text" className="picker-search" placeholder={t('tgt.search')} value={search} onChange={(e) => setSearch(e.target.value)} />
        </div>
        <div className="picker-tabs">
          {TABS.map((x) => (
            <button type="button" key={x} className={'chip tab-' + x + (x === tab ? ' lit' : '')} onClick={() => setTab(x)}>
              {t('tgt.' + x)}
            </button>
          ))}
        </div>
        <div className="picker-body">{tabBody()}</div>
        {/* The candidate's line is always there (empty without one) and one line high, so that a first
            click does not move the rows under the pointer before the second click of a double-click. */}
        <div className="picker-candidate">
          {candidate && tab !== 'midi' ? (
            <>
              <span className="kind">{candidate.kind}</span>
              {isRecognisedKind(candidate.kind) ? <PressKindBadge kind={targetPressKind(candidate)} /> : null}
              <b>{candidate.name}</b>
              <span className="mono">{candidate.address}</span>
              {candidate.args && candidate.args.length > 0 && !(candidate.msgs && candidate.msgs.length > 0) ? (
                <span className="mono">{pressText(candidate.args, candidate.upArgs)}</span>
              ) : null}
            </>
          ) : null}
        </div>
        <div className="picker-foot">
          <button type="button" className="btn picker-cancel" onClick={() => closePicker()}>
            {t('tgt.cancel')}
          </button>
          <button type="button" className="btn primary picker-use" disabled={tab !== 'midi' && !candidate} onClick={use}>
            {t('tgt.use')}
          </button>
        </div>
      </div>
    </div>
  );
}
