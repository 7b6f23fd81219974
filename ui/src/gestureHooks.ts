// The places where the keys, the view operations, the timeline and the song head hand a gesture to code
// that lives in a feature above them: the local preview and the per-press targets. Until those views
// install their functions with `installTimelineHooks`, the defaults below do what the page can do without
// them: no preview is ever playing, a seek moves the red bar, and a right click on a press changes nothing.
import { uiStore, type UiState } from './state';

export interface TimelineHooks {
  /** The song time heard right now, or null when no preview plays. */
  previewTime(): number | null;
  /** Stops a playing preview (reporting it to the engine) and moves the red bar to t, inside the song. */
  previewSeek(t: number): void;
  /** Stops the preview; with `report`, tells the engine. */
  stopPreview(report?: boolean): void;
  /** Starts (or restarts) the preview at song time t. */
  startPreview(t: number): void;
  /** Starts the preview at the red bar, or stops a playing one. */
  togglePreview(): void;
  /** The right click on a pad lane at song time t: retargets the press(es) there. */
  retargetAt(state: UiState, padIndex: number, t: number): void;
}

function durationOf(state: UiState): number {
  return Number(state.song?.analysis?.duration) || 0;
}

const defaults: TimelineHooks = {
  previewTime: () => null,
  previewSeek(t) {
    const d = durationOf(uiStore.getState());
    const v = Number.isFinite(t) ? t : 0;
    uiStore.setState({ cursor: Math.max(0, d > 0 ? Math.min(d, v) : v) });
  },
  stopPreview: () => {},
  startPreview(t) {
    defaults.previewSeek(t);
  },
  togglePreview: () => {},
  retargetAt: () => {},
};

export const timelineHooks: TimelineHooks = { ...defaults };

/** Lets the preview and the target views plug their functions in; returns a function that undoes it. */
export function installTimelineHooks(part: Partial<TimelineHooks>): () => void {
  const before = { ...timelineHooks };
  Object.assign(timelineHooks, part);
  return () => {
    Object.assign(timelineHooks, before);
  };
}
