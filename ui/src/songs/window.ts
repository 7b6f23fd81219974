// The part of a songs list that is in the document: the rows that meet a band of the list (the part in
// sight and a margin), and the height of the rows left out above and below, kept by two gap elements
// so that the list is as tall as with every row in it and the scroll bar stays the same.
import type { SnapSong } from '../model/types';

/** The space between two rows (the bottom margin of a row, and of a gap element), in CSS pixels. */
const ROW_GAP = 4;

// The space as laid out: a zoomed page lays the margin out in its own steps (a 64th of a pixel), and a
// gap element must stand for its rows to that step, or the rows after it move by a fraction of a pixel
// and draw otherwise than in the full list.
let gap = ROW_GAP;

export const rowGap = (): number => gap;

/** Keeps the space measured between two rows; true when it differs from the one used until now. */
export function keepRowGap(space: number): boolean {
  if (!(space > 0) || Math.abs(space - gap) < 1e-4) return false;
  gap = space;
  return true;
}

/**
 * A row's look, as far as its height goes: rows of one look are of one height. A ready row has two
 * lines; one still analysing or failed has a bar and a note under them, and the error's text can wrap.
 */
export function rowLook(song: SnapSong): string {
  const state = song.status?.state ?? 'analyzing';
  if (state === 'ready') return 'ready';
  if (state === 'error') return 'error:' + String(song.status?.error ?? '');
  return 'busy';
}

// The heights (border box, CSS pixels) of each look at the interface's design size in the shipped faces,
// for a look not measured yet; rows are measured as they are drawn, so a wrong guess costs one more
// layout of the list, never a wrong height for long.
const GUESS: Record<string, number> = { ready: 52.6875, busy: 62 };

/** The measured height of each look. */
const measured = new Map<string, number>();

export function rowHeight(look: string): number {
  return measured.get(look) ?? GUESS[look] ?? GUESS.busy;
}

/** Keeps a measured height; true when it differs from the one used until now. */
export function keepRowHeight(look: string, height: number): boolean {
  if (!(height > 0) || Math.abs(rowHeight(look) - height) < 1e-4) {
    if (height > 0) measured.set(look, height);
    return false;
  }
  measured.set(look, height);
  return true;
}

export interface RowWindow {
  /** The first row in the document, and one past the last. */
  from: number;
  to: number;
  /** The heights of the gap elements before and after those rows (0: none). */
  before: number;
  after: number;
}

/**
 * The rows of a list of the given heights that meet the band [top, bottom) (the list's own pixels, 0 at
 * its first row's top). A gap element stands for the rows it replaces with their gaps, less its own
 * bottom margin, so the list keeps its height and the rows after it their places.
 */
export function rowWindow(heights: readonly number[], top: number, bottom: number, space = rowGap()): RowWindow {
  const n = heights.length;
  let from = 0;
  let y = 0;
  while (from < n && y + heights[from] + space <= top) y += heights[from++] + space;
  const before = y;
  let to = from;
  while (to < n && y < bottom) y += heights[to++] + space;
  let after = 0;
  for (let i = to; i < n; i++) after += heights[i] + space;
  return { from, to, before: before > 0 ? before - space : 0, after: after > 0 ? after - space : 0 };
}
