import { uiStore, type UiState } from './state';
import { KEYS, readKey, writeKey } from './storage';
import type { Pad } from './types';

export const MIN_LOWER_H = 120;

/** The stored height of the lower pane (120 or more), or null. */
export function loadLowerHeight(): number | null {
  const v = Number(readKey(KEYS.lowerH));
  return readKey(KEYS.lowerH) !== null && Number.isFinite(v) && v >= MIN_LOWER_H ? v : null;
}

/** Stores the lower pane's height (null: back to automatic) and mirrors it in `lowerH`. */
export function setLowerHeight(h: number | null): void {
  if (h === null || !Number.isFinite(h)) {
    writeKey(KEYS.lowerH, null);
    uiStore.setState({ lowerH: null });
    return;
  }
  const v = Math.round(Math.max(MIN_LOWER_H, h));
  writeKey(KEYS.lowerH, String(v));
  uiStore.setState({ lowerH: v });
}

export interface PadLane {
  pi: number;
  pad: Pad;
}

/** One lane per enabled pad of the open song, in pad order. */
export function padLanes(state: Pick<UiState, 'song'>): PadLane[] {
  const pads = state.song?.doc?.pads ?? [];
  return pads.flatMap((pad, pi) => (pad && pad.enabled !== false ? [{ pi, pad }] : []));
}

/** Hit lanes drawn above the pads: the shown lanes of the settings, once the song has its analysis. */
export function shownHitLanes(state: Pick<UiState, 'song' | 'snapshot'>): string[] {
  if (!state.song?.analysis) return [];
  const lanes = state.snapshot?.settings?.showLanes;
  return Array.isArray(lanes) ? lanes.filter((l) => typeof l === 'string') : ['kick', 'snare', 'clap', 'hat'];
}

export function timelineMinHeight(state: Pick<UiState, 'song' | 'snapshot'>): number {
  const hit = shownHitLanes(state).length;
  const pads = padLanes(state).length;
  return 72 + 14 * hit + (hit > 0 || pads > 0 ? 13 : 0) + 24 + 10 * pads;
}
