// The song head's tempo helpers: the tempo grid's quality, the segment list of its tooltip and the tempo
// the tools write into the document.
import type { Analysis } from '../model/types';

export interface TempoSegment {
  start: number;
  end: number;
  bpm: number;
  grid: boolean;
  residualMs: number;
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The analysis's tempo segments, each field read as a number (a missing one is 0). */
export function tempoSegments(an: Analysis | null | undefined): TempoSegment[] {
  const list = an && Array.isArray(an.tempo) ? (an.tempo as Record<string, unknown>[]) : [];
  return list
    .filter((s) => s && typeof s === 'object')
    .map((s) => ({ start: num(s.start), end: num(s.end), bpm: num(s.bpm), grid: s.grid === true, residualMs: num(s.residualMs) }));
}

/** Straight when there is at least one segment and every one lies on the grid; else free. */
export const isStraightGrid = (segments: TempoSegment[]): boolean => segments.length > 0 && segments.every((s) => s.grid);

/** One line per segment: "12.0–48.5 s: 128.00 BPM ✓ (3.2 ms)". */
export const segmentLines = (segments: TempoSegment[]): string =>
  segments
    .map((s) => `${s.start.toFixed(1)}–${s.end.toFixed(1)} s: ${s.bpm.toFixed(2)} BPM ${s.grid ? '✓' : '~'} (${s.residualMs.toFixed(1)} ms)`)
    .join('\n');

/** The analysed tempo halved or doubled, to 0.001. */
export const scaledBpm = (analysed: number, factor: number): number => Math.round(analysed * factor * 1000) / 1000;

/**
 * The tempo an answer of the BPM prompt sets: its first "," read as "."; a number above 20 and below 400,
 * else null (find the tempo again). A cancelled prompt (null) is undefined: nothing changes.
 */
export function bpmFromAnswer(answer: string | null): number | null | undefined {
  if (answer === null) return undefined;
  const text = answer.replace(',', '.').trim();
  const v = text === '' ? NaN : Number(text);
  return Number.isFinite(v) && v > 20 && v < 400 ? v : null;
}
