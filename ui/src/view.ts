// The view operations shared by the keys, the menus and the song head: where "here" is, moving the red bar,
// keeping a time on screen and zooming the timeline window. The maths are pure functions of a view and a
// duration; the operations read and write the store.
import { recorderPlayhead } from './events';
import { nowMs, uiStore, type UiState, type View } from './state';
import { timelineHooks } from './gestureHooks';

export const SPAN_MIN = 1.5;

/** The view clamp every view change goes through: span 1.5 s .. max(10 s, duration), start inside the song. */
export function clampView(view: View, duration: number): View {
  const d = Number.isFinite(duration) && duration > 0 ? duration : 0;
  const span = Math.min(Math.max(view.span, 1.5), Math.max(10, d));
  const start = Math.min(Math.max(view.start, 0), Math.max(0, d - span));
  return { ...view, span, start };
}

const durationOf = (st: Pick<UiState, 'song'>): number => Number(st.song?.analysis?.duration) || 0;

/** The widest window: the whole song, but never less than 10 s. */
export const spanMax = (duration: number): number => Math.max(10, Number.isFinite(duration) ? duration : 0);

/** The window with `t` at a quarter of it, unless `t` already lies inside its middle 92 %. */
export function keptInView(view: View, t: number, duration: number): View {
  if (!Number.isFinite(t)) return view;
  if (t >= view.start + 0.04 * view.span && t <= view.start + 0.96 * view.span) return view;
  return clampView({ ...view, start: t - 0.25 * view.span }, duration);
}

/**
 * The window with a new span that keeps `anchor` at the same place on screen; an anchor outside the window
 * is replaced by the window's middle.
 */
export function spannedView(view: View, span: number, anchor: number, duration: number): View {
  const old = clampView(view, duration);
  const next = clampView({ ...old, span: Number.isFinite(span) ? span : old.span }, duration).span;
  const a = Number.isFinite(anchor) && anchor >= old.start && anchor <= old.start + old.span ? anchor : old.start + old.span / 2;
  return clampView({ ...old, span: next, start: a - ((a - old.start) * next) / old.span }, duration);
}

const logRange = (duration: number): number => Math.log(spanMax(duration) / SPAN_MIN) || 1;

/** The zoom slider's position (0 = whole song, 1000 = 1.5 s) for a span, on a logarithmic scale. */
export function zoomSliderPos(span: number, duration: number): number {
  const s = Math.min(Math.max(span, SPAN_MIN), spanMax(duration));
  return Math.round(1000 * (1 - Math.log(s / SPAN_MIN) / logRange(duration)));
}

/** The span a slider position stands for. */
export const zoomSliderSpan = (pos: number, duration: number): number => SPAN_MIN * Math.exp((1 - pos / 1000) * logRange(duration));

export type PlayFrom = 'preview' | 'tc' | 'cursor';

/** What the preview plays right now, or null when it is not playing. */
export const heardTime = (st: Pick<UiState, 'preview'>): number | null => (st.preview.playing ? timelineHooks.previewTime() : null);

/** The red bar as drawn: the heard time while previewing, else the cursor (never below 0). */
export const redBarTime = (st: Pick<UiState, 'preview' | 'cursor'>): number => heardTime(st) ?? Math.max(0, st.cursor);

/** "Here" for the keys: what is heard, else the recorder's playhead on this song while it runs, else the red bar. */
export function playPosition(st: UiState = uiStore.getState()): { t: number; from: PlayFrom } {
  const heard = heardTime(st);
  if (heard !== null) return { t: heard, from: 'preview' };
  const tc = st.clock.running ? recorderPlayhead(st, nowMs()) : null;
  if (tc !== null) return { t: tc, from: 'tc' };
  return { t: Math.max(0, st.cursor), from: 'cursor' };
}

/** Scrolls the window just enough to show t (see `keptInView`). */
export function keepInView(t: number): void {
  const st = uiStore.getState();
  const next = keptInView(st.view, t, durationOf(st));
  if (next !== st.view) uiStore.setState({ view: next });
}

/** Moves the red bar to t (a playing preview restarts there) and keeps it on screen. */
export function seekTo(t: number): void {
  if (!Number.isFinite(t)) return;
  const st = uiStore.getState();
  const d = durationOf(st);
  const at = st.song?.analysis ? Math.min(Math.max(0, t), d > 0 ? d : Infinity) : t;
  if (st.preview.playing) timelineHooks.startPreview(at);
  else timelineHooks.previewSeek(at);
  keepInView(at);
}

/** Sets the visible span around the red bar (or the window's middle when the bar is off screen). */
export function setTimelineSpan(span: number): void {
  const st = uiStore.getState();
  uiStore.setState({ view: spannedView(st.view, span, redBarTime(st), durationOf(st)) });
}

/** Zooms by a factor (1 / 1.5 in, 1.5 out); 0 shows the whole song. */
export function zoomTimeline(factor: number): void {
  const st = uiStore.getState();
  const d = durationOf(st);
  if (factor === 0) uiStore.setState({ view: clampView({ ...st.view, start: 0, span: spanMax(d) }, d) });
  else setTimelineSpan(st.view.span * factor);
}
