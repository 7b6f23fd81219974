// Shapes of the native side's replies and events, as far as the page reads them. Every field is
// optional: a missing field reads as empty.

export interface Status {
  state?: string;
  progress?: number | null;
  error?: string;
}

export interface Placement {
  here?: boolean;
  start?: number;
  dur?: number;
  offset?: number;
}

export interface SnapSong {
  hash: string;
  name?: string;
  duration?: number;
  local?: boolean;
  bpm?: number | null;
  status?: Status;
  placed?: Placement[];
  pads?: { id?: string; n?: number }[];
}

export interface Settings {
  lang?: string;
  lastSong?: string;
  arm?: boolean;
  when?: string;
  showLanes?: string[];
  listenPads?: boolean;
  [key: string]: unknown;
}

export interface Snapshot {
  settings?: Settings;
  link?: { linked?: boolean; tcVer?: string };
  tc?: Record<string, unknown> | null;
  resolume?: Record<string, unknown> | null;
  midi?: { name?: string; error?: string };
  firing?: boolean;
  fired?: number;
  schedule?: { events?: number };
  songs?: SnapSong[];
  [key: string]: unknown;
}

// A type alias rather than an interface: the "clock" event's object is taken as it comes.
export type Clock = {
  running: boolean;
  pos: number;
  fps: number;
  folder: string | number | null;
  at: number;
  recv: number;
};

export interface PadRule {
  source?: string;
  [key: string]: unknown;
}

export interface Pad {
  id?: string;
  name?: string;
  color?: string;
  enabled?: boolean;
  rule?: PadRule;
  [key: string]: unknown;
}

export interface SongDoc {
  hash?: string;
  name?: string;
  duration?: number;
  bpm?: number | null;
  beatsPerBar?: number;
  downbeatShift?: number;
  pads?: Pad[];
  path?: string;
  file?: string;
  fileSig?: string;
  [key: string]: unknown;
}

export interface Press {
  t: number;
  s?: number;
  manual?: boolean;
  ti?: number;
}

export interface Analysis {
  duration?: number;
  bpm?: number;
  beatsPerBar?: number;
  [key: string]: unknown;
}

export interface SongData {
  doc: SongDoc;
  status?: Status;
  analysis?: Analysis | null;
  presses?: Press[][];
}

/** The reply of `get_doc`: the document and the presses the engine computes from it. */
export interface DocReply {
  doc?: SongDoc;
  presses?: Press[][];
}

/** The reply of `save_song`: the document as stored (with the keys the native side filled). */
export interface SaveReply {
  ok?: boolean;
  doc?: SongDoc;
}

export interface LogEntry {
  ms?: number;
  song?: string;
  pad?: string;
  label?: string;
  color?: string;
  frame?: number;
  tSong?: number;
  lateMs?: number;
  rec?: boolean;
  live?: boolean;
}

/** The reply of `app_info`. */
export interface AppInfo {
  version?: string;
  os?: string;
  dataDir?: string;
  [key: string]: unknown;
}

export interface Confirm {
  title: string;
  text: string;
  ok: string;
  danger?: boolean;
  onOk: () => void | Promise<void>;
}

export interface PressRef {
  pi: number;
  t: number;
}

/** The last message about a pads file (saved, opened, an error, the audio asked for), as the program sends it. */
export type FileMsg = { kind?: unknown; path?: unknown; text?: unknown; name?: unknown; at?: unknown };
