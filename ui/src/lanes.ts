import { uiStore, type UiState } from './state';
import { KEYS, readKey, writeKey } from './storage';
import type { Pad } from './model/types';

export const MIN_LOWER_H = 120;

/** The stored height of the lower pane (120 or more), or null. */
export function loadLowerHeight(): number | null {
  const stored = readKey(KEYS.lowerH);
  const v = Number(stored);
  return stored !== null && Number.isFinite(v) && v >= MIN_LOWER_H ? v : null;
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
  /** The wanted lane height in pixels (20 when nothing usable is stored). */
  want: number;
}

type LaneState = Pick<UiState, 'song'> & Partial<Pick<UiState, 'hash' | 'laneH'>>;

/** One lane per enabled pad of the open song, in pad order. */
export function padLanes(state: LaneState): PadLane[] {
  const pads = state.song?.doc?.pads ?? [];
  const heights = laneHeightsOf(state, state.hash ?? null);
  return pads.flatMap((pad, pi) => (pad && pad.enabled !== false ? [{ pi, pad, want: wantOf(heights[pad.id ?? '']) }] : []));
}

export const LANE_H_DEFAULT = 20;
const wantOf = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : LANE_H_DEFAULT);

// Stored lane heights per song hash, read from storage once per hash.
const laneCache = new Map<string, Record<string, number>>();

function readLaneHeights(hash: string): Record<string, number> {
  const cached = laneCache.get(hash);
  if (cached) return cached;
  let map: Record<string, number> = {};
  try {
    const v: unknown = JSON.parse(readKey(KEYS.laneH + hash) ?? '{}');
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      for (const [k, h] of Object.entries(v as Record<string, unknown>)) if (typeof h === 'number' && Number.isFinite(h)) map[k] = h;
    }
  } catch {
    map = {};
  }
  laneCache.set(hash, map);
  return map;
}

/** The stored lane heights of a song (pad id -> pixels): the store's copy, else the page storage. */
export function laneHeightsOf(state: Partial<Pick<UiState, 'laneH'>>, hash: string | null | undefined): Record<string, number> {
  if (!hash) return {};
  return state.laneH?.[hash] ?? readLaneHeights(hash);
}

/** Stores round(clamp(h, 10, 160)) for the pad, or removes it when h is null (back to 20). */
export function setLaneHeight(hash: string | null | undefined, padId: string | null | undefined, h: number | null): void {
  if (!hash || !padId) return;
  const next = { ...laneHeightsOf(uiStore.getState(), hash) };
  if (h === null || !Number.isFinite(h)) delete next[padId];
  else next[padId] = Math.round(Math.min(160, Math.max(10, h)));
  laneCache.set(hash, next);
  writeKey(KEYS.laneH + hash, JSON.stringify(next));
  uiStore.setState((s) => ({ laneH: { ...s.laneH, [hash]: next } }));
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
