import { useMemo } from 'react';
import { requestStems, stemOfSource, toggleSolo } from '../preview/preview';
import { editDoc } from '../save';
import { useUi, type View } from '../state';
import { translate, useTexts } from '../texts';
import type { PadRule } from '../model/types';
import type { PadRec } from '../model/target';
import { NumberField } from './NumberField';
import { isRuleSource, RULE_SOURCES, type RuleSource } from '../model/sources';
import { MAX_PADS } from './newPad';
import { applySplit, splitByPosition, splitByStrength, type SplitPart } from './split';
import { Icon, Marked } from '../icons';

interface SourceFields {
  min?: number;
  strength?: boolean;
  max?: boolean;
  bar?: boolean;
  pattern?: boolean;
  snap?: boolean;
  sets?: string;
  notice?: boolean;
}

const drum = (min: number, grid?: string): SourceFields => ({ min, strength: true, max: true, bar: true, pattern: true, snap: true, sets: grid });

/** What each source's rows show. */
const SOURCE_ROWS: Record<RuleSource, SourceFields> = {
  phrase: {},
  bar: {},
  beat: { min: 0, strength: true, bar: true },
  kick: drum(0.45, 'sixteenth'),
  snareonly: drum(0.45, 'sixteenth'),
  clap: drum(0.45, 'sixteenth'),
  snare: drum(0.45),
  hat: drum(0.45, 'sixteenth'),
  offbeat: drum(0.3, 'eighth'),
  bass: { ...drum(0.2), notice: true },
  vocal: { min: 0.3, strength: true, max: true, bar: true, snap: true, notice: true },
  accent: { min: 0.45, strength: true, max: true, bar: true, snap: true },
  hit: { min: 0.8, strength: true, max: true, bar: true, snap: true },
  section: {},
  drop: {},
  build: { min: 0, strength: true, max: true, snap: true },
  cut: {},
  break: {},
  fill: { min: 0.2, strength: true, max: true, snap: true },
  manual: {},
};

/** The sources in menu order and what each one's rows show. */
const SOURCES: [RuleSource, SourceFields][] = RULE_SOURCES.map((s) => [s, SOURCE_ROWS[s]]);
const rowOf = (source: unknown): SourceFields => (isRuleSource(source) ? SOURCE_ROWS[source] : {});

/** What choosing a source writes into a rule. */
export function ruleForSource(rule: PadRule, source: string): PadRule {
  const row = rowOf(source);
  const next: PadRule = { ...rule, source };
  if (row.min !== undefined) next.min = row.min;
  if (row.sets) Object.assign(next, { snap: true, pattern: true, grid: row.sets });
  return next;
}

const SECTION_KINDS = ['intro', 'verse', 'build', 'drop', 'break', 'outro'];
const GRIDS = ['any', 'beat', 'eighth', 'sixteenth'];
const r1 = (v: number) => Math.round(v * 10) / 10;
const nums = (v: unknown): number[] => (Array.isArray(v) ? (v as number[]) : []);
const pct = (v: number) => Math.round(v * 100);

export function SoloStemButton({ name }: { name: string }) {
  const { t } = useTexts();
  const solo = useUi('solo');
  return (
    <button
      type="button"
      className={'chip' + (solo.includes(name) ? ' lit' : '')}
      title={t('solo.padHint', { name: t('solo.' + name) })}
      onClick={() => toggleSolo(name)}
    >
      <Marked text={'🎧 ' + t('solo.padBtn')} />
    </button>
  );
}

export function StemsNeedNote({ hash, done, source, hasVocalHits }: { hash: string; done: boolean; source: string; hasVocalHits: boolean }) {
  const { t } = useTexts();
  const stems = useUi('stems');
  const vocal = source === 'vocal';
  if (done) {
    if (vocal && !hasVocalHits) return <p className="note warn">{t('stems.vocalNone')}</p>;
    return <p className="note ok">{'✓ ' + t(vocal ? 'stems.vocalDone' : 'stems.bassDone')}</p>;
  }
  const st = stems[hash] ?? { state: 'none' };
  if (st.state === 'working' || st.state === 'queued')
    return <p className="note">{t('solo.working', { p: Math.round(Number(st.progress ?? 0) * 100) })}</p>;
  if (st.state === 'error')
    return <p className="note warn">{st.error === 'no model' ? t('solo.noModel') : t('solo.error', { e: st.error ?? '' })}</p>;
  return (
    <p className="note warn stems-need">
      {t(vocal ? 'stems.vocalNeed' : 'stems.bassNeed')}{' '}
      <button type="button" className="chip" onClick={() => void requestStems(hash)}>
        {t('stems.make')}
      </button>
    </p>
  );
}

function SplitButton({
  label,
  parts,
  none,
  disabled,
  onSplit,
}: {
  label: string;
  parts: SplitPart[] | null;
  none: string;
  disabled: boolean;
  onSplit: () => void;
}) {
  const { t } = useTexts();
  const title = parts ? parts.map((p) => t('split.' + p.suffix) + ': ' + t('pads.presses', { n: p.n })).join('\n') : t(none);
  return (
    <button type="button" className="chip" disabled={disabled || !parts} title={title} onClick={onSplit}>
      <Marked text={'✂ ' + t(label) + (parts ? ' (' + parts.length + ')' : '')} />
    </button>
  );
}

/** Writes the pad's rule: a patch merged into it, or a function of the rule as it is. */
export type RuleSet = (patch: PadRule | ((r: PadRule) => PadRule)) => void;

/** What every rule row gets: the rule as it is and the way to change it. */
interface RuleRowProps {
  rule: PadRule;
  set: RuleSet;
}

/** The source menu, the source's solo button and, for phrases, the phrase length. */
function SourceRow({ rule, set, source, stem }: RuleRowProps & { source: string; stem: string | null }) {
  const { t } = useTexts();
  return (
    <div className="row">
      <label>{t('pad.source')}</label>
      <select className="rule-source" value={source} onChange={(e) => set((r) => ruleForSource(r, e.target.value))}>
        {SOURCES.map(([s]) => (
          <option key={s} value={s}>
            {t('src.' + s)}
          </option>
        ))}
      </select>
      {stem ? <SoloStemButton name={stem} /> : null}
      {source === 'phrase' ? (
        <>
          <span>N =</span>
          <NumberField value={Number(rule.bars ?? 4)} min={1} max={64} onChange={(v) => set({ bars: v })} className="rule-bars" />
        </>
      ) : null}
    </div>
  );
}

/** The least and (except for beats) the greatest strength a press needs; the least pushes the greatest up. */
function StrengthRow({ rule, set, withMax }: RuleRowProps & { withMax: boolean }) {
  const { t } = useTexts();
  const min = Number(rule.min ?? 0);
  const max = typeof rule.max === 'number' ? rule.max : 1;
  return (
    <div className="row" title={t('pad.minHint')}>
      <label>{t('pad.min')}</label>
      <input
        type="range"
        className="rule-min"
        min={0}
        max={1}
        step={0.01}
        value={min}
        onChange={(e) => {
          const v = Number(e.target.value);
          set((r) => ({ ...r, min: v, ...(typeof r.max === 'number' && r.max < v ? { max: v } : {}) }));
        }}
      />
      <span className="val">{pct(min)}</span>
      {withMax ? (
        <>
          <span title={t('pad.maxHint')}>{t('pad.max')}</span>
          <input
            type="range"
            className="rule-max"
            min={0}
            max={1}
            step={0.01}
            value={max}
            onChange={(e) => {
              const v = Number(e.target.value);
              set((r) => ({ ...r, max: Math.max(v, Number(r.min ?? 0)) }));
            }}
          />
          <span className="val">{pct(max)}</span>
        </>
      ) : null}
    </div>
  );
}

/** How many presses a bar keeps and on which of its beats (0 = off the beat). */
function BarRow({ rule, set, beatsPerBar }: RuleRowProps & { beatsPerBar: number }) {
  const { t } = useTexts();
  const pos = nums(rule.pos);
  return (
    <div className="row" title={t('pad.barHint')}>
      <label>{t('pad.bar')}</label>
      <span>{t('pad.perBar')}</span>
      <NumberField value={Number(rule.perBar ?? 0)} min={0} max={32} onChange={(v) => set({ perBar: v })} className="rule-perBar" />
      <span>{(Number(rule.perBar ?? 0) > 0 ? t('pad.perBarN') : t('pad.perBarAll')) + ' · ' + t('pad.pos')}</span>
      {[...Array.from({ length: Math.min(8, beatsPerBar) }, (_, k) => k + 1), 0].map((n) => (
        <button
          type="button"
          key={n}
          className={'chip pos-' + n + (pos.includes(n) ? ' lit' : '')}
          onClick={() =>
            set((r) => {
              const cur = nums(r.pos);
              const next = cur.includes(n) ? cur.filter((x) => x !== n) : [...cur, n];
              return { ...r, pos: next.sort((a, b) => a - b) };
            })
          }
        >
          {n === 0 ? t('pad.posOff') : t('pad.posBeat', { n })}
        </button>
      ))}
      {pos.length > 0 ? (
        <button type="button" className="chip pos-all" onClick={() => set({ pos: [] })}>
          {t('pad.posAll')}
        </button>
      ) : null}
    </div>
  );
}

interface SplitRowProps {
  byStrength: SplitPart[] | null;
  byPlace: SplitPart[] | null;
  /** The song has as many pads as it may: nothing can be split off. */
  full: boolean;
  split: (kind: string, parts: SplitPart[] | null) => void;
}

/** Splitting the pad's presses into new pads, by strength or by place in the bar. */
function SplitRow({ byStrength, byPlace, full, split }: SplitRowProps) {
  const { t } = useTexts();
  return (
    <div className="row split-row" title={t('split.hint')}>
      <label>{t('split.title')}</label>
      <SplitButton
        label="split.byStrength"
        parts={byStrength}
        none="split.noStrength"
        disabled={full}
        onSplit={() => split('strength', byStrength)}
      />
      <SplitButton label="split.byPlace" parts={byPlace} none="split.noPlace" disabled={full} onSplit={() => split('place', byPlace)} />
      <span className="note">
        <Marked text={full ? t('split.full', { n: MAX_PADS }) : t('split.hint')} />
      </span>
    </div>
  );
}

/** The pattern and snap switches; snapping on with no grid picks sixteenths. */
function PatternRow({ rule, set, pattern, snap }: RuleRowProps & { pattern: boolean; snap: boolean }) {
  const { t } = useTexts();
  return (
    <div className="row" title={t('pad.patternHint')}>
      {pattern ? (
        <label className="check" title={t('pad.patternHint')}>
          <input type="checkbox" className="rule-pattern" checked={rule.pattern === true} onChange={(e) => set({ pattern: e.target.checked })} />
          {t('pad.pattern')}
        </label>
      ) : null}
      {snap ? (
        <label className="check" title={t('pad.snapHint')}>
          <input
            type="checkbox"
            className="rule-snap"
            checked={rule.snap === true}
            onChange={(e) => {
              const on = e.target.checked;
              set((r) => ({ ...r, snap: on, ...(on && (r.grid ?? 'any') === 'any' ? { grid: 'sixteenth' } : {}) }));
            }}
          />
          {t('pad.snap')}
        </label>
      ) : null}
      <span className="note">{rule.snap === true ? t('pad.snapHint') : t('pad.patternHint')}</span>
    </div>
  );
}

/** The grid the presses keep to. */
function GridRow({ rule, set }: RuleRowProps) {
  const { t } = useTexts();
  return (
    <div className="row">
      <label>{t('pad.grid')}</label>
      {GRIDS.map((g) => (
        <button type="button" key={g} className={'chip grid-' + g + ((rule.grid ?? 'any') === g ? ' lit' : '')} onClick={() => set({ grid: g })}>
          {t('grid.' + g)}
        </button>
      ))}
    </div>
  );
}

/** Every n-th press, how many to skip first, and the least gap between presses. */
function EveryRow({ rule, set }: RuleRowProps) {
  const { t } = useTexts();
  return (
    <div className="row">
      <label>{t('pad.every')}</label>
      <NumberField value={Number(rule.every ?? 1)} min={1} max={64} onChange={(v) => set({ every: v })} className="rule-every" />
      <span>{t('pad.everyN') + ' ·'}</span>
      <span>{t('pad.skip')}</span>
      <NumberField value={Number(rule.skip ?? 0)} min={0} max={999} onChange={(v) => set({ skip: v })} className="rule-skip" />
      <span>{'· ' + t('pad.gap')}</span>
      <NumberField value={Number(rule.minGapMs ?? 0)} min={0} max={10000} onChange={(v) => set({ minGapMs: v })} className="rule-gap" />
      <span>ms</span>
    </div>
  );
}

/** The section levels and kinds the presses are kept in. */
function SectionsRow({ rule, set }: RuleRowProps) {
  const { t } = useTexts();
  const kinds = Array.isArray(rule.kinds) ? (rule.kinds as string[]) : [];
  return (
    <div className="row">
      <label>{t('pad.levels')}</label>
      {(['levelMin', 'levelMax'] as const).map((k, j) => (
        <span key={k}>
          {j === 1 ? <Marked text="→ " /> : null}
          <select className={'rule-' + k} value={Number(rule[k] ?? (j === 0 ? 1 : 5))} onChange={(e) => set({ [k]: Number(e.target.value) })}>
            {[1, 2, 3, 4, 5].map((n) => (
              <option key={n} value={n}>
                {n}
              </option>
            ))}
          </select>
        </span>
      ))}
      <span>{'· ' + t('pad.kinds')}</span>
      {SECTION_KINDS.map((k) => (
        <button
          type="button"
          key={k}
          className={'chip kind-' + k + (kinds.includes(k) ? ' lit' : '')}
          onClick={() =>
            set((r) => {
              const cur = Array.isArray(r.kinds) ? (r.kinds as string[]) : [];
              return { ...r, kinds: cur.includes(k) ? cur.filter((x) => x !== k) : [...cur, k] };
            })
          }
        >
          {t('sec.' + k)}
        </button>
      ))}
    </div>
  );
}

/** The time ranges the pad is limited to (a new one is the visible window) and the hand corrections. */
function RangesRow({ rule, set, view }: RuleRowProps & { view: View }) {
  const { t } = useTexts();
  const ranges = Array.isArray(rule.ranges) ? (rule.ranges as number[][]) : [];
  const added = nums(rule.added);
  const removed = nums(rule.removed);
  return (
    <div className="row">
      <label>{t('pad.ranges')}</label>
      {ranges.map((rg, j) => (
        <span className="chip range-chip" key={j}>
          {Number(rg?.[0] ?? 0).toFixed(1) + '–' + Number(rg?.[1] ?? 0).toFixed(1) + ' s'}
          <button type="button" className="x" onClick={() => set((r) => ({ ...r, ranges: (r.ranges as unknown[]).filter((_, i) => i !== j) }))}>
            <Icon ch="✕" />
          </button>
        </span>
      ))}
      <button
        type="button"
        className="chip range-add"
        onClick={() => set((r) => ({ ...r, ranges: [...(Array.isArray(r.ranges) ? r.ranges : []), [r1(view.start), r1(view.start + view.span)]] }))}
      >
        {t('pad.rangeAdd')}
      </button>
      {added.length + removed.length > 0 ? (
        <button type="button" className="chip danger manual-clear" onClick={() => set({ added: [], removed: [] })}>
          {t('pad.manualClear') + ' (' + added.length + '+' + removed.length + '−)'}
        </button>
      ) : null}
    </div>
  );
}

/** The rule rows of the selected pad; every change is a typing edit of the pad's rule. */
export function RuleRows({ index, pad }: { index: number; pad: PadRec }) {
  const song = useUi('song');
  const view = useUi('view');
  // The split offers count every press of the pad; the rows are drawn again on each move of the view
  // (the red bar paging it along while a song plays), so the counts are kept until the pad, its presses
  // or the analysis change.
  const presses = song?.presses?.[index];
  const analysis = song ? (song.analysis ?? null) : null;
  const byStrength = useMemo(() => splitByStrength(pad, presses ?? []), [pad, presses]);
  const byPlace = useMemo(() => splitByPosition(pad, presses ?? [], analysis), [pad, presses, analysis]);
  if (!song) return null;
  const rule = pad.rule ?? {};
  const source = String(rule.source ?? 'accent');
  const row = rowOf(source);
  const set: RuleSet = (patch) =>
    editDoc((doc) => {
      const p = doc.pads?.[index];
      if (!p) return null;
      const cur = p.rule ?? {};
      p.rule = typeof patch === 'function' ? patch(cur) : { ...cur, ...patch };
      return doc;
    });
  const bpb = Number(analysis?.beatsPerBar ?? song.doc.beatsPerBar ?? 4) || 4;
  const full = (song.doc.pads?.length ?? 0) >= MAX_PADS;
  const split = (kind: string, parts: SplitPart[] | null) =>
    editDoc((doc) => applySplit(doc, index, kind, parts, (s) => translate('split.' + s)), true);
  const hits = Array.isArray(analysis?.hits) ? (analysis.hits as { kind?: string }[]) : [];
  return (
    <div className="rule-rows">
      <SourceRow rule={rule} set={set} source={source} stem={stemOfSource(source)} />
      {row.strength ? <StrengthRow rule={rule} set={set} withMax={source !== 'beat'} /> : null}
      {row.bar ? (
        <>
          <BarRow rule={rule} set={set} beatsPerBar={bpb} />
          <SplitRow byStrength={byStrength} byPlace={byPlace} full={full} split={split} />
        </>
      ) : null}
      {row.pattern || row.snap ? <PatternRow rule={rule} set={set} pattern={!!row.pattern} snap={!!row.snap} /> : null}
      {row.notice && song.doc.hash ? (
        <StemsNeedNote hash={song.doc.hash} done={analysis?.vocals === true} source={source} hasVocalHits={hits.some((h) => h?.kind === 'vocal')} />
      ) : null}
      <GridRow rule={rule} set={set} />
      <EveryRow rule={rule} set={set} />
      <SectionsRow rule={rule} set={set} />
      <RangesRow rule={rule} set={set} view={view} />
    </div>
  );
}
