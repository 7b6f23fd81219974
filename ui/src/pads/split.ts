// Splitting a pad into a few pads by the strength of its hits or by their place in the bar.
import type { Analysis, Press, SongDoc } from '../model/types';
import { clone, type PadRec } from '../model/target';
import { lowestFreeId, MAX_PADS, freeColors } from './newPad';
import { isRuleSource, type RuleSource } from '../model/sources';

export interface SplitPart {
  suffix: string;
  min?: number;
  max?: number;
  pos?: number[];
  n: number;
}

const STRENGTH_SOURCES: readonly RuleSource[] = ['accent', 'hit', 'kick', 'snare', 'hat'];
const PLACE_SOURCES: readonly RuleSource[] = [...STRENGTH_SOURCES, 'beat'];
const followsOneOf = (pad: PadRec, sources: readonly RuleSource[]): boolean => {
  const source = pad.rule?.source;
  return isRuleSource(source) && sources.includes(source);
};

/** The linearly interpolated quantile of an ascending list (0 for an empty one). */
export function quantile(sorted: number[], q: number): number {
  if (sorted.length === 0) return 0;
  const p = (sorted.length - 1) * q;
  const lo = Math.floor(p);
  const hi = Math.min(sorted.length - 1, lo + 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (p - lo);
}

const round3 = (v: number) => Math.round(v * 1000) / 1000;
const analysed = (presses: Press[] | null | undefined) => (presses ?? []).filter((p) => !p.manual);

/** Strong, medium and soft parts of a pad's analysed hits, or null. */
export function splitByStrength(pad: PadRec, presses: Press[] | null | undefined): SplitPart[] | null {
  if (!followsOneOf(pad, STRENGTH_SOURCES)) return null;
  const s = analysed(presses)
    .map((p) => Number(p.s ?? 0))
    .sort((a, b) => a - b);
  if (s.length < 6) return null;
  const rawMin = pad.rule?.min;
  const low = typeof rawMin === 'number' && Number.isFinite(rawMin) ? rawMin : 0;
  const high = typeof pad.rule?.max === 'number' ? (pad.rule.max as number) : 1;
  const median = round3(quantile(s, 0.5));
  const upper = round3(quantile(s, 0.8));
  if (!(upper > median && median > low)) return null;
  const parts = [
    { suffix: 'strong', min: upper, max: high },
    { suffix: 'medium', min: median, max: upper - 0.0005 },
    { suffix: 'soft', min: low, max: median - 0.0005 },
  ].map((p) => ({ ...p, n: s.filter((v) => p.min <= v && v <= p.max + 1e-9).length }));
  return parts.filter((p) => p.n > 0);
}

interface Beatish {
  t?: number;
  n?: number;
  bar?: number;
}

/** The beat in the bar, the bar and whether a time is off the beat grid; null with fewer than 2 beats. */
export function beatPlace(analysis: Analysis | null | undefined, t: number): { n: number; bar: number; off: boolean } | null {
  const beats = (Array.isArray(analysis?.beats) ? analysis.beats : []) as Beatish[];
  const count = beats.length;
  if (count < 2) return null;
  // Called once per press: the time-sorted beats are searched, not copied.
  const b = (i: number) => Number(beats[i]?.t ?? 0);
  let c: number;
  if (t < b(0)) c = (t - b(0)) / (b(1) - b(0));
  else if (t >= b(count - 1)) c = count - 1 + (t - b(count - 1)) / (b(count - 1) - b(count - 2));
  else {
    let k = 1;
    let hi = count - 1;
    while (k < hi) {
      const mid = (k + hi) >> 1;
      if (b(mid) > t) hi = mid;
      else k = mid + 1;
    }
    c = k - 1 + (t - b(k - 1)) / (b(k) - b(k - 1));
  }
  const off = Math.abs(c - Math.round(c)) > 0.125;
  const i = Math.min(count - 1, Math.max(0, off ? Math.floor(c) : Math.round(c)));
  return { n: Math.max(1, Number(beats[i]?.n ?? 1)), bar: Number(beats[i]?.bar ?? 0), off };
}

/** The parts of a pad's analysed hits by their place in the bar, or null. */
export function splitByPosition(pad: PadRec, presses: Press[] | null | undefined, analysis: Analysis | null | undefined): SplitPart[] | null {
  if (!followsOneOf(pad, PLACE_SOURCES) || !analysis) return null;
  const m = Math.max(1, Number(analysis.beatsPerBar ?? 4) || 4);
  const range = (from: number, step: number) => {
    const out: number[] = [];
    for (let v = from; v <= Math.min(8, m); v += step) out.push(v);
    return out;
  };
  const candidates: { suffix: string; pos: number[] }[] = [{ suffix: 'beat1', pos: [1] }];
  if (m === 4) candidates.push({ suffix: 'beat3', pos: [3] }, { suffix: 'beat24', pos: [2, 4] });
  else {
    const even = range(2, 2);
    const odd = range(3, 2);
    if (even.length > 0) candidates.push({ suffix: 'even', pos: even });
    if (odd.length > 0) candidates.push({ suffix: 'odd', pos: odd });
  }
  candidates.push({ suffix: 'off', pos: [0] });
  const keep = Array.isArray(pad.rule?.pos) ? (pad.rule.pos as number[]) : [];
  const parts = candidates.map((c) => ({ ...c, pos: keep.length > 0 ? c.pos.filter((p) => keep.includes(p)) : c.pos, n: 0 }));
  for (const p of analysed(presses)) {
    const place = beatPlace(analysis, p.t);
    if (!place) continue;
    const at = place.off ? 0 : place.n;
    const part = parts.find((x) => x.pos.includes(at));
    if (part) part.n += 1;
  }
  const left = parts.filter((p) => p.pos.length > 0 && p.n > 0);
  return left.length >= 2 ? left : null;
}

/** A deep copy of a pad as a new pad of the document: its own id, name, colour and rule patch. */
export function copyPadAsNew(doc: SongDoc, pad: PadRec, name: string, rulePatch: Record<string, unknown>, color: string): PadRec {
  const ids = new Set(((doc.pads ?? []) as PadRec[]).map((p) => String(p.id ?? '')));
  const copy = clone(pad);
  return {
    ...copy,
    id: 'p' + lowestFreeId(ids),
    name,
    color,
    rule: { ...(copy.rule ?? {}), ...clone(rulePatch) },
    targets: (copy.targets ?? []).map((t) => ({ ...t, id: '', key: '' })),
    swaps: (copy.swaps ?? []).map((s) => ({
      ...s,
      id: '',
      targets: (s.targets ?? []).map((t) => ({ ...t, id: '', key: '' })),
    })),
  };
}

const ruleChange = (kind: string, part: SplitPart): Record<string, unknown> =>
  kind === 'strength' ? { min: part.min, max: part.max } : { pos: [...(part.pos ?? [])] };

/** The document with a pad split into the given parts, or null when that is not possible. */
export function applySplit(
  doc: SongDoc,
  padIndex: number,
  kind: string,
  parts: SplitPart[] | null,
  label: (suffix: string) => string,
): SongDoc | null {
  const pads = (doc.pads ?? []) as PadRec[];
  const pad = pads[padIndex];
  if (!pad || !parts || parts.length < 2 || pads.length - 1 + parts.length > MAX_PADS) return null;
  const colors = freeColors(doc, parts.length - 1, pad.color);
  const made: PadRec[] = [];
  parts.slice(1).forEach((part, k) => {
    const sofar = { ...doc, pads: [...pads, ...made] };
    const p = copyPadAsNew(sofar, pad, (pad.name ?? '') + ' · ' + label(part.suffix), ruleChange(kind, part), colors[k]);
    p.rule = { ...(p.rule ?? {}), added: [] };
    made.push(p);
  });
  const first: PadRec = {
    ...pad,
    name: (pad.name ?? '') + ' · ' + label(parts[0].suffix),
    rule: { ...(pad.rule ?? {}), ...ruleChange(kind, parts[0]) },
  };
  return { ...doc, pads: [...pads.slice(0, padIndex), first, ...made, ...pads.slice(padIndex + 1)] };
}
