// Hand edits of a pad's presses, the press selection and the press clipboard. The page never keeps
// presses of its own: an edit changes only the rule's `added` and `removed` lists (and the times of
// per-press swaps), and the engine computes the presses again. Until its lists arrive, the lists shown
// take the edit as it will come out (a hand press in, a press out), so that the timeline answers at once.
import { editDoc, type PressChange } from '../save';
import { uiStore, type UiState } from '../state';
import type { Pad, Press, PressRef } from '../model/types';
import { beatLengthAt, snapToSixteenth } from './grid';

export const SAME = 0.0005;
export const REMOVED_MATCH = 0.0015;
export const NEAR_PRESS = 0.01;
export const SWAP_FOLLOW = 0.02;
export const EDGE = 0.001;

const r1ms = (t: number) => Math.round(t * 1000) / 1000;
const r01ms = (t: number) => Math.round(t * 10000) / 10000;
const numList = (v: unknown): number[] => (Array.isArray(v) ? v.filter((x): x is number => typeof x === 'number' && Number.isFinite(x)) : []);

type Rule = { added?: number[]; removed?: number[]; [k: string]: unknown };
function ruleOf(pad: Pad): Rule {
  const rule = (pad.rule ?? (pad.rule = {})) as Rule;
  rule.added = numList(rule.added);
  rule.removed = numList(rule.removed);
  return rule;
}

/** Takes a press out: a hand press leaves `added`; an analysed one gets its time (1 ms) in `removed`. */
export function ruleRemovePress(pad: Pad, press: Press): void {
  const rule = ruleOf(pad);
  if (press.manual) {
    rule.added = rule.added!.filter((a) => Math.abs(a - press.t) > SAME);
    return;
  }
  if (!rule.removed!.some((r) => Math.abs(r - press.t) <= REMOVED_MATCH)) rule.removed!.push(r1ms(press.t));
}

/** Puts a press at t: takes back a cancellation there, else adds a hand time (0.1 ms). */
export function ruleAddPress(pad: Pad, t: number): void {
  const rule = ruleOf(pad);
  const ri = rule.removed!.findIndex((r) => Math.abs(r - t) <= REMOVED_MATCH);
  if (ri >= 0) {
    rule.removed!.splice(ri, 1);
    return;
  }
  if (!rule.added!.some((a) => Math.abs(a - t) < SAME)) rule.added!.push(r01ms(t));
}

export interface Move {
  from: number;
  to: number | null;
}

type Swap = { at?: number[]; from?: number; to?: number; [k: string]: unknown };

/** Per-press swaps follow their presses: moved times move, removed times go, an empty swap goes. */
export function swapTimesFollow(pad: Pad, moves: Move[]): void {
  if (!Array.isArray(pad.swaps)) return;
  const out: Swap[] = [];
  for (const sw of pad.swaps as Swap[]) {
    if (!sw || !Array.isArray(sw.at) || sw.at.length === 0) {
      out.push(sw);
      continue;
    }
    const times: number[] = [];
    for (const at of numList(sw.at)) {
      const m = moves.find((mv) => Math.abs(at - mv.from) <= SWAP_FOLLOW);
      if (!m) times.push(at);
      else if (m.to !== null) times.push(r01ms(m.to));
    }
    if (times.length === 0) continue;
    times.sort((a, b) => a - b);
    out.push({ ...sw, at: times, from: r1ms(times[0] - SWAP_FOLLOW), to: r1ms(times[times.length - 1] + SWAP_FOLLOW) });
  }
  pad.swaps = out;
}

/** The lists with, per pad, the presses at the `out` times taken out and `put` presses added (kept sorted). */
export function changedPresses(lists: Press[][], out: PressRef[], put: PressRef[]): Press[][] {
  const next = lists.map((l) => l);
  const touched = new Set<number>();
  const copyOf = (pi: number): Press[] | null => {
    if (pi < 0 || pi >= next.length) return null;
    if (!touched.has(pi)) {
      next[pi] = [...(next[pi] ?? [])];
      touched.add(pi);
    }
    return next[pi];
  };
  for (const o of out) {
    const l = copyOf(o.pi);
    const i = l ? l.findIndex((p) => Math.abs(p.t - o.t) < SAME) : -1;
    if (l && i >= 0) l.splice(i, 1);
  }
  for (const a of put) {
    const l = copyOf(a.pi);
    if (!l || l.some((p) => Math.abs(p.t - a.t) < SAME)) continue;
    let i = l.length;
    while (i > 0 && l[i - 1].t > a.t) i--;
    l.splice(i, 0, { t: a.t, s: 1, manual: true });
  }
  return next;
}

const showing =
  (out: PressRef[], put: PressRef[]): PressChange =>
  (lists) =>
    changedPresses(lists, out, put);

type PressState = Pick<UiState, 'song'>;
const pressesOf = (state: PressState, pi: number): Press[] => state.song?.presses?.[pi] ?? [];
const durationOf = (state: PressState): number => Number(state.song?.analysis?.duration) || 0;

/** The pad's press less than 0.5 ms from t. */
export function pressAt(state: PressState, pi: number, t: number): Press | null {
  return pressesOf(state, pi).find((p) => Math.abs(p.t - t) < SAME) ?? null;
}

const nearAny = (state: PressState, pi: number, t: number): Press | null => pressesOf(state, pi).find((p) => Math.abs(p.t - t) <= NEAR_PRESS) ?? null;

function clampSong(state: PressState, t: number): number {
  const d = durationOf(state);
  return Math.max(0, state.song?.analysis && d > 0 ? Math.min(d, t) : t);
}

const setSel = (sel: PressRef[]) => uiStore.setState({ sel });

/** Adds a hand press at t (snapped to the sixteenth unless free); the press there is selected. */
export function addPressAt(pi: number, t: number, free = false): number | null {
  const st = uiStore.getState();
  const an = st.song?.analysis;
  if (!an || !st.song?.doc?.pads?.[pi]) return null;
  const time = r01ms(clampSong(st, free ? t : snapToSixteenth(an, t)));
  const near = nearAny(st, pi, time);
  if (near) {
    setSel([{ pi, t: near.t }]);
    return near.t;
  }
  editDoc(
    (doc) => {
      const pad = doc.pads?.[pi];
      if (!pad) return null;
      ruleAddPress(pad, time);
      pad.enabled = true;
      return doc;
    },
    true,
    'act',
    showing([], [{ pi, t: time }]),
  );
  setSel([{ pi, t: time }]);
  return time;
}

/** Removes the named presses that still exist; the selection is cleared. */
export function removePresses(items: PressRef[]): number {
  const st = uiStore.getState();
  const found = items.map((it) => ({ it, p: pressAt(st, it.pi, it.t) })).filter((x) => x.p !== null);
  if (found.length > 0) {
    editDoc(
      (doc) => {
        for (const { it, p } of found) {
          const pad = doc.pads?.[it.pi];
          if (!pad) continue;
          ruleRemovePress(pad, p!);
          swapTimesFollow(pad, [{ from: p!.t, to: null }]);
        }
        return doc;
      },
      true,
      'act',
      showing(
        found.map(({ it, p }) => ({ pi: it.pi, t: p!.t })),
        [],
      ),
    );
  }
  setSel([]);
  return found.length;
}

/** Moves the named presses by dt (or through mapTime); the moved presses stay selected. */
export function movePresses(items: PressRef[], dt: number, mapTime?: (t: number) => number): number {
  const st = uiStore.getState();
  const hasAn = !!st.song?.analysis;
  const d = durationOf(st);
  const sel: PressRef[] = [];
  const perPad = new Map<number, { p: Press; to: number }[]>();
  for (const it of items) {
    const p = pressAt(st, it.pi, it.t);
    if (!p) continue;
    let to = mapTime ? mapTime(p.t) : p.t + dt;
    to = r01ms(Math.max(0, hasAn && d > 0 ? Math.min(d, to) : to));
    if (Math.abs(to - p.t) < SAME) {
      sel.push({ pi: it.pi, t: p.t });
      continue;
    }
    sel.push({ pi: it.pi, t: to });
    if (!perPad.has(it.pi)) perPad.set(it.pi, []);
    perPad.get(it.pi)!.push({ p, to });
  }
  if (perPad.size > 0) {
    const out: PressRef[] = [];
    const put: PressRef[] = [];
    for (const [pi, moves] of perPad)
      for (const m of moves) {
        out.push({ pi, t: m.p.t });
        put.push({ pi, t: m.to });
      }
    editDoc(
      (doc) => {
        for (const [pi, moves] of perPad) {
          const pad = doc.pads?.[pi];
          if (!pad) continue;
          for (const m of moves) ruleRemovePress(pad, m.p);
          for (const m of moves) ruleAddPress(pad, m.to);
          swapTimesFollow(
            pad,
            moves.map((m) => ({ from: m.p.t, to: m.to })),
          );
        }
        return doc;
      },
      true,
      'act',
      showing(out, put),
    );
  }
  if (sel.length > 0) setSel(sel);
  return sel.length;
}

/** The keyboard nudge: a quarter beat (a whole beat with `wholeBeat`) earlier or later. */
export function nudgeSelection(dir: number, wholeBeat: boolean): number {
  const st = uiStore.getState();
  if (st.sel.length === 0 || !st.song?.analysis) return 0;
  const first = Math.min(...st.sel.map((s) => s.t));
  const b = beatLengthAt(st.song.analysis, first);
  return movePresses(st.sel, (dir < 0 ? -1 : 1) * (wholeBeat ? b : b / 4));
}

// The clipboard lasts for the page's life and is not tied to a song.
let pressClipboard: { items: { pi: number; dt: number }[]; span: number } | null = null;

export function copyPresses(items: PressRef[]): number {
  if (items.length === 0) return 0;
  const sorted = [...items].sort((a, b) => a.t - b.t);
  const f = sorted[0].t;
  pressClipboard = { items: sorted.map((s) => ({ pi: s.pi, dt: s.t - f })), span: sorted[sorted.length - 1].t - f };
  return sorted.length;
}

export function cutPresses(items: PressRef[]): number {
  const n = copyPresses(items);
  if (n > 0) removePresses(items);
  return n;
}

export const hasClipboard = (): boolean => (pressClipboard?.items.length ?? 0) > 0;

/** Pastes the clipboard with its first press at t; the pasted presses become the selection. */
export function pastePresses(t: number): number {
  const st = uiStore.getState();
  const clip = pressClipboard;
  if (!clip || clip.items.length === 0 || !st.song?.analysis) return 0;
  const d = durationOf(st);
  const pads = st.song.doc?.pads ?? [];
  const sel: PressRef[] = [];
  const adds: { pi: number; t: number }[] = [];
  for (const it of clip.items) {
    if (!pads[it.pi]) continue;
    const time = r01ms(t + it.dt);
    if (time < 0 || (d > 0 && time > d)) continue;
    const near = nearAny(st, it.pi, time);
    sel.push({ pi: it.pi, t: near ? near.t : time });
    if (!near) adds.push({ pi: it.pi, t: time });
  }
  if (adds.length > 0) {
    editDoc(
      (doc) => {
        for (const a of adds) {
          const pad = doc.pads?.[a.pi];
          if (pad) ruleAddPress(pad, a.t);
        }
        return doc;
      },
      true,
      'act',
      showing([], adds),
    );
  }
  setSel(sel);
  return sel.length;
}

/** A copy of the selection on the next whole beat after its span; the clipboard then holds it. */
export function duplicatePresses(items: PressRef[]): number {
  const an = uiStore.getState().song?.analysis;
  if (items.length === 0 || !an) return 0;
  const sorted = [...items].sort((a, b) => a.t - b.t);
  const f = sorted[0].t;
  const s = sorted[sorted.length - 1].t - f;
  const b = beatLengthAt(an, f);
  const step = Math.ceil(s / b + 0.01) * b;
  copyPresses(items);
  return pastePresses(f + step);
}

// Selection.

export const isSelected = (list: PressRef[], pi: number, t: number): boolean => list.some((s) => s.pi === pi && Math.abs(s.t - t) < SAME);

/** The pad's press nearest to t within max(25 ms, 7 screen pixels' worth); the earlier on a tie. */
export function nearestPress(state: Pick<UiState, 'song' | 'view'>, pi: number, t: number): Press | null {
  const reach = Math.max(0.025, (state.view.span / 900) * 7);
  let best: Press | null = null;
  let bestD = Infinity;
  for (const p of pressesOf(state, pi)) {
    const d = Math.abs(p.t - t);
    if (d <= reach && d < bestD) {
      best = p;
      bestD = d;
    }
  }
  return best;
}

export type SelMode = 'new' | 'add' | 'sub';

export function setSelection(items: PressRef[], mode: SelMode = 'new'): number {
  const cur = uiStore.getState().sel;
  let next: PressRef[];
  if (mode === 'add') {
    next = [...cur];
    for (const it of items) if (!isSelected(next, it.pi, it.t)) next.push(it);
  } else if (mode === 'sub') {
    next = cur.filter((c) => !isSelected(items, c.pi, c.t));
  } else next = [...items];
  setSel(next);
  return next.length;
}

export function toggleSelected(pi: number, t: number): void {
  const cur = uiStore.getState().sel;
  if (isSelected(cur, pi, t)) setSel(cur.filter((c) => !(c.pi === pi && Math.abs(c.t - t) < SAME)));
  else setSel([...cur, { pi, t }]);
}

/** Every press of pads fromPad..toPad with t0 <= t <= t1. */
export function pressesIn(state: PressState, fromPad: number, toPad: number, t0: number, t1: number): PressRef[] {
  if (fromPad < 0) return [];
  const last = Math.min(toPad, (state.song?.presses?.length ?? 0) - 1);
  const out: PressRef[] = [];
  for (let pi = fromPad; pi <= last; pi++) for (const p of pressesOf(state, pi)) if (p.t >= t0 && p.t <= t1) out.push({ pi, t: p.t });
  return out;
}

export function selectBox(state: PressState, fromPad: number, toPad: number, t0: number, t1: number, mode: SelMode = 'add'): number {
  return setSelection(pressesIn(state, fromPad, toPad, t0, t1), mode);
}

export function selectPad(pi: number, mode: SelMode = 'new'): number {
  return selectBox(uiStore.getState(), pi, pi, -Infinity, Infinity, mode);
}

export function selectPadInView(pi: number, mode: SelMode = 'new'): number {
  const st = uiStore.getState();
  return selectBox(st, pi, pi, st.view.start, st.view.start + st.view.span, mode);
}

export function selectAllInView(mode: SelMode = 'new'): number {
  const st = uiStore.getState();
  return selectBox(st, 0, Infinity, st.view.start, st.view.start + st.view.span, mode);
}

export function selectFromRedBar(pi: number, mode: SelMode = 'new'): number {
  const st = uiStore.getState();
  return selectBox(st, pi, pi, Math.max(0, st.cursor) - EDGE, Infinity, mode);
}

export function selectSection(pi: number, t: number, mode: SelMode = 'new'): number {
  const st = uiStore.getState();
  const sections = Array.isArray(st.song?.analysis?.sections) ? (st.song!.analysis!.sections as { start?: number; end?: number }[]) : [];
  const s = sections.find((x) => Number(x.start) <= t && t < Number(x.end));
  if (!s) return setSelection([], mode === 'new' ? 'new' : 'add');
  return selectBox(st, pi, pi, Number(s.start) - EDGE, Number(s.end) - EDGE, mode);
}

export function selectAllPads(): number {
  return selectBox(uiStore.getState(), 0, Infinity, -Infinity, Infinity, 'new');
}

/** Per pad, keeps the selected presses whose position (by time, from 0) modulo n equals phase. */
export function keepEvery(n: number, phase: number): number {
  const byPad = new Map<number, PressRef[]>();
  for (const s of uiStore.getState().sel) {
    if (!byPad.has(s.pi)) byPad.set(s.pi, []);
    byPad.get(s.pi)!.push(s);
  }
  const out: PressRef[] = [];
  for (const list of byPad.values()) list.sort((a, b) => a.t - b.t).forEach((s, i) => i % n === phase && out.push(s));
  return setSelection(out, 'new');
}

/** Inside the window: every unselected press of the pads that have a selection (else the selected pad). */
export function invertSelection(): number {
  const st = uiStore.getState();
  const pads = st.sel.length > 0 ? [...new Set(st.sel.map((s) => s.pi))] : [st.pad];
  const out: PressRef[] = [];
  for (const pi of pads)
    for (const p of pressesIn(st, pi, pi, st.view.start, st.view.start + st.view.span)) if (!isSelected(st.sel, p.pi, p.t)) out.push(p);
  return setSelection(out, 'new');
}

/** The pad's next press after t (dir > 0) or its last one before t. */
export function neighbourPress(state: PressState, pi: number, t: number, dir: number): Press | null {
  const list = pressesOf(state, pi);
  if (dir > 0) return list.find((p) => p.t > t + EDGE) ?? null;
  for (let i = list.length - 1; i >= 0; i--) if (list[i].t < t - EDGE) return list[i];
  return null;
}

export const SELECTION_COMMANDS = ['pad', 'padView', 'allView', 'fromRed', 'every2', 'every2b', 'every4', 'invert', 'none'] as const;

/** The entries of the selection menu; each replaces the selection and gives its size. */
export function selectionCommand(id: string): number {
  const st = uiStore.getState();
  if (!st.song?.analysis) return 0;
  switch (id) {
    case 'pad':
      return selectPad(st.pad);
    case 'padView':
      return selectPadInView(st.pad);
    case 'allView':
      return selectAllInView();
    case 'fromRed':
      return selectFromRedBar(st.pad);
    case 'every2':
      return keepEvery(2, 0);
    case 'every2b':
      return keepEvery(2, 1);
    case 'every4':
      return keepEvery(4, 0);
    case 'invert':
      return invertSelection();
    case 'none':
      return setSelection([], 'new');
    default:
      return st.sel.length;
  }
}
