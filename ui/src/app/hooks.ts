import { uiStore, type UiState } from '../state';
import { editDoc, flushSave, saveBusy } from '../save';
import { installPreview, previewTicks, previewTime, startPreview, stopPreview, togglePreview, wantedStems } from '../preview/preview';
import { currentPlay, latencyOf } from '../preview/audio';
import { clickHorizon, type Tick } from '../preview/scheduler';
import { soloGains } from '../preview/stems';

/** What the preview's hook tells about the playing source, on the audio context's clock. */
export interface PreviewClock {
  /** The context time now. */
  now: number;
  /** The context time the source starts at, and the song time it starts from. */
  startAt: number;
  startOffset: number;
  /** Output plus base latency of the context (s). */
  latency: number;
  /** Song time up to which clicks are scheduled. */
  horizon: number;
  /** The context's state ("running" once sound flows). */
  state: string;
}

declare global {
  interface Window {
    __TAMRIX_STORE__?: {
      getState(): UiState;
      setState(patch: Partial<UiState>): void;
      subscribe(listener: (state: UiState, prev: UiState) => void): () => void;
    };
    __TAMRIX_PREVIEW__?: {
      ticks: Tick[];
      heard(): string[];
      clock(): PreviewClock | null;
      gains(): { mix: number | null; stems: Record<string, number> };
      start(at: number): Promise<void>;
      stop(report?: boolean): void;
      toggle(): void;
      time(): number | null;
    };
    __TAMRIX_EDIT__?: { editDoc: typeof editDoc; flushSave: typeof flushSave; busy: typeof saveBusy };
  }
}

/** The page's automation hooks (their shapes are written down in ui/README.md); the preview is plugged in here too. */
export function exposeHooks(): void {
  installPreview();
  window.__TAMRIX_STORE__ = {
    getState: uiStore.getState,
    setState: (patch) => uiStore.setState(patch),
    subscribe: uiStore.subscribe,
  };
  window.__TAMRIX_PREVIEW__ = {
    ticks: previewTicks,
    heard: () => wantedStems(uiStore.getState()),
    clock() {
      const p = currentPlay();
      if (!p) return null;
      return {
        now: p.ctx.currentTime,
        startAt: p.startAt,
        startOffset: p.startOffset,
        latency: latencyOf(p.ctx),
        horizon: clickHorizon(),
        state: p.ctx.state,
      };
    },
    gains: soloGains,
    start: (at) => {
      const hash = uiStore.getState().hash;
      return hash ? startPreview(hash, at) : Promise.resolve();
    },
    stop: (report) => stopPreview(report ?? true),
    toggle: togglePreview,
    time: previewTime,
  };
  window.__TAMRIX_EDIT__ = { editDoc, flushSave, busy: saveBusy };
}
