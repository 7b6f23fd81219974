import { createStore, useField } from './store';
import type { CompSummary, ResStatus } from './model/composition';
import type { ModeNote, PickerRec } from './model/picking';
import type { AppInfo, Clock, Confirm, FileMsg, LogEntry, PressRef, Snapshot, SongData, Status } from './model/types';

export interface View {
  start: number;
  span: number;
  follow: boolean;
}

export interface PreviewState {
  playing: boolean;
  t: number;
  loading: boolean;
  /** The stems heard in place of the mix while it plays, in stem order. */
  heard?: string[];
}

export interface UiState {
  snapshot: Snapshot | null;
  clock: Clock;
  hash: string | null;
  song: SongData | null;
  pad: number;
  view: View;
  log: LogEntry[];
  fired?: number;
  picker: PickerRec | null;
  modeNote?: ModeNote;
  settingsOpen: boolean;
  comp: CompSummary | null;
  resStatus: ResStatus | null;
  info: AppInfo | null;
  preview: PreviewState;
  cursor: number;
  sel: PressRef[];
  solo: string[];
  stems: Record<string, Status>;
  fileMsg: FileMsg | null;
  histN: [number, number];
  keysOpen: boolean;
  ui: { scale: number; user: number; auto: boolean; w?: number; h?: number; ratio?: number };
  laneH: Record<string, Record<string, number>>;
  lowerH: number | null;
  confirm: Confirm | null;
  area: 'song' | 'songs';
  songMsg: { text: string; at: number } | null;
  /** The last refused command: the text key of its note, the native error text and when it came. */
  cmdMsg: { key: string; e: string; at: number } | null;
}

/** The page's log of fired presses keeps this many entries. */
export const LOG_CAP = 200;

export function initialState(): UiState {
  return {
    snapshot: null,
    clock: { running: false, pos: 0, fps: 30, folder: null, at: 0, recv: 0 },
    hash: null,
    song: null,
    pad: 0,
    view: { start: 0, span: 30, follow: true },
    log: [],
    picker: null,
    settingsOpen: false,
    comp: null,
    resStatus: null,
    info: null,
    preview: { playing: false, t: 0, loading: false },
    cursor: 0,
    sel: [],
    solo: [],
    stems: {},
    fileMsg: null,
    histN: [0, 0],
    keysOpen: false,
    ui: { scale: 1, user: 1, auto: true },
    laneH: {},
    lowerH: null,
    confirm: null,
    area: 'song',
    songMsg: null,
    cmdMsg: null,
  };
}

export const uiStore = createStore<UiState>(initialState());

export function useUi<K extends keyof UiState>(key: K): UiState[K] {
  return useField(uiStore, key);
}

/** The page's monotonic clock in milliseconds; `clock.recv` and every position reading use it. */
export function nowMs(): number {
  return performance.now();
}
