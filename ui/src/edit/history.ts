// Undo and redo of the open song's document: whole earlier documents, at most 300, bound to one song.
// Typing within 1.2 s of the last typed change joins its step; "merge" joins the last step; "meta"
// (the file binding) is never undone.
import { onEdit, queueSave, type EditKind } from '../save';
import { uiStore } from '../state';
import type { SongDoc } from '../types';

export const HISTORY_CAP = 300;
export const TYPING_JOIN_MS = 1200;

const history = {
  hash: null as string | null,
  past: [] as SongDoc[],
  future: [] as SongDoc[],
  lastAt: 0,
  lastKind: null as EditKind | null,
};

const now = () => Date.now();
const publish = () => uiStore.setState({ histN: [history.past.length, history.future.length] });

function bindToOpenSong(): void {
  const hash = uiStore.getState().hash;
  if (history.hash === hash) return;
  history.hash = hash;
  history.past = [];
  history.future = [];
  history.lastKind = null;
}

/** Records the document before an edit as one undo step (or joins the last step). */
export function recordStep(before: SongDoc, kind: EditKind): void {
  bindToOpenSong();
  if (kind === 'meta') return;
  const t = now();
  const joins =
    (kind === 'merge' && history.past.length > 0) ||
    (kind === 'type' && history.lastKind === 'type' && t - history.lastAt < TYPING_JOIN_MS);
  if (joins) {
    history.lastAt = t;
    return;
  }
  history.past.push(before);
  if (history.past.length > HISTORY_CAP) history.past.shift();
  history.future = [];
  history.lastAt = t;
  history.lastKind = kind;
  publish();
}

export function clearHistory(): void {
  history.hash = uiStore.getState().hash;
  history.past = [];
  history.future = [];
  history.lastKind = null;
  publish();
}

function restore(doc: SongDoc): void {
  const { song } = uiStore.getState();
  if (!song) return;
  const copy = JSON.parse(JSON.stringify(doc)) as SongDoc;
  copy.file = song.doc?.file;
  copy.fileSig = song.doc?.fileSig;
  uiStore.setState({ song: { ...song, doc: copy }, sel: [] });
  publish();
  queueSave(0);
}

function step(from: SongDoc[], to: SongDoc[]): boolean {
  const { hash, song } = uiStore.getState();
  if (!hash || !song || history.hash !== hash || from.length === 0) return false;
  to.push(song.doc);
  const doc = from.pop()!;
  history.lastKind = null;
  restore(doc);
  return true;
}

export const undo = (): boolean => step(history.past, history.future);
export const redo = (): boolean => step(history.future, history.past);

let stop: (() => void) | null = null;

/** Starts recording every edit of `editDoc` (once per page). */
export function startHistory(): void {
  if (!stop) stop = onEdit(recordStep);
}
