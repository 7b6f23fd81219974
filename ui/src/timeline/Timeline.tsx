import { useLayoutEffect, useRef } from 'react';
import { setLaneHeight } from '../lanes';
import { recorderPlayhead } from '../events';
import { nowMs, uiStore, useUi, type UiState } from '../state';
import { canvasPixelRatio } from '../uiSize';
import { language, onLanguage } from '../texts';
import type { SongData } from '../model/types';
import { movePresses, selectBox, selectPad, selectSection, setSelection, toggleSelected } from '../edit/presses';
import { drawFrame, drawSelectedLane } from './draw';
import { StillLayer } from './still';
import { installTimelineHooks, timelineHooks } from '../gestureHooks';
import { clampView } from '../view';
import { LEFT, overviewX, timeToX, timelineLayout, type TimelineLayout } from './layout';
import { idlePointer, step, type GestureEffect, type PointerContext, type PointerInput, type PointerState } from './gestures';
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

function TimelineCanvas() {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const redRef = useRef<HTMLDivElement>(null);
  const redOvRef = useRef<HTMLDivElement>(null);
  const tcRef = useRef<HTMLDivElement>(null);
  const tcOvRef = useRef<HTMLDivElement>(null);

  // Set up in the commit, so that the resize observer watches the box before the first frame's layout
  // and that frame's paint can hold the canvas's first drawing.
  useLayoutEffect(() => {
    const canvas = canvasRef.current!;
    const box = canvas.parentElement!;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const still = new StillLayer(timelineStats);
    let zoomUntil = 0;
    let W = 10;
    let H = 10;
    let measured = false;
    const measure = () => {
      W = Math.max(10, Math.floor(box.clientWidth));
      H = Math.max(10, Math.floor(box.clientHeight));
      measured = true;
      if (running || disposed) return wake();
      // The first size: the canvas is drawn right away, between the layout and the paint of the frame
      // that first shows the page, so that the page and its timeline appear in one frame.
      running = true;
      tick();
    };
    // The resize observer reports the first size once the page is laid out; measuring here would force
    // a layout of the whole page in the middle of its first draw.
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(box);

    let layout: TimelineLayout | null = null;
    // What the last full frame was drawn from; `dirty` asks for a full frame whatever the rest says.
    const full = { dirty: true, st: null as UiState | null, W: 0, H: 0, pointer: null as PointerState | null, ratio: 0, lang: '' };
    let frameKey = '';
    let frameSong: SongData | null = null;
    let pointer: PointerState = idlePointer;
    const memo = new Map<HTMLElement, string>();
    let raf = 0;
    // The loop asks for a frame only while something on the timeline can change without telling it: the
    // preview or the recorder's clock moving a marker, a gesture, a wheel zoom waiting to rest. At rest it
    // stops (every frame asked for makes the engine render and compose the window once more), and any
    // store change, pointer event, resize or new font wakes it; one more frame follows each wake.
    let running = false;
    let disposed = false;
    let quiet = 0;
    let stretched = false;
    const wake = () => {
      quiet = 0;
      if (disposed || !running || raf) return;
      raf = requestAnimationFrame(tick);
    };
    const moving = () => {
      const st = uiStore.getState();
      return st.preview.playing || st.preview.loading || st.clock.running || pointer.gesture !== null || stretched || !measured;
    };

    const tick = () => {
      raf = 0;
      try {
        const t0 = performance.now();
        frame();
        timelineStats.lastTotalMs = performance.now() - t0;
      } catch (e) {
        // The next frame tries the whole frame again.
        full.dirty = true;
        console.error('[Tamrix] timeline', e);
      }
      // A store change made by the frame itself (the view following the preview) has woken it already.
      if (disposed || raf) return;
      if (moving()) quiet = 0;
      else if (++quiet > 1) return;
      raf = requestAnimationFrame(tick);
    };

    const frame = () => {
      if (!ro || !measured) measure();
      const { gesture, hover, ghost, box: selBox, handle } = pointer;
      const st = uiStore.getState();
      const ratio = canvasPixelRatio() || 1;
      const lang = language();
      const zooming = performance.now() < zoomUntil;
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
        !stretched;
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
      const redMoved = placeMarker(redRef.current, redX, memo, playing !== null ? device : half);
      if (playing === null || redMoved || redX === null)
        placeMarker(redOvRef.current, an ? overviewX(red, dur, W) - 1 : null, memo, playing !== null ? device : half);
      const tcX = an && tcTime !== null && inAxis(tcTime) ? timeToX(tcTime, view, W) : null;
      const tcMoved = placeMarker(tcRef.current, tcX, memo, st.clock.running ? device : half);
      if (!st.clock.running || tcMoved || tcX === null)
        placeMarker(tcOvRef.current, an && tcTime !== null ? overviewX(tcTime, dur, W) : null, memo, st.clock.running ? device : half);
      if (same && view === st.view) return;
      Object.assign(full, { dirty: false, st, W, H, pointer, ratio, lang });

      const L = timelineLayout(W, H, st);
      layout = L;
      const pw = Math.round(W * ratio);
      const ph = Math.round(H * ratio);
      if (canvas.width !== pw || canvas.height !== ph) {
        canvas.width = pw;
        canvas.height = ph;
        frameKey = '';
      }
      const sKey = st.song ? still.update({ L, song: st.song, view, pad: st.pad, ratio, lang, zooming }) : '';
      // A frame drawn with the axis stretched is followed by frames until one is drawn at the new scale.
      stretched = zooming && !!st.song;
      const selSig = st.sel.map((s) => s.pi + ':' + s.t).join(',');
      const fKey = [
        sKey,
        st.pad,
        hover?.x ?? '',
        handle ? handle.pi : '',
        selSig,
        selBox ? JSON.stringify(selBox) : '',
        ghost ? ghost.dt + ':' + ghost.free : '',
      ].join('|');
      if (fKey === frameKey && st.song === frameSong) return;
      const t0 = performance.now();
      frameKey = fKey;
      frameSong = st.song;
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
    };

    const point = (e: PointerEvent | MouseEvent | WheelEvent) => {
      const r = canvas.getBoundingClientRect();
      return { x: e.clientX - r.left, y: e.clientY - r.top };
    };
    const context = (): PointerContext => {
      const state = uiStore.getState();
      return { state, layout: layout ?? timelineLayout(W, H, state), W, mac: isMac() };
    };
    // Feeds one input through the gesture machine and carries out what it asks for, in order.
    const feed = (input: PointerInput, e?: PointerEvent) => {
      const { state, effects } = step(pointer, input, context());
      pointer = state;
      if (state.shape && canvas.style.cursor !== state.shape) canvas.style.cursor = state.shape;
      for (const fx of effects) apply(fx, e);
      return effects.length > 0;
    };
    const apply = (fx: GestureEffect, e?: PointerEvent) => {
      switch (fx.do) {
        case 'capture':
          try {
            if (e) canvas.setPointerCapture(e.pointerId);
          } catch {
            /* a made-up pointer cannot be captured */
          }
          return;
        case 'retarget':
          return timelineHooks.retargetAt(uiStore.getState(), fx.pi, fx.t);
        case 'view':
          return uiStore.setState({ view: fx.view });
        case 'zoom':
          zoomUntil = performance.now() + ZOOM_REST_MS;
          return;
        case 'seek':
          return timelineHooks.previewSeek(fx.t);
        case 'pad':
          return uiStore.setState({ pad: fx.pi });
        case 'laneHeight':
          return setLaneHeight(uiStore.getState().hash, fx.id, fx.h);
        case 'move':
          return void movePresses(fx.items, fx.dt);
        case 'selectBox':
          return void selectBox(uiStore.getState(), fx.from, fx.to, fx.t0, fx.t1, fx.mode);
        case 'toggle':
          return toggleSelected(fx.pi, fx.t);
        case 'select':
          return void setSelection(fx.items, fx.mode);
        case 'selectPad':
          return void selectPad(fx.pi, fx.mode);
        case 'selectSection':
          return void selectSection(fx.pi, fx.t, fx.mode);
      }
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
    const woken = ['pointerdown', 'pointermove', 'pointerup', 'pointercancel', 'pointerleave', 'wheel'];
    for (const name of woken) canvas.addEventListener(name, wake, { passive: true });
    const unsubscribe = uiStore.subscribe(wake);
    const unlanguage = onLanguage(wake);
    window.addEventListener('resize', wake);
    // Text painted before a web font arrived was drawn in a fallback face: the cached parts are painted
    // again with the face that has arrived.
    const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
    const onFonts = () => {
      still.drop();
      full.dirty = true;
      wake();
    };
    fonts?.addEventListener?.('loadingdone', onFonts);
    window.__TAMRIX_TIMELINE__ = {
      stats: timelineStats,
      layout: () => layout,
      repaint: () => {
        still.drop();
        full.dirty = true;
        wake();
      },
      pending: () => still.pending(),
      install: installTimelineHooks,
    };
    // Without a resize observer the first frame measures the box itself.
    if (!ro) {
      running = true;
      wake();
    }
    return () => {
      disposed = true;
      cancelAnimationFrame(raf);
      unsubscribe();
      unlanguage();
      window.removeEventListener('resize', wake);
      for (const name of woken) canvas.removeEventListener(name, wake);
      still.dispose();
      ro?.disconnect();
      for (const [name, fn] of inputs) canvas.removeEventListener(name, fn as EventListener);
      fonts?.removeEventListener?.('loadingdone', onFonts);
    };
  }, []);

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
