import { editDoc } from '../save';
import { uiStore, useUi, type View } from '../state';
import { useTexts } from '../texts';
import { midiKeyText } from '../recognize/targetHelpers';
import { activeSwapIndex, targetCounts } from '../targets/spread';
import { isTargetKind, swapTimes, swapsOf, targetsOf, type PadRec, type Swap, type Target, type TargetKind } from '../model/target';
import { TargetNotes } from '../targets/TargetNotes';
import { NumberField } from './NumberField';
import { PALETTE } from './newPad';
import { midiTargetFate, useReach, type Reach } from './reach';
import { RuleRows } from './RuleRows';
import { testPress } from './press';
import type { ModeNote } from '../targets/commit';
import type { Press, SongData } from '../model/types';
import { Icon } from '../icons';

const SPREADS = ['turn', 'strength', 'beat', 'bars', 'random'];
const QUICK_BEATS: [string, number][] = [
  ['1/4', 0.25],
  ['1/2', 0.5],
  ['1', 1],
  ['2', 2],
  ['4', 4],
];
const MODE_NOTE_MS = 15000;

/** 65.25 s as 1:05.25. */
export function clockText(s: number): string {
  const m = Math.floor(s / 60);
  return m + ':' + (s - m * 60).toFixed(2).padStart(5, '0');
}

const KIND_BADGES: Record<TargetKind, string> = { tc: 'TVC', res: 'RES', osc: 'OSC', midi: 'MIDI' };

function kindBadge(t: Target): string {
  if (t.learned) return 'MIDI';
  return isTargetKind(t.kind) ? KIND_BADGES[t.kind] : String(t.kind ?? '').toUpperCase();
}

export function useTargetName() {
  const { t } = useTexts();
  const snapshot = useUi('snapshot');
  const cues = ((snapshot?.tc as { cues?: { id?: string; name?: string }[] } | null)?.cues ?? []) as { id?: string; name?: string }[];
  return (x: Target): string => {
    switch (x.kind) {
      case 'tc':
        return cues.find((c) => String(c.id) === String(x.cueId))?.name || x.name || '?';
      case 'midi':
        return t('tgt.midi');
      default:
        return x.name || x.address || '?';
    }
  };
}

/** Changes the selected pad of the document; a pad deleted meanwhile changes nothing. */
function padEdit(index: number, change: (p: PadRec) => void, action: boolean): void {
  editDoc((doc) => {
    const p = (doc.pads as PadRec[] | undefined)?.[index];
    if (!p) return null;
    change(p);
    return doc;
  }, action);
}

/** Changes the selected pad: `act` records an undo step of its own, `type` joins the typing before it. */
type PadChange = (change: (p: PadRec) => void) => void;

interface PadRowProps {
  pad: PadRec;
  act: PadChange;
}

/** The pad's colour, name, palette, on/off switch and press count. */
function PadHeadRow({ pad, act, type, presses }: PadRowProps & { type: PadChange; presses: number }) {
  const { t } = useTexts();
  return (
    <div className="row pad-head">
      <span className="swatch big" style={{ background: pad.color }} />
      <input className="pad-name-input" type="text" value={pad.name ?? ''} onChange={(e) => type((p) => void (p.name = e.target.value))} />
      {PALETTE.slice(0, 8).map((c) => (
        <button
          type="button"
          key={c}
          className={'swatch' + (c === pad.color ? ' current' : '')}
          style={{ background: c }}
          onClick={() => act((p) => void (p.color = c))}
        />
      ))}
      <label className="check">
        <input
          type="checkbox"
          className="pad-enabled"
          checked={pad.enabled !== false}
          onChange={(e) => act((p) => void (p.enabled = e.target.checked))}
        />
        {t('pad.enabled')}
      </label>
      <span className="chip count">{t('pads.presses', { n: presses })}</span>
    </div>
  );
}

/** Trigger, flash or float, with the note saying why the pad's kind was picked for it. */
function ModeRow({ act, mode, note }: Omit<PadRowProps, 'pad'> & { mode: string; note: ModeNote | null }) {
  const { t } = useTexts();
  return (
    <div className="row">
      <label>{t('pad.mode')}</label>
      {(['trigger', 'flash', 'float'] as const).map((m) => {
        const lit = m === 'trigger' ? mode !== 'flash' && mode !== 'float' : mode === m;
        return (
          <button type="button" key={m} className={'chip mode-' + m + (lit ? ' lit' : '')} onClick={() => act((p) => void (p.mode = m))}>
            {t('pad.' + m)}
          </button>
        );
      })}
      {note ? (
        <span className="note ok mode-note">
          {t('kind.auto', { mode: t(note.mode === 'flash' ? 'kind.piano' : 'kind.' + note.mode), why: t('kind.why.' + note.why) })}
        </span>
      ) : null}
    </div>
  );
}

/** How long a flash or float press is held: milliseconds, or beats with quick picks. */
function HoldRow({ pad, act, type }: PadRowProps & { type: PadChange }) {
  const { t } = useTexts();
  const holdBeats = Number(pad.holdBeats ?? 0);
  return (
    <div className="row">
      <label>{t('pad.holdFor')}</label>
      {holdBeats > 0 ? (
        <NumberField
          value={holdBeats}
          min={0.0625}
          max={64}
          step={0.0625}
          className="hold-beats"
          onChange={(v) => type((p) => void (p.holdBeats = v))}
        />
      ) : (
        <NumberField
          value={Number(pad.flashMs ?? 120)}
          min={20}
          max={60000}
          className="hold-ms"
          onChange={(v) => type((p) => void (p.flashMs = v))}
        />
      )}
      <button type="button" className={'chip unit-ms' + (holdBeats > 0 ? '' : ' lit')} onClick={() => act((p) => void (p.holdBeats = 0))}>
        {t('pad.unitMs')}
      </button>
      <button
        type="button"
        className={'chip unit-beats' + (holdBeats > 0 ? ' lit' : '')}
        onClick={() => act((p) => void (p.holdBeats = Number(p.holdBeats ?? 0) > 0 ? p.holdBeats : 1))}
      >
        {t('pad.unitBeats')}
      </button>
      {holdBeats > 0
        ? QUICK_BEATS.map(([label, v]) => (
            <button type="button" key={label} className={'chip' + (holdBeats === v ? ' lit' : '')} onClick={() => act((p) => void (p.holdBeats = v))}>
              {label}
            </button>
          ))
        : null}
    </div>
  );
}

/** Where a float press starts and ends. */
function FloatRow({ pad, type }: { pad: PadRec; type: PadChange }) {
  const { t } = useTexts();
  return (
    <div className="row" title={t('pad.floatHint')}>
      <label>Float</label>
      {(['floatFrom', 'floatTo'] as const).map((k) => {
        const v = Number(pad[k] ?? (k === 'floatFrom' ? 1 : 0));
        return (
          <span key={k}>
            {t('pad.' + k)}{' '}
            <input
              type="range"
              className={'pad-' + k}
              min={0}
              max={1}
              step={0.01}
              value={v}
              onChange={(e) => type((p) => void (p[k] = Number(e.target.value)))}
            />
            <span className="val">{Math.round(v * 100)}</span>
          </span>
        );
      })}
      <span className="note">{t('pad.floatHint')}</span>
    </div>
  );
}

interface TargetLineProps extends PadRowProps {
  song: SongData;
  index: number;
  target: Target;
  /** The target's place in the pad's list. */
  j: number;
  /** The pad has more than one target and spreads its presses among them: each shows its share. */
  shared: boolean;
  count: number;
  reach: Reach | null;
  nameOf: (x: Target) => string;
}

/** One target of the pad: what it is, its key, its share of the presses, test/edit/remove, and its MIDI reach. */
function TargetLine({ pad, act, song, index, target: x, j, shared, count, reach, nameOf }: TargetLineProps) {
  const { t } = useTexts();
  const fate = midiTargetFate(x, reach);
  return (
    <div className="target-line">
      <span className="badge">{kindBadge(x)}</span>
      <span className="target-name">{nameOf(x)}</span>
      {x.msgs && x.msgs.length > 0 ? (
        <span title={x.msgs.map((m) => String(m.address ?? '') + '  (' + t('tgt.kind.' + (m.kind || 'event')) + ')').join('\n')}>
          {t('pad.learnedN', { n: x.msgs.length })}
        </span>
      ) : x.address ? (
        <span className="mono">{x.address}</span>
      ) : null}
      {x.kind !== 'midi' ? <TargetNotes pad={pad} target={x} /> : null}
      <span className="mono key" title={t('pad.keyHint')}>
        {midiKeyText(x.key)}
      </span>
      {shared ? (
        <span className="chip count" title={t('spread.countHint')}>
          {t('pads.presses', { n: count })}
        </span>
      ) : null}
      <button type="button" className="chip" title={t('pad.testHint')} onClick={() => void testPress(x, pad, song)}>
        {t('pad.test')}
      </button>
      <button type="button" className="chip edit" onClick={() => uiStore.setState({ picker: { pad: index, target: j } })}>
        <Icon ch="✎" />
      </button>
      <button type="button" className="chip x" onClick={() => act((p) => void (p.targets = targetsOf(p).filter((_, i) => i !== j)))}>
        <Icon ch="✕" />
      </button>
      {fate === 'ok' ? (
        <span className="note ok">{'✓ ' + t('reach.ok', { what: (reach?.mapped?.[String(x.key ?? '')] ?? []).join(' · ') })}</span>
      ) : fate ? (
        <span className="note warn">
          {'⚠ ' +
            t('reach.' + fate, {
              port: reach?.port || 'Tamrix',
              key: midiKeyText(x.key),
              inputs: reach?.inputs?.length ? reach.inputs.join(', ') : '–',
            })}
        </span>
      ) : null}
    </div>
  );
}

interface TargetsRowProps extends PadRowProps {
  song: SongData;
  index: number;
  presses: Press[];
  reach: Reach | null;
  nameOf: (x: Target) => string;
}

/** The pad's targets, the button that adds one, and the switch that fires them all at once. */
function TargetsRow({ pad, act, song, index, presses, reach, nameOf }: TargetsRowProps) {
  const { t } = useTexts();
  const targets = targetsOf(pad);
  const swaps = swapsOf(pad);
  const counts = targetCounts(pad, presses, (x) => activeSwapIndex(swaps, x) >= 0);
  return (
    <div className="row targets-row" title={t('pad.targetsHint')}>
      <label>{t('pad.targets')}</label>
      <div className="target-list">
        {targets.map((x, j) => (
          <TargetLine
            key={(x.id ?? '') + ':' + j}
            pad={pad}
            act={act}
            song={song}
            index={index}
            target={x}
            j={j}
            shared={targets.length > 1 && !pad.all}
            count={counts[j] ?? 0}
            reach={reach}
            nameOf={nameOf}
          />
        ))}
        <div className="row">
          <button type="button" className="chip add-target" onClick={() => uiStore.setState({ picker: { pad: index, target: null } })}>
            {t('pad.addTarget')}
          </button>
          {targets.length > 1 ? (
            <label className="check" title={t('pad.allHint')}>
              <input type="checkbox" className="pad-all" checked={pad.all === true} onChange={(e) => act((p) => void (p.all = e.target.checked))} />
              {t('pad.all')}
            </label>
          ) : null}
          <span className="note">{t(pad.all ? 'pad.allHint' : 'pad.targetsHint')}</span>
        </div>
      </div>
    </div>
  );
}

/** How the presses are spread among several targets. */
function SpreadRow({ pad, act }: PadRowProps) {
  const { t } = useTexts();
  const spread = pad.spread ?? 'turn';
  return (
    <div className="row spread-row">
      <span>{t('spread.title')}</span>
      {SPREADS.map((s) => (
        <button
          type="button"
          key={s}
          className={'chip spread-' + s + (spread === s ? ' lit' : '')}
          title={t('spread.' + s + 'Hint')}
          onClick={() => act((p) => void (p.spread = s))}
        >
          {t('spread.' + s)}
        </button>
      ))}
      {spread === 'bars' ? (
        <>
          <NumberField value={Number(pad.spreadBars ?? 4)} min={1} max={64} onChange={(v) => act((p) => void (p.spreadBars = v))} />
          <span>{t('spread.barsN')}</span>
        </>
      ) : null}
      <span className="note">{t('spread.' + spread + 'Hint')}</span>
    </div>
  );
}

interface SwapLineProps {
  act: PadChange;
  index: number;
  swap: Swap;
  /** The swap's place in the pad's list. */
  j: number;
  presses: Press[];
  view: View;
  nameOf: (x: Target) => string;
}

/** One swap: the presses it names (a click selects and shows them) or its time span, then its targets. */
function SwapLine({ act, index, swap: s, j, presses, view, nameOf }: SwapLineProps) {
  const { t } = useTexts();
  const at = swapTimes(s);
  const from = Number(s.from ?? 0);
  const to = Number(s.to ?? 0);
  const setSwap = (change: (x: Swap) => void) => act((p) => p.swaps?.[j] && change(p.swaps[j]));
  return (
    <div className="swap-line">
      {at.length > 0 ? (
        <button
          type="button"
          className="chip swap-at"
          title={at.map(clockText).join('  ')}
          onClick={() => {
            const first = Math.min(...at);
            const last = Math.max(...at);
            const span = Math.max(view.span, Math.min(600, last - first + 4));
            uiStore.setState({ sel: at.map((x) => ({ pi: index, t: x })), view: { start: Math.max(0, first - 1), span, follow: false } });
          }}
        >
          {t('pad.swapAt', { n: at.length })}
        </button>
      ) : (
        <>
          <NumberField
            value={Math.round(from * 1000) / 1000}
            min={0}
            step={0.001}
            className="swap-from"
            onChange={(v) => setSwap((x) => void (x.from = Math.min(v, Number(x.to ?? 0) - 0.001)))}
          />
          <NumberField
            value={Math.round(to * 1000) / 1000}
            min={0}
            step={0.001}
            className="swap-to"
            onChange={(v) => setSwap((x) => void (x.to = Math.max(v, Number(x.from ?? 0) + 0.001)))}
          />
          <span className="note">{'s · ' + t('pad.swapN', { n: presses.filter((p) => from <= p.t && p.t < to).length })}</span>
        </>
      )}
      {(s.targets ?? []).map((x, k) => (
        <button type="button" key={k} className="chip" onClick={() => uiStore.setState({ picker: { pad: index, target: k, swap: j } })}>
          {nameOf(x)}
        </button>
      ))}
      <button type="button" className="chip swap-target" onClick={() => uiStore.setState({ picker: { pad: index, target: null, swap: j } })}>
        {t('pad.swapTarget')}
      </button>
      <button type="button" className="chip x" onClick={() => act((p) => void (p.swaps = swapsOf(p).filter((_, i) => i !== j)))}>
        <Icon ch="✕" />
      </button>
    </div>
  );
}

/** The pad's swaps and the button that adds one over the visible window. */
function SwapsRow({ pad, act, index, presses, view, nameOf }: PadRowProps & Pick<SwapLineProps, 'index' | 'presses' | 'view' | 'nameOf'>) {
  const { t } = useTexts();
  return (
    <div className="row swaps-row" title={t('pad.swapHint')}>
      <label>{t('pad.swaps')}</label>
      <div className="swap-list">
        {swapsOf(pad).map((s, j) => (
          <SwapLine key={j} act={act} index={index} swap={s} j={j} presses={presses} view={view} nameOf={nameOf} />
        ))}
        <button
          type="button"
          className="chip swap-add"
          onClick={() =>
            act((p) => {
              const r = (v: number) => Math.round(v * 10) / 10;
              p.swaps = [...swapsOf(p), { id: '', from: r(view.start), to: r(view.start + view.span), targets: [] }];
            })
          }
        >
          {t('pad.swapAdd')}
        </button>
        <span className="note">{t('pad.swapHint')}</span>
      </div>
    </div>
  );
}

/** Deletes the pad and selects the one before it. */
function RemovePadButton({ index }: { index: number }) {
  const { t } = useTexts();
  return (
    <button
      type="button"
      className="btn danger pad-remove"
      onClick={() => {
        editDoc((doc) => (doc.pads?.[index] ? { ...doc, pads: doc.pads.filter((_, i) => i !== index) } : null), true);
        uiStore.setState({ pad: Math.max(0, index - 1) });
      }}
    >
      {t('pad.remove')}
    </button>
  );
}

export function PadEditor() {
  const { t } = useTexts();
  const song = useUi('song');
  const index = useUi('pad');
  const view = useUi('view');
  const modeNote = useUi('modeNote');
  // Asked for here, not in the rows: the reach is polled for as long as the editor is shown.
  const reach = useReach();
  const nameOf = useTargetName();
  if (!song) return <div className="pad-editor" />;
  const pad = (song.doc.pads as PadRec[] | undefined)?.[index];
  if (!pad)
    return (
      <div className="pad-editor">
        <p className="note">{t('pads.hint')}</p>
      </div>
    );
  const act: PadChange = (change) => padEdit(index, change, true);
  const type: PadChange = (change) => padEdit(index, change, false);
  const presses = song.presses?.[index] ?? [];
  const mode = pad.mode ?? 'trigger';
  const targets = targetsOf(pad);
  const showNote = modeNote && modeNote.pad === index && Date.now() - modeNote.at < MODE_NOTE_MS && modeNote.mode === mode;
  return (
    <div className="pad-editor">
      <PadHeadRow pad={pad} act={act} type={type} presses={presses.length} />
      <RuleRows index={index} pad={pad} />
      <hr />
      <ModeRow act={act} mode={mode} note={showNote ? modeNote : null} />
      {mode === 'flash' || mode === 'float' ? <HoldRow pad={pad} act={act} type={type} /> : null}
      {mode === 'float' ? <FloatRow pad={pad} type={type} /> : null}
      <TargetsRow pad={pad} act={act} song={song} index={index} presses={presses} reach={reach} nameOf={nameOf} />
      {targets.length > 1 && !pad.all ? <SpreadRow pad={pad} act={act} /> : null}
      <SwapsRow pad={pad} act={act} index={index} presses={presses} view={view} nameOf={nameOf} />
      <hr />
      <RemovePadButton index={index} />
    </div>
  );
}
