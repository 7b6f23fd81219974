import { shellBridge } from './bridge';
import { uiStore } from './state';
import { KEYS, readKey, writeKey } from './storage';

// The interface size: the zoom of the whole page, from the window's size (automatic) times the user's factor.

const DESIGN_W = 1480;
const DESIGN_H = 920;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round3 = (v: number) => Math.round(v * 1000) / 1000;

const size = {
  user: 1,
  auto: true,
  zoom: 1,
  startZoom: 1,
  startRatio: 1,
  ratioFollowsZoom: true,
  started: false,
  running: false,
  again: false,
};

/** Zoom for a window of w x h logical pixels. */
export function zoomFor(w: number, h: number, auto: boolean, user: number): number {
  const automatic = clamp(Math.min(w / DESIGN_W, h / DESIGN_H), 0.5, 2.5);
  return round3(clamp((auto ? automatic : 1) * user, 0.3, 4));
}

/** One step of the user's factor: +1 bigger, -1 smaller, 0 back to 1. */
export function stepFactor(user: number, step: number): number {
  if (step === 0) return 1;
  const next = clamp(round3(step > 0 ? user * 1.1 : user / 1.1), 0.6, 1.8);
  return Math.abs(next - 1) < 0.02 ? 1 : next;
}

async function windowSize(): Promise<{ w: number; h: number }> {
  const view = shellBridge()?.view;
  if (view) {
    const [inner, scale] = await Promise.all([view.innerSize(), view.scaleFactor()]);
    const s = scale || 1;
    return { w: inner.width / s, h: inner.height / s };
  }
  return { w: window.innerWidth * size.zoom, h: window.innerHeight * size.zoom };
}

async function applyOnce(): Promise<void> {
  const { w, h } = await windowSize();
  const z = zoomFor(w, h, size.auto, size.user);
  if (Math.abs(z - size.zoom) >= 0.004) {
    const view = shellBridge()?.view;
    if (view) await view.setZoom(z);
    else (document.documentElement.style as CSSStyleDeclaration & { zoom: string }).zoom = String(z);
    size.zoom = z;
    writeKey(KEYS.uiZ, String(z), true);
    setTimeout(() => {
      if (Math.abs(z - size.startZoom) <= 0.05) return;
      const r = window.devicePixelRatio / size.startRatio;
      const follows = Math.abs(r - z / size.startZoom) < Math.abs(r - 1);
      if (follows === size.ratioFollowsZoom) return;
      size.ratioFollowsZoom = follows;
      // The canvases drawn since the zoom took the other pixel ratio: a new size record draws them again.
      uiStore.setState((s) => ({ ui: { ...s.ui, ratio: canvasPixelRatio() } }));
    }, 120);
  }
  const ui = uiStore.getState().ui;
  const next = { scale: size.zoom, user: size.user, auto: size.auto, w: Math.round(w), h: Math.round(h) };
  if (ui.scale !== next.scale || ui.user !== next.user || ui.auto !== next.auto) uiStore.setState({ ui: next });
}

/** Applies the size; a request while one runs makes exactly one more run after it. */
export async function applyUiSize(): Promise<void> {
  if (size.running) {
    size.again = true;
    return;
  }
  size.running = true;
  try {
    await applyOnce();
  } catch (e) {
    console.error('[Tamrix] ui scale', e);
  } finally {
    size.running = false;
    if (size.again) {
      size.again = false;
      void applyUiSize();
    }
  }
}

export function stepUiScale(step: number): void {
  size.user = stepFactor(size.user, step);
  writeKey(KEYS.uiUser, String(size.user));
  void applyUiSize();
}

export function setUiAuto(on: boolean): void {
  size.auto = !!on;
  writeKey(KEYS.uiAuto, on ? '1' : '0');
  void applyUiSize();
}

export function canvasPixelRatio(): number {
  return size.ratioFollowsZoom ? window.devicePixelRatio : window.devicePixelRatio * size.zoom;
}

declare global {
  interface Window {
    __TAMRIX_UI__?: {
      setAuto(on: boolean): void;
      reset(): void;
      get(): { scale: number; user: number; auto: boolean; ratioFollowsZoom: boolean };
    };
  }
}

export function startUiSize(): void {
  if (size.started) {
    void applyUiSize();
    return;
  }
  size.started = true;
  const storedUser = readKey(KEYS.uiUser);
  const user = Number(storedUser);
  size.user = storedUser !== null && Number.isFinite(user) ? clamp(user, 0.6, 1.8) : 1;
  size.auto = readKey(KEYS.uiAuto) !== '0';
  const storedZ = readKey(KEYS.uiZ, true);
  const z = Number(storedZ);
  size.zoom = size.startZoom = storedZ !== null && Number.isFinite(z) && z > 0 ? z : 1;
  size.startRatio = window.devicePixelRatio || 1;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const onResize = () => {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => void applyUiSize(), 40);
  };
  const view = shellBridge()?.view;
  if (view) view.onResize(onResize);
  else window.addEventListener('resize', onResize);
  window.__TAMRIX_UI__ = {
    setAuto: setUiAuto,
    reset() {
      size.user = 1;
      size.auto = true;
      writeKey(KEYS.uiUser, '1');
      writeKey(KEYS.uiAuto, '1');
      void applyUiSize();
    },
    get: () => ({ scale: size.zoom, user: size.user, auto: size.auto, ratioFollowsZoom: size.ratioFollowsZoom }),
  };
  void applyUiSize();
}
