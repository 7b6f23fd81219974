import { api, orNull } from './api';
import { listenEvent } from './bridge';
import { sendSettings } from './refused';
import { sameJson, saveBusy } from './save';
import { LOG_CAP, nowMs, uiStore, type UiState } from './state';
import { setLanguage } from './texts';
import type { ResStatus } from './model/composition';
import type { Clock, LogEntry, SnapSong, Snapshot, SongData, Status } from './model/types';

type Obj = Record<string, unknown>;
const isObj = <T>(v: T): v is T & Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

const songsOf = (snap: Snapshot | null | undefined): SnapSong[] =>
  snap && Array.isArray(snap.songs) ? snap.songs.filter((s) => isObj(s) && typeof s.hash === 'string') : [];

const statusOf = (p: Obj): Status => ({
  state: p.state as string | undefined,
  progress: p.progress as number | null | undefined,
  error: typeof p.error === 'string' ? p.error : '',
});

/** The show position in frames: extrapolated while the recorder clock runs. */
export function clockPosition(clock: Clock, now: number): number {
  return clock.running ? clock.pos + ((now - clock.recv) / 1000) * clock.fps : clock.pos;
}

/** Song seconds under the recorder's playhead, or null when the open song is not played there. */
export function recorderPlayhead(state: Pick<UiState, 'snapshot' | 'hash' | 'clock'>, now: number): number | null {
  if (!state.snapshot || !state.hash) return null;
  const entry = songsOf(state.snapshot).find((s) => s.hash === state.hash);
  if (!entry) return null;
  const p = clockPosition(state.clock, now);
  const rate = Math.round(state.clock.fps) || 30;
  for (const pl of Array.isArray(entry.placed) ? entry.placed : []) {
    if (!pl || pl.here !== true) continue;
    const start = Number(pl.start) || 0;
    const dur = Number(pl.dur) || 0;
    if (p >= start && p < start + dur) return (Number(pl.offset) || 0) + (p - start) / rate;
  }
  return null;
}

/** The song to open when none is: the last one, else one placed in the playing folder, else the first. */
export function chooseStartSong(snap: Snapshot | null): string | null {
  const songs = songsOf(snap);
  if (songs.length === 0) return null;
  const last = snap?.settings?.lastSong;
  if (last && songs.some((s) => s.hash === last)) return last;
  const here = songs.find((s) => Array.isArray(s.placed) && s.placed.some((p) => p && p.here === true));
  return (here ?? songs[0]).hash;
}

const padCounts = (s: SnapSong): string => (Array.isArray(s.pads) ? s.pads.map((p) => p?.n).join(',') : '');

export function openSong(hash: string | null | undefined): void {
  if (!hash) return;
  const st = uiStore.getState();
  if (st.hash === hash && st.song) return;
  uiStore.setState({ hash, song: null, pad: 0, cursor: 0, sel: [] });
  void loadSong(hash);
  void sendSettings({ lastSong: hash }, { note: 'err.lastSong' });
}

function storeStems(hash: string, reply: Status | null): void {
  if (!isObj(reply)) return;
  uiStore.setState((s) => ({ stems: { ...s.stems, [hash]: reply } }));
}

export async function loadSong(hash: string): Promise<void> {
  const reply = await orNull(api.song(hash));
  if (!isObj(reply) || uiStore.getState().hash !== hash) return;
  const song: SongData = reply;
  const old = uiStore.getState().view;
  const length = Number(song.analysis?.duration) || Number(song.doc?.duration) || 30;
  const s = old.span || 30;
  uiStore.setState({
    song,
    view: { ...old, start: 0, span: Math.min(Math.max(8, s), Math.max(8, length)) },
  });
  const stems = await orNull(api.stemsStatus(hash));
  storeStems(hash, stems);
  if (isObj(stems) && uiStore.getState().solo.length > 0 && stems.state === 'none' && !stems.error) {
    storeStems(hash, await orNull(api.stemsMake(hash)));
  }
}

export async function refreshDoc(): Promise<void> {
  const hash = uiStore.getState().hash;
  if (!hash) return;
  const reply = await orNull(api.doc(hash));
  const st = uiStore.getState();
  if (!isObj(reply) || st.hash !== hash || !st.song) return;
  const doc = !saveBusy() && isObj(reply.doc) && !sameJson(reply.doc, st.song.doc) ? reply.doc : undefined;
  // Lists and a document equal to those shown (the save's own answer came first) change nothing.
  if (!doc && sameJson(reply.presses, st.song.presses)) return;
  const next: SongData = { ...st.song, presses: reply.presses };
  if (doc) next.doc = doc;
  uiStore.setState({ song: next });
}

export function onState(payload: unknown): void {
  if (!isObj(payload)) return;
  const snap = payload as Snapshot;
  const prev = uiStore.getState().snapshot;
  uiStore.setState({ snapshot: snap });
  if (isObj(snap.settings) && (!prev || prev.settings?.lang !== snap.settings.lang)) setLanguage(snap.settings.lang);
  const { hash, song } = uiStore.getState();
  if (!hash) {
    openSong(chooseStartSong(snap));
    return;
  }
  const now = songsOf(snap).find((s) => s.hash === hash);
  const before = songsOf(prev).find((s) => s.hash === hash);
  if (now?.status?.state === 'ready' && (!before || before.status?.state !== 'ready' || !song || !song.analysis)) {
    void loadSong(hash);
  }
  if (now && before && padCounts(now) !== padCounts(before)) void refreshDoc();
}

export function onClock(payload: unknown): void {
  if (!isObj(payload)) return;
  uiStore.setState({ clock: { ...(payload as Clock), recv: nowMs() } });
}

export function onFired(payload: unknown): void {
  if (!Array.isArray(payload) || payload.length === 0) return;
  uiStore.setState((s) => ({
    log: [...(payload as LogEntry[])].reverse().concat(s.log).slice(0, LOG_CAP),
    fired: Math.max(s.fired ?? 0, Number(s.snapshot?.fired) || 0) + payload.length,
  }));
}

export function onSongStatus(payload: unknown): void {
  if (!isObj(payload)) return;
  const { hash, song } = uiStore.getState();
  if (!hash || payload.hash !== hash || !song) return;
  uiStore.setState({ song: { ...song, status: statusOf(payload) } });
}

export function onStems(payload: unknown): void {
  if (!isObj(payload) || typeof payload.hash !== 'string' || !payload.hash) return;
  const hash = payload.hash;
  uiStore.setState((s) => ({ stems: { ...s.stems, [hash]: statusOf(payload) } }));
}

export async function onAnalysis(payload: unknown): Promise<void> {
  if (!isObj(payload)) return;
  const hash = uiStore.getState().hash;
  if (!hash || payload.hash !== hash) return;
  const reply = await orNull(api.song(hash));
  const st = uiStore.getState();
  if (!isObj(reply) || st.hash !== hash || !st.song) return;
  const r: SongData = reply;
  const next: SongData = {
    ...st.song,
    analysis: r.analysis ?? st.song.analysis,
    presses: r.presses ?? st.song.presses,
  };
  if (!saveBusy() && isObj(r.doc)) next.doc = r.doc;
  uiStore.setState({ song: next });
}

/** The native events the page follows. */
type EventName = 'tmx-state' | 'clock' | 'fired' | 'song-status' | 'resolume' | 'stems' | 'analysis';

// Every payload comes unchecked from the native side; each handler checks what it reads. The
// "resolume" payload (the last read of Resolume's web API) is kept as it comes.
const handlers: Record<EventName, (p: unknown) => void> = {
  'tmx-state': onState,
  clock: onClock,
  fired: onFired,
  'song-status': onSongStatus,
  resolume: (p) => uiStore.setState({ resStatus: p as ResStatus | null }),
  stems: onStems,
  analysis: (p) => void onAnalysis(p),
};

let started = false;

/** Once per page: listen to the native events, then ask for the state and the application's info. */
export async function startEvents(): Promise<void> {
  if (started) return;
  started = true;
  for (const [name, fn] of Object.entries(handlers)) {
    listenEvent(name, (p) => {
      try {
        fn(p);
      } catch (e) {
        console.error('[Tamrix] event', name, e);
      }
    });
  }
  const snap = await orNull(api.state());
  if (isObj(snap)) {
    uiStore.setState({ snapshot: snap });
    setLanguage(snap.settings?.lang);
    if (!uiStore.getState().hash) openSong(chooseStartSong(snap));
  }
  const info = await orNull(api.info());
  if (isObj(info)) uiStore.setState({ info });
}
