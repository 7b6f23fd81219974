// The timeline's pointer and wheel input as pure steps: each takes the pointer state and one input event
// (with what the event needs to know of the page: the layout, the store's state, the canvas width) and
// returns the next pointer state and the effects to carry out, in order. The canvas component only turns
// DOM events into inputs and applies the effects, so every gesture can be checked without a browser.
import { isSelected, nearestPress, type SelMode } from '../edit/presses';
import { snapToSixteenth } from '../edit/grid';
import type { UiState, View } from '../state';
import { clampView } from '../view';
import type { PressRef } from '../model/types';
import type { Ghost, SelBox } from './draw';
import {
  LEFT,
  RULER_BOTTOM,
  laneAt,
  laneForBox,
  laneResizeHandleAt,
  overviewTime,
  panView,
  xToTime,
  zoneAt,
  zoomView,
  type LaneBox,
  type TimelineLayout,
} from './layout';

/** A pointer movement of more than this many pixels (either way) turns a click into a drag. */
export const DRAG_THRESHOLD = 3;
/** A press drag that ends closer than this (seconds) to where it began changes nothing. */
export const MOVE_LEAST = 0.0005;

/** The gesture under way, from pointer down to pointer up or cancel. */
export type Gesture =
  | { kind: 'resize'; pi: number; id: string; y0: number; h0: number; k: number }
  | { kind: 'overview' }
  | { kind: 'ruler' }
  | { kind: 'scroll'; x0: number; start0: number; moved: boolean }
  | {
      kind: 'press';
      x0: number;
      y0: number;
      t0: number;
      moved: boolean;
      pi: number;
      shift: boolean;
      alt: boolean;
      mod: boolean;
      grab: PressRef | null;
      items: PressRef[];
      mode: SelMode;
    };

export type PointerShape = 'row-resize' | 'crosshair';

/** Everything the pointer leaves on the timeline between events. */
export interface PointerState {
  gesture: Gesture | null;
  hover: { x: number; y: number } | null;
  ghost: Ghost | null;
  box: SelBox | null;
  /** The resize handle highlighted: the one under the pointer in the left column, or the one dragged. */
  handle: LaneBox | null;
  /** The pointer shape to show; null until the pointer first moves over the canvas. */
  shape: PointerShape | null;
}

export const idlePointer: PointerState = { gesture: null, hover: null, ghost: null, box: null, handle: null, shape: null };

/** One input, in canvas pixels. */
export type PointerInput =
  | { type: 'down'; x: number; y: number; button: number; shift: boolean; alt: boolean; ctrl: boolean; meta: boolean }
  | { type: 'move'; x: number; y: number; alt: boolean }
  | { type: 'up'; x: number; y: number }
  | { type: 'cancel' }
  | { type: 'leave' }
  | { type: 'double'; x: number; y: number; shift: boolean }
  | { type: 'wheel'; x: number; dx: number; dy: number; shift: boolean };

/** What the page looks like to an input: read when the event arrives. */
export interface PointerContext {
  state: Pick<UiState, 'song' | 'view' | 'sel' | 'pad'>;
  layout: TimelineLayout;
  /** The canvas width in CSS pixels. */
  W: number;
  /** On a Mac the left button with control is a right click. */
  mac: boolean;
}

/** What an input asks the page to do. Views are already clamped; seek times lie inside the song. */
export type GestureEffect =
  | { do: 'capture' }
  | { do: 'retarget'; pi: number; t: number }
  | { do: 'view'; view: View }
  | { do: 'zoom' }
  | { do: 'seek'; t: number }
  | { do: 'pad'; pi: number }
  | { do: 'laneHeight'; id: string; h: number | null }
  | { do: 'move'; items: PressRef[]; dt: number }
  | { do: 'selectBox'; from: number; to: number; t0: number; t1: number; mode: SelMode }
  | { do: 'toggle'; pi: number; t: number }
  | { do: 'select'; items: PressRef[]; mode: SelMode }
  | { do: 'selectPad'; pi: number; mode: SelMode }
  | { do: 'selectSection'; pi: number; t: number; mode: SelMode };

export interface GestureStep {
  state: PointerState;
  effects: GestureEffect[];
}

const durationOf = (c: PointerContext) => Number(c.state.song?.analysis?.duration) || 0;
const timeAt = (c: PointerContext, x: number) => xToTime(x, c.state.view, c.W);
const viewTo = (c: PointerContext, v: View): GestureEffect => ({ do: 'view', view: clampView(v, durationOf(c)) });
const seekTo = (c: PointerContext, x: number): GestureEffect => ({
  do: 'seek',
  t: Math.min(Math.max(0, timeAt(c, x)), durationOf(c) || Infinity),
});
/** Centres the window on the overview time under x, follow off. */
const centreOn = (c: PointerContext, x: number): GestureEffect => {
  const t = overviewTime(x, durationOf(c), c.W);
  return viewTo(c, { ...c.state.view, start: t - c.state.view.span / 2, follow: false });
};
const padIdOf = (lane: LaneBox) => String(lane.pad.id ?? '');
const unchanged = (s: PointerState): GestureStep => ({ state: s, effects: [] });

/** Pointer down: starts a gesture, or acts at once (right click, pad name). */
export function pointerDown(s: PointerState, e: Extract<PointerInput, { type: 'down' }>, c: PointerContext): GestureStep {
  if (!c.state.song?.analysis) return unchanged(s);
  const { x, y } = e;
  const lay = c.layout;
  const lane = laneAt(lay, y);
  if (e.button === 2 || (c.mac && e.button === 0 && e.ctrl)) {
    return { state: s, effects: lane && x >= LEFT ? [{ do: 'retarget', pi: lane.pi, t: timeAt(c, x) }] : [] };
  }
  if (e.button !== 0) return unchanged(s);
  const start = (gesture: Gesture, more: GestureEffect[] = [], handle = s.handle): GestureStep => ({
    state: { ...s, gesture, handle },
    effects: [...more, { do: 'capture' }],
  });
  const zone = zoneAt(lay, y);
  if (x < LEFT) {
    const h = laneResizeHandleAt(lay, y);
    if (h) {
      const k = h.want > 0 ? h.h / h.want : 1;
      return start({ kind: 'resize', pi: h.pi, id: padIdOf(h), y0: y, h0: h.h, k: k || 1 }, [], h);
    }
  }
  if (zone === 'overview') return start({ kind: 'overview' }, [centreOn(c, x)]);
  if (x < LEFT && lane) return { state: s, effects: [{ do: 'pad', pi: lane.pi }] };
  if (zone === 'pad' && lane) {
    const mod = e.meta || e.ctrl;
    const t = timeAt(c, x);
    let grab: PressRef | null = null;
    let items: PressRef[] = [];
    if (!e.shift && !mod) {
      const p = nearestPress(c.state, lane.pi, t);
      if (p) {
        grab = { pi: lane.pi, t: p.t };
        items = isSelected(c.state.sel, lane.pi, p.t) ? [...c.state.sel] : [grab];
      }
    }
    const mode: SelMode = e.alt ? 'sub' : e.shift || mod ? 'add' : 'new';
    return start({ kind: 'press', x0: x, y0: y, t0: t, moved: false, pi: lane.pi, shift: e.shift, alt: e.alt, mod, grab, items, mode });
  }
  if (zone === 'ruler' && x >= LEFT) return start({ kind: 'ruler' }, [seekTo(c, x)]);
  return start({ kind: 'scroll', x0: x, start0: c.state.view.start, moved: false });
}

/** Pointer move: the hover point, the pointer shape at rest, and whatever the gesture does as it moves. */
export function pointerMove(s: PointerState, e: Extract<PointerInput, { type: 'move' }>, c: PointerContext): GestureStep {
  const { x, y } = e;
  const hover = { x, y };
  const g = s.gesture;
  if (!g) {
    const handle = x < LEFT && c.state.song?.analysis ? laneResizeHandleAt(c.layout, y) : null;
    return { state: { ...s, hover, handle, shape: handle ? 'row-resize' : 'crosshair' }, effects: [] };
  }
  const moved = { ...s, hover };
  switch (g.kind) {
    case 'resize':
      return { state: moved, effects: [{ do: 'laneHeight', id: g.id, h: (g.h0 + (y - g.y0)) / g.k }] };
    case 'overview':
      return { state: moved, effects: [centreOn(c, x)] };
    case 'ruler':
      return { state: moved, effects: [seekTo(c, x)] };
    case 'scroll': {
      const now = g.moved || Math.abs(x - g.x0) > DRAG_THRESHOLD;
      if (!now) return { state: moved, effects: [] };
      const view = c.state.view;
      const start = g.start0 - ((x - g.x0) / (c.W - LEFT)) * view.span;
      return { state: { ...moved, gesture: { ...g, moved: true } }, effects: [viewTo(c, { ...view, start, follow: false })] };
    }
    case 'press': {
      const now = g.moved || Math.abs(x - g.x0) > DRAG_THRESHOLD || Math.abs(y - g.y0) > DRAG_THRESHOLD;
      if (!now) return { state: moved, effects: [] };
      const gesture = { ...g, moved: true };
      if (g.grab) {
        const raw = g.grab.t + (timeAt(c, x) - g.t0);
        const at = e.alt ? raw : snapToSixteenth(c.state.song?.analysis, raw);
        const ghost: Ghost = { items: g.items, dt: at - g.grab.t, at: g.grab.t, free: e.alt };
        return { state: { ...moved, gesture, ghost }, effects: [] };
      }
      return { state: { ...moved, gesture, box: { x0: g.x0, y0: g.y0, x1: x, y1: y, mode: g.mode } }, effects: [] };
    }
  }
}

/** Pointer up (or, with `cancel`, a lost pointer): ends the gesture; a cancel drops it without acting. */
export function pointerEnd(s: PointerState, e: { x: number; y: number } | null, c: PointerContext): GestureStep {
  const g = s.gesture;
  const state: PointerState = { ...s, gesture: null, ghost: null, box: null, handle: g?.kind === 'resize' ? null : s.handle };
  if (!g || !e) return { state, effects: [] };
  const { x } = e;
  if (g.kind === 'scroll') {
    // A click in the left column has no time under it (x < 104 lies before the window).
    if (g.moved || g.x0 < LEFT) return { state, effects: [] };
    return { state, effects: [seekTo(c, Math.max(LEFT, x)), { do: 'select', items: [], mode: 'new' }] };
  }
  if (g.kind !== 'press') return { state, effects: [] };
  if (g.moved && g.grab && s.ghost) {
    const { items, dt } = s.ghost;
    return { state, effects: Math.abs(dt) >= MOVE_LEAST ? [{ do: 'move', items, dt }] : [] };
  }
  if (g.moved && s.box) {
    const box = s.box;
    const a = laneForBox(c.layout, Math.min(box.y0, box.y1));
    const b = laneForBox(c.layout, Math.max(box.y0, box.y1));
    if (!a || !b) return { state, effects: [] };
    const t0 = timeAt(c, Math.min(box.x0, box.x1));
    const t1 = timeAt(c, Math.max(box.x0, box.x1));
    return { state, effects: [{ do: 'selectBox', from: Math.min(a.pi, b.pi), to: Math.max(a.pi, b.pi), t0, t1, mode: box.mode }] };
  }
  if (g.moved) return { state, effects: [] };
  const effects: GestureEffect[] = [{ do: 'pad', pi: g.pi }];
  const p = nearestPress(c.state, g.pi, g.t0);
  if (p && (g.shift || g.mod)) effects.push({ do: 'toggle', pi: g.pi, t: p.t });
  else if (p) effects.push({ do: 'select', items: [{ pi: g.pi, t: p.t }], mode: 'new' });
  else effects.push({ do: 'select', items: [], mode: 'new' }, seekTo(c, x));
  return { state, effects };
}

/** The pointer leaves the canvas: the hover point and the highlighted handle go, unless a gesture holds them. */
export function pointerLeave(s: PointerState): GestureStep {
  return unchanged(s.gesture ? s : { ...s, hover: null, handle: null });
}

/** Double click: resets a lane's height, or selects a pad's presses or a section's. */
export function doubleClick(s: PointerState, e: Extract<PointerInput, { type: 'double' }>, c: PointerContext): GestureStep {
  if (!c.state.song?.analysis) return unchanged(s);
  const { x, y } = e;
  const mode: SelMode = e.shift ? 'add' : 'new';
  if (x < LEFT) {
    const h = laneResizeHandleAt(c.layout, y);
    if (h) return { state: s, effects: [{ do: 'laneHeight', id: padIdOf(h), h: null }] };
    const lane = laneAt(c.layout, y);
    if (!lane) return unchanged(s);
    return {
      state: s,
      effects: [
        { do: 'pad', pi: lane.pi },
        { do: 'selectPad', pi: lane.pi, mode },
      ],
    };
  }
  if (y >= RULER_BOTTOM && y < c.layout.waveTop) return { state: s, effects: [{ do: 'selectSection', pi: c.state.pad, t: timeAt(c, x), mode }] };
  return unchanged(s);
}

/** Wheel: a mostly horizontal wheel (or any with shift) pans, any other zooms around the pointer. */
export function wheel(s: PointerState, e: Extract<PointerInput, { type: 'wheel' }>, c: PointerContext): GestureStep {
  if (!c.state.song?.analysis) return unchanged(s);
  const d = durationOf(c);
  const view = c.state.view;
  if (Math.abs(e.dx) > Math.abs(e.dy) || e.shift) {
    return { state: s, effects: [{ do: 'view', view: panView(view, e.shift ? e.dy || e.dx : e.dx, d) }] };
  }
  return { state: s, effects: [{ do: 'zoom' }, { do: 'view', view: zoomView(view, timeAt(c, e.x), e.dy, d) }] };
}

/** One input through the gesture machine. */
export function step(s: PointerState, e: PointerInput, c: PointerContext): GestureStep {
  switch (e.type) {
    case 'down':
      return pointerDown(s, e, c);
    case 'move':
      return pointerMove(s, e, c);
    case 'up':
      return pointerEnd(s, e, c);
    case 'cancel':
      return pointerEnd(s, null, c);
    case 'leave':
      return pointerLeave(s);
    case 'double':
      return doubleClick(s, e, c);
    case 'wheel':
      return wheel(s, e, c);
  }
}
