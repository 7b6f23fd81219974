import { useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { recorderPlayhead } from '../events';
import { nowMs, uiStore, useUi, type UiState } from '../state';
import { canvasPixelRatio } from '../uiSize';
import { language, onLanguage } from '../texts';
import type { SongData } from '../model/types';
import { drawFrame, drawSelectedLane } from './draw';
import { StillLayer } from './still';
import { installTimelineHooks, timelineHooks } from '../gestureHooks';
import { clampView } from '../view';
import { LEFT, overviewX, timeToX, timelineLayout, type TimelineLayout } from './layout';
import { idlePointer, step, type PointerContext, type PointerInput, type PointerState } from './gestures';
import { applyEffect } from './gestureEffects';
import { useFrameLoop, type FrameLoop } from './frameLoop';
import './timeline.css';

/**
 * What the timeline did, for the page tests and the bench: frames that had to paint some of the still
 * layer (`still`), axis tiles painted (`tiles`, of them `ahead` outside any frame), still layers put
 * together from the cached parts (`composed`), painted frames and their times.
 */
export const timelineStats = { still: 0, tiles: 0, ahead: 0, composed: 0, frames: 0, lastStillMs: 0, lastFrameMs: 0, lastTotalMs: 0 };

/** How long after the last wheel zoom step the stretched axis is kept before it is painted at the new scale. */
const ZOOM_REST_MS = 160;

declare global {
  interface Window {
    __TAMRIX_TIMELINE__?: {
      stats: typeof timelineStats;
      layout(): TimelineLayout | null;
      /** Forgets the cached still layer, so that the next frame paints it all. */
      repaint(): void;
      /** Axis tiles near the window still to be painted ahead. */
      pending(): number;
      install: typeof installTimelineHooks;
    };
  }
}

const isMac = () => typeof navigator !== 'undefined' && /Mac/.test(navigator.platform);
const durationOf = (s: UiState) => Number(s.song?.analysis?.duration) || 0;
const half = (x: number) => Math.round(x * 2) / 2;

/**
 * Sets a marker's position (rounded by `round`) and visibility, touching the element only when something
 * changed; says whether it did.
 */
function placeMarker(el: HTMLElement | null, x: number | null, memo: Map<HTMLElement, string>, round: (x: number) => number = half): boolean {
  if (!el) return false;
  const at = x === null ? null : round(x);
  const v = at === null ? 'none' : String(at);
  if (memo.get(el) === v) return false;
  memo.set(el, v);
  if (at === null) el.style.display = 'none';
  else {
    el.style.display = '';
    el.style.transform = `translateX(${at}px)`;
  }
  return true;
}

/** The song area's timeline: an empty wave area until a song is open, then the canvas and its markers. */
export function Timeline() {
  const hash = useUi('hash');
  return (
    <section className="timeline">
      <div className="wave-area">{hash ? <TimelineCanvas /> : null}</div>
    </section>
  );
}

/** The markers laid over the canvas: the red bar and the recorder's bar, on the axis and on the overview. */
interface Markers {
  red: RefObject<HTMLDivElement | null>;
  redOv: RefObject<HTMLDivElement | null>;
  tc: RefObject<HTMLDivElement | null>;
  tcOv: RefObject<HTMLDivElement | null>;
}

/** The canvas's drawing: what the frames are drawn with and what they remember, shared by the hooks below. */
interface CanvasSession {
  canvas: HTMLCanvasElement;
  box: HTMLElement;
  ctx: CanvasRenderingContext2D;
  markers: Markers;
  loop: FrameLoop;
  still: StillLayer;
  /** Whether a resize observer reports the box's size (else each frame measures it). */
  observed: boolean;
  W: number;
  H: number;
  measured: boolean;
  layout: TimelineLayout | null;
  /** What the last full frame was drawn from; `dirty` asks for a full frame whatever the rest says. */
  full: { dirty: boolean; st: UiState | null; W: number; H: number; pointer: PointerState | null; ratio: number; lang: string };
  frameKey: string;
  frameSong: SongData | null;
  pointer: PointerState;
  memo: Map<HTMLElement, string>;
  zoomUntil: number;
  stretched: boolean;
}

/** Reads the box's size; the first size draws the canvas right away. */
function measure(s: CanvasSession): void {
  s.W = Math.max(10, Math.floor(s.box.clientWidth));
  s.H = Math.max(10, Math.floor(s.box.clientHeight));
  s.measured = true;
  s.loop.sized();
}

/** Whether the next frame can differ although nothing woke the loop. */
function moving(s: CanvasSession): boolean {
  const st = uiStore.getState();
  return st.preview.playing || st.preview.loading || st.clock.running || s.pointer.gesture !== null || s.stretched || !s.measured;
}

/** One frame: the markers, then (when anything else changed) the layout, the still layer and the canvas. */
function drawTimeline(s: CanvasSession): void {
  if (!s.observed || !s.measured) measure(s);
  const { canvas, ctx, still, full, memo, markers, W, H, pointer } = s;
  const { gesture, hover, ghost, box: selBox, handle } = pointer;
  const st = uiStore.getState();
  const ratio = canvasPixelRatio() || 1;
  const lang = language();
  const zooming = performance.now() < s.zoomUntil;
  // Only a clock moved since the last full frame (the same store, size, pointer and language): the
  // layout, the still layer and the canvas stay as they are, and only the markers move. While a song
  // plays that is most frames, which then make no layout, keys or garbage.
  const same =
    !full.dirty &&
    st === full.st &&
    W === full.W &&
    H === full.H &&
    pointer === full.pointer &&
    ratio === full.ratio &&
    lang === full.lang &&
    !zooming &&
    !s.stretched;
  const an = st.song?.analysis;
  const dur = durationOf(st) || 1;
  const playing = st.preview.playing ? timelineHooks.previewTime() : null;
  const red = playing ?? Math.max(0, st.cursor);
  const tcTime = recorderPlayhead(st, nowMs());
  const followT = playing ?? (st.clock.running ? tcTime : null);
  let view = st.view;
  if (followT !== null && an && view.follow && !gesture && (followT < view.start || followT > view.start + 0.9 * view.span)) {
    view = clampView({ ...view, start: followT - 0.1 * view.span }, durationOf(st));
    uiStore.setState({ view });
  }
  // Markers: moved by a transform, never painted into the canvas. While a clock moves them they step
  // by whole device pixels, and each overview marker steps with its axis marker: every frame in which
  // a layer moves is put together anew, and a step of less than a device pixel only shifts the bar's blend
  // between two pixel columns.
  const device = (x: number) => Math.round(x * ratio) / ratio;
  const inAxis = (t: number) => t >= view.start && t <= view.start + view.span;
  const redX = an && inAxis(red) ? timeToX(red, view, W) - 1 : null;
  const redMoved = placeMarker(markers.red.current, redX, memo, playing !== null ? device : half);
  if (playing === null || redMoved || redX === null)
    placeMarker(markers.redOv.current, an ? overviewX(red, dur, W) - 1 : null, memo, playing !== null ? device : half);
  const tcX = an && tcTime !== null && inAxis(tcTime) ? timeToX(tcTime, view, W) : null;
  const tcMoved = placeMarker(markers.tc.current, tcX, memo, st.clock.running ? device : half);
  if (!st.clock.running || tcMoved || tcX === null)
    placeMarker(markers.tcOv.current, an && tcTime !== null ? overviewX(tcTime, dur, W) : null, memo, st.clock.running ? device : half);
  if (same && view === st.view) return;
  Object.assign(full, { dirty: false, st, W, H, pointer, ratio, lang });

  const L = timelineLayout(W, H, st);
  s.layout = L;
  const pw = Math.round(W * ratio);
  const ph = Math.round(H * ratio);
  if (canvas.width !== pw || canvas.height !== ph) {
    canvas.width = pw;
    canvas.height = ph;
    s.frameKey = '';
  }
  const sKey = st.song ? still.update({ L, song: st.song, view, pad: st.pad, ratio, lang, zooming }) : '';
  // A frame drawn with the axis stretched is followed by frames until one is drawn at the new scale.
  s.stretched = zooming && !!st.song;
  const selSig = st.sel.map((x) => x.pi + ':' + x.t).join(',');
  const fKey = [
    sKey,
    st.pad,
    hover?.x ?? '',
    handle ? handle.pi : '',
    selSig,
    selBox ? JSON.stringify(selBox) : '',
    ghost ? ghost.dt + ':' + ghost.free : '',
  ].join('|');
  if (fKey === s.frameKey && st.song === s.frameSong) return;
  const t0 = performance.now();
  s.frameKey = fKey;
  s.frameSong = st.song;
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, pw, ph);
  if (st.song) still.drawTo(ctx);
  if (an) {
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    if (st.song) drawSelectedLane(ctx, L, st.pad);
    const hx = hover && hover.x >= LEFT ? hover.x : null;
    drawFrame(ctx, { L, view, sel: st.sel, ghost, box: selBox, handle, hoverX: hx });
  }
  timelineStats.frames++;
  timelineStats.lastFrameMs = performance.now() - t0;
}

/**
 * The canvas's drawing, built in the commit (so that the resize observer watches the box before the
 * first frame's layout and that frame's paint can hold the canvas's first drawing) and handed to the
 * frame loop; null where the canvas has no 2D context.
 */
function useCanvasSession(canvasRef: RefObject<HTMLCanvasElement | null>, markers: Markers, loop: FrameLoop): RefObject<CanvasSession | null> {
  const session = useRef<CanvasSession | null>(null);
  useLayoutEffect(() => {
    const canvas = canvasRef.current!;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const s: CanvasSession = {
      canvas,
      box: canvas.parentElement!,
      ctx,
      markers,
      loop,
      still: new StillLayer(timelineStats),
      observed: typeof ResizeObserver !== 'undefined',
      W: 10,
      H: 10,
      measured: false,
      layout: null,
      full: { dirty: true, st: null, W: 0, H: 0, pointer: null, ratio: 0, lang: '' },
      frameKey: '',
      frameSong: null,
      pointer: idlePointer,
      memo: new Map(),
      zoomUntil: 0,
      stretched: false,
    };
    session.current = s;
    loop.arm({
      frame() {
        const t0 = performance.now();
        drawTimeline(s);
        timelineStats.lastTotalMs = performance.now() - t0;
      },
      moving: () => moving(s),
      failed(e) {
        // The next frame tries the whole frame again.
        s.full.dirty = true;
        console.error('[Tamrix] timeline', e);
      },
    });
    return () => {
      session.current = null;
      s.still.dispose();
    };
  }, [canvasRef, markers, loop]);
  return session;
}

/**
 * The box's size from a resize observer: it reports the first size once the page is laid out (measuring
 * in the commit would force a layout of the whole page in the middle of its first draw). Without one the
 * first frame measures the box itself.
 */
function useCanvasSize(session: RefObject<CanvasSession | null>): void {
  useLayoutEffect(() => {
    const s = session.current;
    if (!s) return;
    if (!s.observed) {
      s.loop.startNextFrame();
      return;
    }
    const ro = new ResizeObserver(() => measure(s));
    ro.observe(s.box);
    return () => ro.disconnect();
  }, [session]);
}

/** The pointer and the wheel on the canvas, fed through the gesture steps; their effects carried out in order. */
function useGestureInput(session: RefObject<CanvasSession | null>): void {
  useLayoutEffect(() => {
    const s = session.current;
    if (!s) return;
    const { canvas } = s;
    const point = (e: PointerEvent | MouseEvent | WheelEvent) => {
      const r = canvas.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    const context = (): PointerContext => {
      const state = uiStore.getState();
      return { state, layout: s.layout ?? timelineLayout(s.W, s.H, state), W: s.W, mac: isMac() };
    };
    const zoomed = () => {
      s.zoomUntil = performance.now() + ZOOM_REST_MS;
    };
    const feed = (input: PointerInput, e?: PointerEvent) => {
      const { state, effects } = step(s.pointer, input, context());
      s.pointer = state;
      if (state.shape && canvas.style.cursor !== state.shape) canvas.style.cursor = state.shape;
      for (const fx of effects) applyEffect(fx, { canvas, event: e, zoomed });
      return effects.length > 0;
    };
    const keys = (e: PointerEvent | MouseEvent) => ({ shift: e.shiftKey, alt: e.altKey, ctrl: e.ctrlKey, meta: e.metaKey });

    const onDown = (e: PointerEvent) => feed({ type: 'down', ...point(e), button: e.button, ...keys(e) }, e);
    const onMove = (e: PointerEvent) => feed({ type: 'move', ...point(e), alt: e.altKey }, e);
    const onUp = (e: PointerEvent) => feed({ type: 'up', ...point(e) }, e);
    const onCancel = (e: PointerEvent) => feed({ type: 'cancel' }, e);
    const onLeave = () => feed({ type: 'leave' });
    const onDouble = (e: MouseEvent) => feed({ type: 'double', ...point(e), shift: e.shiftKey });
    const onWheel = (e: WheelEvent) => {
      // The page does not scroll under the timeline while a song is shown.
      if (feed({ type: 'wheel', x: point(e).x, dx: e.deltaX, dy: e.deltaY, shift: e.shiftKey })) e.preventDefault();
    };
    const onMenu = (e: Event) => e.preventDefault();

    const inputs: [string, (e: never) => void, AddEventListenerOptions?][] = [
      ['pointerdown', onDown],
      ['pointermove', onMove],
      ['pointerup', onUp],
      ['pointercancel', onCancel],
      ['pointerleave', onLeave],
      ['dblclick', onDouble],
      ['wheel', onWheel, { passive: false }],
      ['contextmenu', onMenu],
    ];
    for (const [name, fn, opts] of inputs) canvas.addEventListener(name, fn as EventListener, opts);
    return () => {
      for (const [name, fn] of inputs) canvas.removeEventListener(name, fn as EventListener);
    };
  }, [session]);
}

/**
 * What wakes the frame loop: the pointer on the canvas (after the gesture has seen it), any store change,
 * the language, the window's size and web fonts. Text painted before a web font arrived was drawn in a
 * fallback face: the cached parts are painted again with the face that has arrived.
 */
function useWakers(session: RefObject<CanvasSession | null>): void {
  useLayoutEffect(() => {
    const s = session.current;
    if (!s) return;
    const { canvas, loop } = s;
    const woken = ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'pointerleave', 'wheel'];
    for (const name of woken) canvas.addEventListener(name, loop.wake, { passive: true });
    const unsubscribe = uiStore.subscribe(loop.wake);
    const unlanguage = onLanguage(loop.wake);
    window.addEventListener('resize', loop.wake);
    const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
    const onFonts = () => {
      s.still.drop();
      s.full.dirty = true;
      loop.wake();
    };
    fonts?.addEventListener?.('loadingdone', onFonts);
    return () => {
      unsubscribe();
      unlanguage();
      window.removeEventListener('resize', loop.wake);
      for (const name of woken) canvas.removeEventListener(name, loop.wake);
      fonts?.removeEventListener?.('loadingdone', onFonts);
    };
  }, [session]);
}

/** The timeline's automation hook (`__TAMRIX_TIMELINE__`, ui/README.md). */
function useAutomationHook(session: RefObject<CanvasSession | null>): void {
  useLayoutEffect(() => {
    const s = session.current;
    if (!s) return;
    window.__TAMRIX_TIMELINE__ = {
      stats: timelineStats,
      layout: () => s.layout,
      repaint: () => {
        s.still.drop();
        s.full.dirty = true;
        s.loop.wake();
      },
      pending: () => s.still.pending(),
      install: installTimelineHooks,
    };
  }, [session]);
}

function TimelineCanvas() {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const redRef = useRef<HTMLDivElement>(null);
  const redOvRef = useRef<HTMLDivElement>(null);
  const tcRef = useRef<HTMLDivElement>(null);
  const tcOvRef = useRef<HTMLDivElement>(null);
  const [markers] = useState<Markers>(() => ({ red: redRef, redOv: redOvRef, tc: tcRef, tcOv: tcOvRef }));
  const loop = useFrameLoop();
  const session = useCanvasSession(canvasRef, markers, loop);
  useCanvasSize(session);
  useGestureInput(session);
  useWakers(session);
  useAutomationHook(session);

  return (
    <>
      <canvas ref={canvasRef} className="timeline-canvas" />
      <div ref={tcOvRef} className="playhead tc ov" title="Tovalic" style={{ display: 'none' }} />
      <div ref={tcRef} className="playhead tc" title="Tovalic" style={{ display: 'none' }} />
      <div ref={redOvRef} className="playhead ov" style={{ display: 'none' }} />
      <div ref={redRef} className="playhead" style={{ display: 'none' }} />
    </>
  );
}
