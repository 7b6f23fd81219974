// Geometry of the timeline canvas: where the overview, ruler, waveform, hit lanes and pad lanes lie for a
// canvas size, and the mapping between song time and pixels. Pure functions, shared by drawing and input.
import { padLanes, shownHitLanes } from '../lanes';
import type { UiState, View } from '../state';
import { clampView } from '../view';
import type { Pad } from '../model/types';

/** The time axis starts at this x; the column left of it holds the lane names. */
export const LEFT = 104;
export const OVERVIEW_H = 30;
export const RULER_BOTTOM = 50;
export const WAVE_TOP = 66;
export const HIT_LANE_H = 14;
export const PAD_HEAD_H = 13;
export const WAVE_KEEP = 60;
export const WAVE_LEAST = 24;
export const HANDLE_REACH = 4;
export const LANE_DEFAULT = 20;
export const LANE_MIN = 10;

export interface HitLane {
  id: string;
  kind: string;
  key: 'a' | 'p' | 's';
  color: string;
  min: number;
  label: string;
}

export const hitLanes: readonly HitLane[] = [
  { id: 'accent', kind: 'onset', key: 'a', color: '#ff2d55', min: 0.3, label: 'lane.accent' },
  { id: 'hit', kind: 'onset', key: 'p', color: '#ff7a1a', min: 0.6, label: 'lane.hit' },
  { id: 'kick', kind: 'kick', key: 's', color: '#ff5c5c', min: 0.3, label: 'lane.kick' },
  { id: 'snare', kind: 'snare', key: 's', color: '#3dffa0', min: 0.3, label: 'lane.snare' },
  { id: 'clap', kind: 'clap', key: 's', color: '#ffd32a', min: 0.3, label: 'lane.clap' },
  { id: 'hat', kind: 'hat', key: 's', color: '#2ad4ff', min: 0.3, label: 'lane.hat' },
  { id: 'bass', kind: 'bass', key: 's', color: '#9b59ff', min: 0.2, label: 'lane.bass' },
  { id: 'vocal', kind: 'vocal', key: 's', color: '#ff7ad9', min: 0.3, label: 'lane.vocal' },
];

export interface LaneBox {
  pi: number;
  y: number;
  h: number;
  want: number;
  pad: Pad;
}

export interface TimelineLayout {
  W: number;
  H: number;
  top: number;
  waveTop: number;
  waveH: number;
  lanesOn: HitLane[];
  pads: LaneBox[];
  lanesTop: number;
  padHead: number;
  padsTop: number;
  lanes: LaneBox[];
  lookup: Map<number, LaneBox>;
  padH: number;
  hidden: number;
}

/**
 * Shares `total` pixels among lanes that want the given heights: unchanged when they fit; else each lane
 * shrinks by one factor, and a lane that would fall under `least` is held at `least`.
 */
export function fitLaneHeights(wants: number[], total: number, least = LANE_MIN): number[] {
  const n = wants.length;
  if (n === 0) return [];
  if (wants.reduce((a, b) => a + b, 0) <= total) return [...wants];
  if (n * least >= total) return wants.map(() => Math.max(1, Math.floor(total / n)));
  const pinned = new Array<boolean>(n).fill(false);
  let factor = 0;
  for (let round = 0; round <= n; round++) {
    let count = 0;
    let rest = 0;
    for (let i = 0; i < n; i++) {
      if (pinned[i]) count++;
      else rest += wants[i];
    }
    factor = rest === 0 ? 0 : (total - least * count) / rest;
    let more = false;
    for (let i = 0; i < n; i++) {
      if (!pinned[i] && wants[i] * factor < least) {
        pinned[i] = true;
        more = true;
      }
    }
    if (!more) break;
  }
  return wants.map((w, i) => (pinned[i] ? least : Math.max(least, Math.floor(w * factor))));
}

/** Heights and tops (from `top`) of the pad lanes in `total` pixels, growing to `most` to give each 10 px. */
export function layoutPadLanes(wants: number[], total: number, top: number, most: number): { y: number; h: number }[] {
  let room = total;
  if (wants.length * LANE_MIN > room) room = Math.max(room, Math.min(most, wants.length * LANE_MIN));
  let y = top;
  return fitLaneHeights(wants, room, LANE_MIN).map((h) => {
    const box = { y, h };
    y += h;
    return box;
  });
}

export function timelineLayout(W: number, H: number, state: Pick<UiState, 'song' | 'snapshot' | 'hash' | 'laneH'>): TimelineLayout {
  const shownIds = new Set(shownHitLanes(state));
  const lanesOn = hitLanes.filter((l) => shownIds.has(l.id));
  const padList = padLanes(state);
  const allPads = state.song?.doc?.pads ?? [];
  const padHead = lanesOn.length > 0 || padList.length > 0 ? PAD_HEAD_H : 0;
  const fixed = HIT_LANE_H * lanesOn.length + padHead;
  const room = Math.max(0, H - WAVE_TOP - 6 - fixed);
  const wants = padList.map((l) => l.want);
  const boxes = layoutPadLanes(wants, Math.max(0, room - WAVE_KEEP), 0, Math.max(0, room - WAVE_LEAST));
  const used = boxes.reduce((a, b) => a + b.h, 0);
  const waveH = Math.max(8, room - used);
  const lanesTop = WAVE_TOP + waveH + 4;
  const padsTop = lanesTop + fixed;
  const lanes: LaneBox[] = padList.map((l, i) => ({ pi: l.pi, pad: l.pad, want: wants[i], y: boxes[i].y + padsTop, h: boxes[i].h }));
  return {
    W,
    H,
    top: WAVE_TOP,
    waveTop: WAVE_TOP,
    waveH,
    lanesOn,
    pads: lanes,
    lanesTop,
    padHead,
    padsTop,
    lanes,
    lookup: new Map(lanes.map((l) => [l.pi, l])),
    padH: lanes.length > 0 ? lanes[0].h : LANE_DEFAULT,
    hidden: allPads.filter((p) => p && p.enabled === false).length,
  };
}

/** The first pad lane whose bottom line lies within 4 px of y. */
export function laneResizeHandleAt(layout: TimelineLayout, y: number): LaneBox | null {
  return layout.lanes.find((l) => Math.abs(l.y + l.h - 1 - y) <= HANDLE_REACH) ?? null;
}

/** The pad lane holding y, or null. */
export function laneAt(layout: TimelineLayout, y: number): LaneBox | null {
  return layout.lanes.find((l) => y >= l.y && y < l.y + l.h) ?? null;
}

/** During a box selection: the first lane above it, else the first whose bottom is below y, else the last. */
export function laneForBox(layout: TimelineLayout, y: number): LaneBox | null {
  const ls = layout.lanes;
  if (ls.length === 0) return null;
  if (y < ls[0].y) return ls[0];
  return ls.find((l) => l.y + l.h > y) ?? ls[ls.length - 1];
}

export type Zone = 'overview' | 'ruler' | 'wave' | 'hits' | 'pad';

export function zoneAt(layout: TimelineLayout, y: number): Zone {
  if (y < OVERVIEW_H) return 'overview';
  if (y < RULER_BOTTOM) return 'ruler';
  if (y >= layout.lanesTop) return laneAt(layout, y) ? 'pad' : 'hits';
  return 'wave';
}

export const timeToX = (t: number, view: View, W: number): number => LEFT + ((t - view.start) / view.span) * (W - LEFT);
export const xToTime = (x: number, view: View, W: number): number => view.start + ((x - LEFT) / (W - LEFT)) * view.span;
export const overviewX = (t: number, duration: number, W: number): number => LEFT + (t / (duration || 1)) * (W - LEFT - 8);
export const overviewTime = (x: number, duration: number, W: number): number => ((x - LEFT) / (W - LEFT - 8)) * (duration || 1);

/** Zoom by a vertical wheel delta around the time under the pointer. */
export function zoomView(view: View, pointerTime: number, deltaY: number, duration: number): View {
  const span = view.span * Math.exp(0.0022 * deltaY);
  const fitted = clampView({ ...view, span }, duration).span;
  const start = pointerTime - ((pointerTime - view.start) * fitted) / view.span;
  return clampView({ ...view, span: fitted, start }, duration);
}

/** Pan by a wheel delta (600 units make one window width); follow goes off. */
export function panView(view: View, delta: number, duration: number): View {
  return clampView({ ...view, start: view.start + (delta / 600) * view.span, follow: false }, duration);
}

/** Minutes, ":" and the seconds with three decimals padded to six characters (65.25 gives 1:05.250). */
export function formatSongTime(t: number): string {
  if (!Number.isFinite(t)) return '';
  const neg = t < 0;
  const a = Math.abs(t);
  let m = Math.floor(a / 60);
  let s = (a - m * 60).toFixed(3);
  if (s === '60.000') {
    m += 1;
    s = '0.000';
  }
  return (neg ? '-' : '') + m + ':' + s.padStart(6, '0');
}

/** A colour text as RGB: six hexadecimal digits with or without "#"; anything else is the orange default. */
export function parseColor(c: unknown): [number, number, number] {
  const m = typeof c === 'string' ? /^#?([0-9a-fA-F]{6})$/.exec(c.trim()) : null;
  const hex = m ? m[1] : 'ff7a1a';
  return [parseInt(hex.slice(0, 2), 16), parseInt(hex.slice(2, 4), 16), parseInt(hex.slice(4, 6), 16)];
}

export const rgba = (c: unknown, a: number): string => {
  const [r, g, b] = parseColor(c);
  return `rgba(${r},${g},${b},${a})`;
};
