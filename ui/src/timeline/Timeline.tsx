import { useEffect, useRef } from 'react';
import { setLaneHeight } from '../lanes';
import { recorderPlayhead } from '../events';
import { nowMs, uiStore, useUi, type UiState } from '../state';
import { canvasPixelRatio } from '../uiSize';
import { language, onLanguage } from '../texts';
import type { PressRef, SongData } from '../types';
import {
  isSelected,
  movePresses,
  nearestPress,
  selectBox,
  selectPad,
  selectSection,
  setSelection,
  toggleSelected,
  type SelMode,
} from '../edit/presses';
import { snapToSixteenth } from '../edit/grid';
import { drawFrame, drawSelectedLane, type Ghost, type SelBox } from './draw';
import { StillLayer } from './still';
import { installTimelineHooks, timelineHooks } from './hooks';
import {
  LEFT,

  RULER_BOTTOM,
  clampView,
  laneAt,
  laneForBox,
  laneResizeHandleAt,
  overviewTime,
  overviewX,
  panView,
  timeToX,
  timelineLayout,
  xToTime,
  zoneAt,
  zoomView,
  type LaneBox,
  type TimelineLayout,
} from './layout';
import './timeline.css';

type Gesture =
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
      grab: { pi: number; t: number } | null;
      items: PressRef[];
      mode: SelMode;
    };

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

/** Sets a marker's position and visibility, touching the element only when something changed. */
function placeMarker(el: HTMLElement | null, x: number | null, memo: Map<HTMLElement, string>): void {
  if (!el) return;
  const v = x === null ? 'none' : String(half(x));
  if (memo.get(el) === v) return;
  memo.set(el, v);
  if (x === null) el.style.display = 'none';
  else {
    el.style.display = '';
    el.style.transform = `translateX(${half(x)}px)`;
  }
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

  useEffect(() => {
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
      wake();
    };
    // The resize observer reports the first size once the page is laid out; measuring here would force
    // a layout of the whole page in the middle of its first draw.
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(box);

    let layout: TimelineLayout | null = null;
    let frameKey = '';
    let frameSong: SongData | null = null;
    let gesture: Gesture | null = null;
    let hover: { x: number; y: number } | null = null;
    let ghost: Ghost | null = null;
    let selBox: SelBox | null = null;
    let handle: LaneBox | null = null;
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
      return st.preview.playing || st.preview.loading || st.clock.running || gesture !== null || stretched || !measured;
    };

    const tick = () => {
      raf = 0;
      try {
        const t0 = performance.now();
        frame();
        timelineStats.lastTotalMs = performance.now() - t0;
      } catch (e) {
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
      const st = uiStore.getState();
      const L = timelineLayout(W, H, st);
      layout = L;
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
      // Markers: moved by a transform, never painted into the canvas.
      const inAxis = (t: number) => t >= view.start && t <= view.start + view.span;
      placeMarker(redRef.current, an && inAxis(red) ? timeToX(red, view, W) - 1 : null, memo);
      placeMarker(redOvRef.current, an ? overviewX(red, dur, W) - 1 : null, memo);
      placeMarker(tcRef.current, an && tcTime !== null && inAxis(tcTime) ? timeToX(tcTime, view, W) : null, memo);
      placeMarker(tcOvRef.current, an && tcTime !== null ? overviewX(tcTime, dur, W) : null, memo);

      const ratio = canvasPixelRatio() || 1;
      const pw = Math.round(W * ratio);
      const ph = Math.round(H * ratio);
      if (canvas.width !== pw || canvas.height !== ph) {
        canvas.width = pw;
        canvas.height = ph;
        frameKey = '';
      }
      const zooming = performance.now() < zoomUntil;
      const sKey = st.song ? still.update({ L, song: st.song, view, pad: st.pad, ratio, lang: language(), zooming }) : '';
      // A frame drawn with the axis stretched is followed by frames until one is drawn at the new scale.
      stretched = zooming && !!st.song;
      const selSig = st.sel.map((s) => s.pi + ':' + s.t).join(',');
      const fKey = [sKey, st.pad, hover?.x ?? '', handle ? handle.pi : '', selSig, selBox ? JSON.stringify(selBox) : '', ghost ? ghost.dt + ':' + ghost.free : ''].join('|');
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
    const L = () => layout ?? timelineLayout(W, H, uiStore.getState());
    const setView = (v: UiState['view']) => uiStore.setState({ view: clampView(v, durationOf(uiStore.getState())) });
    const seek = (x: number) => {
      const st = uiStore.getState();
      timelineHooks.previewSeek(Math.min(Math.max(0, xToTime(x, st.view, W)), durationOf(st) || Infinity));
    };
    const centreOverview = (x: number) => {
      const st = uiStore.getState();
      const t = overviewTime(x, durationOf(st), W);
      setView({ ...st.view, start: t - st.view.span / 2, follow: false });
    };

    const onDown = (e: PointerEvent) => {
      const st = uiStore.getState();
      if (!st.song?.analysis) return;
      const { x, y } = point(e);
      const lay = L();
      const lane = laneAt(lay, y);
      const macCtrl = isMac() && e.button === 0 && e.ctrlKey;
      if (e.button === 2 || macCtrl) {
        if (lane && x >= LEFT) timelineHooks.retargetAt(st, lane.pi, xToTime(x, st.view, W));
        return;
      }
      if (e.button !== 0) return;
      const capture = () => {
        try {
          canvas.setPointerCapture(e.pointerId);
        } catch {
          /* a made-up pointer cannot be captured */
        }
      };
      const zone = zoneAt(lay, y);
      if (x < LEFT) {
        const h = laneResizeHandleAt(lay, y);
        if (h) {
          const k = h.want > 0 ? h.h / h.want : 1;
          gesture = { kind: 'resize', pi: h.pi, id: String(h.pad.id ?? ''), y0: y, h0: h.h, k: k || 1 };
          handle = h;
          capture();
          return;
        }
      }
      if (zone === 'overview') {
        gesture = { kind: 'overview' };
        centreOverview(x);
        capture();
        return;
      }
      if (x < LEFT && lane) {
        uiStore.setState({ pad: lane.pi });
        return;
      }
      if (zone === 'pad' && lane) {
        const mod = e.metaKey || e.ctrlKey;
        const t = xToTime(x, st.view, W);
        let grab: { pi: number; t: number } | null = null;
        let items: PressRef[] = [];
        if (!e.shiftKey && !mod) {
          const p = nearestPress(st, lane.pi, t);
          if (p) {
            grab = { pi: lane.pi, t: p.t };
            items = isSelected(st.sel, lane.pi, p.t) ? [...st.sel] : [grab];
          }
        }
        gesture = {
          kind: 'press',
          x0: x,
          y0: y,
          t0: t,
          moved: false,
          pi: lane.pi,
          shift: e.shiftKey,
          alt: e.altKey,
          mod,
          grab,
          items,
          mode: e.altKey ? 'sub' : e.shiftKey || mod ? 'add' : 'new',
        };
        capture();
        return;
      }
      if (zone === 'ruler' && x >= LEFT) {
        gesture = { kind: 'ruler' };
        seek(x);
        capture();
        return;
      }
      gesture = { kind: 'scroll', x0: x, start0: st.view.start, moved: false };
      capture();
    };

    const onMove = (e: PointerEvent) => {
      const { x, y } = point(e);
      hover = { x, y };
      const st = uiStore.getState();
      const lay = L();
      if (!gesture) {
        const h = x < LEFT && st.song?.analysis ? laneResizeHandleAt(lay, y) : null;
        handle = h;
        canvas.style.cursor = h ? 'row-resize' : 'crosshair';
        return;
      }
      const g = gesture;
      if (g.kind === 'resize') setLaneHeight(st.hash, g.id, (g.h0 + (y - g.y0)) / g.k);
      else if (g.kind === 'overview') centreOverview(x);
      else if (g.kind === 'ruler') seek(x);
      else if (g.kind === 'scroll') {
        if (Math.abs(x - g.x0) > 3) g.moved = true;
        if (g.moved) setView({ ...st.view, start: g.start0 - ((x - g.x0) / (W - LEFT)) * st.view.span, follow: false });
      } else {
        if (Math.abs(x - g.x0) > 3 || Math.abs(y - g.y0) > 3) g.moved = true;
        if (!g.moved) return;
        if (g.grab) {
          const raw = g.grab.t + (xToTime(x, st.view, W) - g.t0);
          const at = e.altKey ? raw : snapToSixteenth(st.song?.analysis, raw);
          ghost = { items: g.items, dt: at - g.grab.t, at: g.grab.t, free: e.altKey };
        } else selBox = { x0: g.x0, y0: g.y0, x1: x, y1: y, mode: g.mode };
      }
    };

    const end = (e: PointerEvent, cancel: boolean) => {
      const g = gesture;
      gesture = null;
      const dropGhost = ghost;
      const dropBox = selBox;
      ghost = null;
      selBox = null;
      if (g?.kind === 'resize') handle = null;
      if (!g || cancel) return;
      const st = uiStore.getState();
      const { x, y } = point(e);
      if (g.kind === 'scroll') {
        // A click in the left column has no time under it (x < 104 lies before the window).
        if (!g.moved && g.x0 >= LEFT) {
          seek(Math.max(LEFT, x));
          setSelection([], 'new');
        }
        return;
      }
      if (g.kind !== 'press') return;
      if (g.moved && g.grab && dropGhost) {
        if (Math.abs(dropGhost.dt) >= 0.0005) movePresses(dropGhost.items, dropGhost.dt);
        return;
      }
      if (g.moved && dropBox) {
        const lay = L();
        const a = laneForBox(lay, Math.min(dropBox.y0, dropBox.y1));
        const b = laneForBox(lay, Math.max(dropBox.y0, dropBox.y1));
        if (a && b) {
          const t0 = xToTime(Math.min(dropBox.x0, dropBox.x1), st.view, W);
          const t1 = xToTime(Math.max(dropBox.x0, dropBox.x1), st.view, W);
          selectBox(st, Math.min(a.pi, b.pi), Math.max(a.pi, b.pi), t0, t1, dropBox.mode);
        }
        return;
      }
      if (g.moved) return;
      uiStore.setState({ pad: g.pi });
      const p = nearestPress(st, g.pi, g.t0);
      if (p && (g.shift || g.mod)) toggleSelected(g.pi, p.t);
      else if (p) setSelection([{ pi: g.pi, t: p.t }], 'new');
      else {
        setSelection([], 'new');
        seek(x);
      }
      void y;
    };

    const onUp = (e: PointerEvent) => end(e, false);
    const onCancel = (e: PointerEvent) => end(e, true);
    const onLeave = () => {
      if (!gesture) {
        hover = null;
        handle = null;
      }
    };

    const onDouble = (e: MouseEvent) => {
      const st = uiStore.getState();
      if (!st.song?.analysis) return;
      const { x, y } = point(e);
      const lay = L();
      const mode: SelMode = e.shiftKey ? 'add' : 'new';
      if (x < LEFT) {
        const h = laneResizeHandleAt(lay, y);
        if (h) {
          setLaneHeight(st.hash, String(h.pad.id ?? ''), null);
          return;
        }
        const lane = laneAt(lay, y);
        if (lane) {
          uiStore.setState({ pad: lane.pi });
          selectPad(lane.pi, mode);
        }
        return;
      }
      if (y >= RULER_BOTTOM && y < lay.waveTop) selectSection(st.pad, xToTime(x, st.view, W), mode);
    };

    const onWheel = (e: WheelEvent) => {
      const st = uiStore.getState();
      if (!st.song?.analysis) return;
      e.preventDefault();
      const d = durationOf(st);
      const { x } = point(e);
      if (Math.abs(e.deltaX) > Math.abs(e.deltaY) || e.shiftKey) {
        uiStore.setState({ view: panView(st.view, e.shiftKey ? e.deltaY || e.deltaX : e.deltaX, d) });
      } else {
        zoomUntil = performance.now() + ZOOM_REST_MS;
        uiStore.setState({ view: zoomView(st.view, xToTime(x, st.view, W), e.deltaY, d) });
      }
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
      wake();
    };
    fonts?.addEventListener?.('loadingdone', onFonts);
    window.__TAMRIX_TIMELINE__ = {
      stats: timelineStats,
      layout: () => layout,
      repaint: () => {
        still.drop();
        wake();
      },
      pending: () => still.pending(),
      install: installTimelineHooks,
    };
    // The loop starts once the frame that shows the canvas is on screen: the first painting of a song is
    // the heaviest, and the rest of the page need not wait for it.
    let startTimer: ReturnType<typeof setTimeout> | null = null;
    raf = requestAnimationFrame(() => {
      raf = 0;
      startTimer = setTimeout(() => {
        startTimer = null;
        running = true;
        wake();
      }, 0);
    });
    return () => {
      disposed = true;
      cancelAnimationFrame(raf);
      unsubscribe();
      unlanguage();
      window.removeEventListener('resize', wake);
      for (const name of woken) canvas.removeEventListener(name, wake);
      if (startTimer !== null) clearTimeout(startTimer);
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

