// The songs column's data and actions: the order of the list, its groups, and the removal of a song.
import { api } from '../api';
import { askConfirm } from '../confirm';
import { uiStore, type UiState } from '../state';
import { timelineHooks } from '../gestureHooks';
import type { SnapSong, Snapshot } from '../model/types';
import type { translate } from '../texts';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);

const listed = (snap: Snapshot | null | undefined): SnapSong[] =>
  snap && Array.isArray(snap.songs) ? snap.songs.filter((s) => isObj(s) && typeof s.hash === 'string') : [];

export const isPlaced = (s: SnapSong): boolean => Array.isArray(s.placed) && s.placed.length > 0;

/** True for a song of the recorder's group: the recorder's music, or any song it has placed. */
export const inRecorderGroup = (s: SnapSong): boolean => s.local === false || isPlaced(s);

/** The recorder's group first, then the local songs without placements; each in the snapshot's order. */
export function songsInListOrder(state: Pick<UiState, 'snapshot'>): SnapSong[] {
  const songs = listed(state.snapshot);
  return [...songs.filter(inRecorderGroup), ...songs.filter((s) => !inRecorderGroup(s))];
}

export interface FetchingItem {
  clip: unknown;
  name: string;
}

/** The recorder's music items whose audio is still being fetched (an audio id and no hash yet). */
export function fetchingItems(state: Pick<UiState, 'snapshot'>): FetchingItem[] {
  const tc = state.snapshot?.tc;
  const items = isObj(tc) && Array.isArray(tc.songs) ? tc.songs : [];
  return items
    .filter((i): i is Obj => isObj(i) && i.audio !== null && i.audio !== undefined && i.audio !== '' && !i.hash)
    .map((i) => ({ clip: i.clip, name: typeof i.name === 'string' ? i.name : '' }));
}

/** Whole minutes and two-digit seconds, both truncated (225.7 gives 3:45); "–:––" for nothing. */
export function formatDuration(seconds: number | null | undefined): string {
  const v = Number(seconds);
  if (!Number.isFinite(v) || v <= 0) return '–:––';
  const whole = Math.floor(v);
  return Math.floor(whole / 60) + ':' + String(whole % 60).padStart(2, '0');
}

export const pressTotal = (s: SnapSong): number => (Array.isArray(s.pads) ? s.pads.reduce((a, p) => a + (Number(p?.n) || 0), 0) : 0);

export const displayName = (s: SnapSong): string => (s.name ? s.name : s.hash);

// The column brings a song's row into sight when asked (it holds only the rows near what shows).
let revealer: ((hash: string) => void) | null = null;

/** Sets what brings a row into sight; gives what unsets it. */
export function onRevealSong(reveal: (hash: string) => void): () => void {
  revealer = reveal;
  return () => {
    if (revealer === reveal) revealer = null;
  };
}

/** Brings the song's row of the songs column into sight. */
export const revealSong = (hash: string): void => revealer?.(hash);

/** How long a songs-list message stays. */
export const SONG_MSG_MS = 6000;

const placedMessage = (t: typeof translate) => uiStore.setState({ songMsg: { text: t('songs.removedPlaced'), at: Date.now() } });

/** The removal the user asks for: a placed song only explains why it stays; any other asks first. */
export function askRemoveSong(hash: string, t: typeof translate): void {
  const song = songsInListOrder(uiStore.getState()).find((s) => s.hash === hash);
  if (!song) return;
  if (isPlaced(song)) {
    placedMessage(t);
    return;
  }
  askConfirm({
    title: t('songs.removeTitle'),
    text: t('songs.removeText', { name: displayName(song) }),
    ok: t('songs.removeOk'),
    danger: true,
    onOk: async () => {
      await removeSongNow(hash, t);
    },
  });
}

/** Removes the song from the engine's list; true on success. */
export async function removeSongNow(hash: string, t: typeof translate): Promise<boolean> {
  const before = uiStore.getState();
  if (before.hash === hash && before.preview.playing) timelineHooks.stopPreview(true);
  let reply: unknown;
  try {
    reply = await api.removeSong(hash);
  } catch (e) {
    reply = { ok: false, error: String(e) };
  }
  if (!isObj(reply) || reply.ok !== true) {
    if (isObj(reply) && reply.error === 'placed') placedMessage(t);
    return false;
  }
  if (uiStore.getState().hash === hash) uiStore.setState({ hash: null, song: null, sel: [], cursor: 0 });
  try {
    const snap = await api.state();
    if (isObj(snap)) uiStore.setState({ snapshot: snap });
  } catch {
    /* the next snapshot event brings the list up to date */
  }
  return true;
}
