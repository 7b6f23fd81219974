// The beat grid of an analysis: snapping, beat lengths, grid and bar lines, and grid steps.
import type { Analysis } from '../model/types';

type Beatish = { t?: unknown; n?: unknown };
const beatsOf = (an: Analysis | null | undefined): Beatish[] =>
  an && Array.isArray(an.beats) ? (an.beats as Beatish[]).filter((b) => b && typeof b.t === 'number') : [];

/** The beats' times. */
export function beatTimes(an: Analysis | null | undefined): number[] {
  return beatsOf(an).map((b) => b.t as number);
}

function firstAtOrAfter(list: number[], t: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid] < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The nearest quarter of a beat interval to t (the grid follows the analysed beats). */
export function snapToSixteenth(an: Analysis | null | undefined, t: number): number {
  const b = beatTimes(an);
  const n = b.length;
  if (n < 2) return t;
  const i = Math.max(0, firstAtOrAfter(b, t) - 2);
  let best = NaN;
  let bestD = Infinity;
  for (let k = i; k <= i + 4 && k + 1 < n; k++) {
    for (let j = 0; j <= 4; j++) {
      const c = b[k] + ((b[k + 1] - b[k]) * j) / 4;
      const d = Math.abs(c - t);
      if (d < bestD) {
        bestD = d;
        best = c;
      }
    }
  }
  if (t < b[0]) {
    const q0 = (b[1] - b[0]) / 4;
    const c = b[0] - Math.round((b[0] - t) / q0) * q0;
    if (Math.abs(c - t) < bestD) {
      best = c;
      bestD = Math.abs(c - t);
    }
  }
  if (t > b[n - 1]) {
    const q1 = (b[n - 1] - b[n - 2]) / 4;
    const c = b[n - 1] + Math.round((t - b[n - 1]) / q1) * q1;
    if (Math.abs(c - t) < bestD) best = c;
  }
  return Math.max(0, best);
}

/** The length of the beat interval holding t (at least 0.1 s; 0.5 s with fewer than 2 beats). */
export function beatLengthAt(an: Analysis | null | undefined, t: number): number {
  const b = beatTimes(an);
  if (b.length < 2) return 0.5;
  let k = b.findIndex((x) => x > t);
  if (k <= 0) k = k === 0 ? 1 : b.length - 1;
  return Math.max(0.1, b[k] - b[k - 1]);
}

/** Every beat interval cut into `div` equal parts, plus the last beat; empty with fewer than 2 beats. */
export function gridLines(an: Analysis | null | undefined, div: number): number[] {
  const b = beatTimes(an);
  if (b.length < 2) return [];
  const d = Math.max(1, Math.floor(div));
  const out: number[] = [];
  for (let k = 0; k + 1 < b.length; k++) for (let j = 0; j < d; j++) out.push(b[k] + ((b[k + 1] - b[k]) * j) / d);
  out.push(b[b.length - 1]);
  return out;
}

/** The times of the bar starts: beats a whole number of bars from the first downbeat, earlier ones too. */
export function barLines(an: Analysis | null | undefined, beatsPerBar: number): number[] {
  const beats = beatsOf(an);
  const first = beats.findIndex((b) => b.n === 1);
  if (first < 0) return [];
  const per = Math.max(1, Math.floor(beatsPerBar) || 1);
  return beats.filter((_, i) => (((i - first) % per) + per) % per === 0).map((b) => b.t as number);
}

export type GridUnit = 'beat' | 'bar' | '16';

/** The next (dir > 0) or previous grid time from t. */
export function gridStep(an: Analysis | null | undefined, t: number, dir: number, unit: GridUnit = 'beat', beatsPerBar = 4): number {
  const d = Number(an?.duration) || 0;
  const clamp = (v: number) => Math.max(0, d > 0 ? Math.min(d, v) : v);
  const e = 0.002;
  if (unit === 'bar') {
    const bars = barLines(an, beatsPerBar);
    if (bars.length >= 2) {
      if (dir > 0) {
        const next = bars.find((x) => x >= t + e);
        return next !== undefined ? next : Math.min(d || Infinity, t + (bars[1] - bars[0]));
      }
      const prev = bars.filter((x) => x < t - e);
      return prev.length > 0 ? prev[prev.length - 1] : 0;
    }
  }
  const lines = gridLines(an, unit === '16' ? 4 : 1);
  if (lines.length < 2) return clamp(t + dir * (unit === 'bar' ? 2 : unit === '16' ? 0.125 : 0.5));
  const c = unit === 'bar' ? Math.max(1, beatsPerBar) : 1;
  if (dir > 0) {
    const index = firstAtOrAfter(lines, t + e) + c - 1;
    if (index >= lines.length) return d === 0 ? t : Math.min(d, t + (lines[1] - lines[0]) * c);
    return clamp(lines[index]);
  }
  const index = firstAtOrAfter(lines, t - e) - 1 - (c - 1);
  if (index < 0) return 0;
  return clamp(lines[index]);
}
