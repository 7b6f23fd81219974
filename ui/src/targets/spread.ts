// Which target each press of a pad hits: the same choice the engine makes when it plans the presses
// (swap selection, then the pad's spread over the chosen list), and the operations that give chosen
// presses other targets through per-press swaps.
import { editDoc } from '../save';
import { uiStore, type UiState } from '../state';
import type { Press, PressRef, SongDoc } from '../model/types';
import { clone, newTargetId, roundTo, swapsOf, swapTargets, swapTimes, targetsOf, type PadRec, type Swap, type Target } from '../model/target';

/** A per-press swap applies to a press no more than this far from one of its times. */
export const AT_TOLERANCE = 0.02;
/** Two presses are the same press when they are closer than this. */
export const SAME_PRESS = 0.0005;

/** The index of the swap that applies at song time t, or -1: the smallest span wins, the later on ties. */
export function activeSwapIndex(swaps: Swap[] | undefined | null, t: number): number {
  let best = -1;
  let bestSpan = Infinity;
  (swaps ?? []).forEach((s, i) => {
    if (swapTargets(s).length === 0) return;
    const at = swapTimes(s);
    let span: number;
    if (at.length > 0) {
      if (!at.some((a) => Math.abs(a - t) <= AT_TOLERANCE)) return;
      span = 0;
    } else {
      const from = Number(s.from ?? 0);
      const to = Number(s.to ?? 0);
      if (!(from <= t && t < to)) return;
      span = to - from;
    }
    if (span <= bestSpan) {
      best = i;
      bestSpan = span;
    }
  });
  return best;
}

/** Which of `count` targets takes a press with the given slot (a 32-bit unsigned number). */
export function targetSlot(
  spread: string | undefined,
  slot: number | undefined,
  counter: number,
  count: number,
  previous: number | null | undefined,
): number {
  if (count <= 0) return 0;
  const s = Number(slot ?? 0) >>> 0;
  switch (spread) {
    case 'strength':
      return Math.min(count - 1, Math.floor((Math.min(s, 999) * count) / 1000));
    case 'beat':
    case 'bars':
      return s % count;
    case 'random': {
      const r = s % count;
      if (previous === r && count > 1) return (r + 1 + (Math.floor(s / 65536) % (count - 1))) % count;
      return r;
    }
    default:
      return counter % count;
  }
}

const byTime = (presses: Press[] | undefined | null): Press[] => [...(presses ?? [])].sort((a, b) => a.t - b.t);

/** Per target of the pad, how many of the presses it takes, leaving out presses `isCovered` names. */
export function targetCounts(pad: PadRec, presses: Press[] | undefined | null, isCovered: (t: number) => boolean): number[] {
  const targets = targetsOf(pad);
  if (targets.length === 0) return [];
  const uncovered = byTime(presses).filter((p) => !isCovered(p.t));
  if (pad.all) return targets.map(() => uncovered.length);
  const counts = targets.map(() => 0);
  let counter = 0;
  let previous: number | null = null;
  for (const p of uncovered) {
    const k = targetSlot(pad.spread, p.ti ?? 0, counter, targets.length, previous);
    counts[k] += 1;
    counter += 1;
    previous = k;
  }
  return counts;
}

export interface PressTargetRow {
  pi: number;
  t: number;
  pad: PadRec;
  swap: number;
  own: boolean;
  targets: Target[];
}

function groupByPad(items: PressRef[]): Map<number, number[]> {
  const groups = new Map<number, number[]>();
  for (const it of items) {
    const list = groups.get(it.pi) ?? [];
    list.push(it.t);
    groups.set(it.pi, list);
  }
  return groups;
}

/** The targets each chosen press hits, sorted by time, then by pad index. */
export function pressTargets(state: Pick<UiState, 'song'>, items: PressRef[]): PressTargetRow[] {
  const song = state.song;
  const pads = (song?.doc?.pads ?? []) as PadRec[];
  const rows: PressTargetRow[] = [];
  for (const [pi, times] of groupByPad(items)) {
    const pad = pads[pi];
    if (!pad) continue;
    const swaps = swapsOf(pad);
    const counters = new Map<number, { counter: number; previous: number | null }>();
    for (const p of byTime(song?.presses?.[pi])) {
      const e = activeSwapIndex(swaps, p.t);
      const list = e >= 0 ? swapTargets(swaps[e]) : targetsOf(pad);
      const c = counters.get(e) ?? { counter: 0, previous: null };
      const k = targetSlot(pad.spread, p.ti ?? 0, c.counter, list.length, c.previous);
      counters.set(e, { counter: c.counter + 1, previous: k });
      if (!times.some((x) => Math.abs(x - p.t) < SAME_PRESS)) continue;
      const hit = list.length === 0 ? [] : pad.all ? [...list] : [list[k]];
      rows.push({ pi, t: p.t, pad, swap: e, own: e >= 0 && swapTimes(swaps[e]).length > 0, targets: hit });
    }
  }
  return rows.sort((a, b) => a.t - b.t || a.pi - b.pi);
}

/** Finds or makes, in the document, the per-press swap of a pad for exactly these times. */
function ensurePressSwap(pad: PadRec, times: number[]): number {
  const swaps = swapsOf(pad);
  const found = swaps.findIndex((s) => {
    const at = swapTimes(s);
    return at.length > 0 && at.length === times.length && at.every((a, i) => Math.abs(a - times[i]) < SAME_PRESS);
  });
  if (found >= 0) return found;
  swaps.push({
    id: '',
    from: roundTo(times[0] - AT_TOLERANCE, 3),
    to: roundTo(times[times.length - 1] + AT_TOLERANCE, 3),
    at: times,
    targets: [],
  });
  pad.swaps = swaps;
  return swaps.length - 1;
}

/** Gives each pad of the chosen presses a per-press swap for exactly those times and opens the picker on it. */
export function retargetPresses(state: Pick<UiState, 'song'>, items: PressRef[]): boolean {
  const pads = (state.song?.doc?.pads ?? []) as PadRec[];
  const groups = [...groupByPad(items)].filter(([pi]) => pads[pi]);
  if (groups.length === 0) return false;
  const found: { pad: number; swap: number }[] = [];
  editDoc((doc: SongDoc) => {
    const dp = (doc.pads ?? []) as PadRec[];
    for (const [pi, times] of groups) {
      const sorted = [...times].sort((a, b) => a - b).map((t) => roundTo(t, 4));
      found.push({ pad: pi, swap: ensurePressSwap(dp[pi], sorted) });
    }
    return doc;
  }, true);
  if (found.length === 0) return false;
  const [first, ...also] = found;
  uiStore.setState({ pad: first.pad, picker: { pad: first.pad, target: null, swap: first.swap, also, n: items.length } });
  return true;
}

/** The right click on a pad's lane at song time t; `near` is how close a press must be to count as hit. */
export function retargetAt(state: Pick<UiState, 'song' | 'sel'>, padIndex: number, t: number, near = 0.05): boolean {
  const presses = state.song?.presses?.[padIndex] ?? [];
  let hit: Press | null = null;
  for (const p of presses) if (Math.abs(p.t - t) <= near && (!hit || Math.abs(p.t - t) < Math.abs(hit.t - t))) hit = p;
  const sel = state.sel ?? [];
  const selected = hit && sel.some((s) => s.pi === padIndex && Math.abs(s.t - hit.t) < SAME_PRESS);
  if (sel.length > 0 && (!hit || selected)) return retargetPresses(state, sel);
  if (!hit) return false;
  uiStore.setState({ sel: [] });
  return retargetPresses(state, [{ pi: padIndex, t: hit.t }]);
}

const nearAny = (t: number, times: number[]) => times.some((x) => Math.abs(x - t) <= AT_TOLERANCE);

/** Gives the chosen presses one typed target, taking them out of every other per-press swap of their pads. */
export function setTargetAt(items: PressRef[], target: Target | null | undefined): boolean {
  if (items.length === 0 || !target) return false;
  if (!retargetPresses(uiStore.getState(), items)) return false;
  const picker = uiStore.getState().picker as { pad: number; swap: number; also?: { pad: number; swap: number }[] } | null;
  if (!picker) return false;
  const places = [{ pad: picker.pad, swap: picker.swap }, ...(picker.also ?? [])];
  editDoc(
    (doc) => {
      const pads = (doc.pads ?? []) as PadRec[];
      for (const { pad: pi, swap: si } of places) {
        const pad = pads[pi];
        const own = pad?.swaps?.[si];
        if (!pad || !own) continue;
        own.targets = [{ ...clone(target), id: newTargetId(), key: '' }];
        const times = swapTimes(own);
        pad.swaps = swapsOf(pad).flatMap((s, i) => {
          const at = swapTimes(s);
          if (i === si || at.length === 0) return [s];
          const left = at.filter((a) => !nearAny(a, times));
          return left.length > 0 ? [{ ...s, at: left }] : [];
        });
      }
      return doc;
    },
    false,
    'merge',
  );
  uiStore.setState({ picker: null });
  return true;
}

/** Sends the chosen presses back to their pad's own targets; gives how many times left per-press swaps. */
export function resetTargetsAt(items: PressRef[]): number {
  const pads = (uiStore.getState().song?.doc?.pads ?? []) as PadRec[];
  let taken = 0;
  const next = pads.map((pad, pi) => {
    const mine = items.filter((it) => it.pi === pi).map((it) => it.t);
    if (mine.length === 0 || swapsOf(pad).length === 0) return pad;
    const swaps = swapsOf(pad).flatMap((s) => {
      const at = swapTimes(s);
      if (at.length === 0) return [s];
      const left = at.filter((a) => !nearAny(a, mine));
      taken += at.length - left.length;
      return left.length > 0 ? [{ ...s, at: left }] : [];
    });
    return { ...pad, swaps };
  });
  if (taken > 0) editDoc((doc) => ({ ...doc, pads: next }), true);
  return taken;
}
