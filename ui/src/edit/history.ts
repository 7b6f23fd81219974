// Undo and redo of the open song's document: whole earlier documents, at most 300, bound to one song.
// Typing within 1.2 s of the last typed change joins its step; "merge" joins the last step; "meta"
// (the file binding) is never undone.
import { onEdit, queueSave, type EditKind } from '../save';
import { uiStore } from '../state';
import type { Press, SongDoc } from '../model/types';

/** One undo step: a whole document, and the press lists shown with it (for an at-once redraw). */
interface Step {
  doc: SongDoc;
  presses: Press[][] | undefined;
}

export const HISTORY_CAP = 300;
export const TYPING_JOIN_MS = 1200;

const history = {
  hash: null as string | null,
  past: [] as Step[],
  future: [] as Step[],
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
export function recordStep(before: SongDoc, kind: EditKind, beforePresses?: Press[][]): void {
  bindToOpenSong();
  if (kind === 'meta') return;
  const t = now();
  const joins =
    (kind === 'merge' && history.past.length > 0) || (kind === 'type' && history.lastKind === 'type' && t - history.lastAt < TYPING_JOIN_MS);
  if (joins) {
    history.lastAt = t;
    return;
  }
  history.past.push({ doc: before, presses: beforePresses });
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

function restore(to: Step): void {
  const { song } = uiStore.getState();
  if (!song) return;
  const copy = JSON.parse(JSON.stringify(to.doc)) as SongDoc;
  copy.file = song.doc?.file;
  copy.fileSig = song.doc?.fileSig;
  // The lists shown with that document, until the engine's lists for it arrive after the save.
  const presses = Array.isArray(to.presses) ? to.presses : song.presses;
  uiStore.setState({ song: { ...song, doc: copy, presses }, sel: [] });
  publish();
  queueSave(0);
}

function step(from: Step[], to: Step[]): boolean {
  const { hash, song } = uiStore.getState();
  if (!hash || !song || history.hash !== hash || from.length === 0) return false;
  to.push({ doc: song.doc, presses: song.presses });
  const back = from.pop()!;
  history.lastKind = null;
  restore(back);
  return true;
}

export const undo = (): boolean => step(history.past, history.future);
export const redo = (): boolean => step(history.future, history.past);

let stop: (() => void) | null = null;

/** Starts recording every edit of `editDoc` (once per page). */
export function startHistory(): void {
  if (!stop) stop = onEdit(recordStep);
}
