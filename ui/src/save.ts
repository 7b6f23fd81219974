import { api, orNull } from './api';
import { uiStore } from './state';
import type { Press, SongData, SongDoc } from './model/types';

// The save queue of the songs' documents: one `save_song` under way at most; every change during it
// leads to exactly one more save after it, with the newest document. Each change's document is taken
// for its song when the change is queued, so a song closed or switched away from while its save waits
// is still saved.
const queue = {
  /** Cancels the wait before the next save, while one is set. */
  cancel: null as (() => void) | null,
  pending: false,
  saving: false,
  again: false,
  /** The newest unsent document of each song, in the order the songs were first changed. */
  waiting: new Map<string, SongDoc>(),
};

/** True while a change waits to be saved or a save runs: replies must not replace the document then. */
export function saveBusy(): boolean {
  return queue.pending || queue.saving || queue.waiting.size > 0;
}

const TYPING_DELAY_MS = 180;

export type EditKind = 'type' | 'act' | 'merge' | 'meta';
type EditRecorder = (before: SongDoc, kind: EditKind, beforePresses: Press[][] | undefined) => void;
/** A change of the press lists that an edit of the rule is expected to make. */
export type PressChange = (lists: Press[][]) => Press[][];
const recorders = new Set<EditRecorder>();

/** Lets a history see every edit with the document before it. */
export function onEdit(recorder: EditRecorder): () => void {
  recorders.add(recorder);
  return () => {
    recorders.delete(recorder);
  };
}

/**
 * Applies `change` to a copy of the open document and queues it: at once for an action, else 180 ms on.
 * A hand edit of presses also gives `presses`, the change of the press lists it stands for: the timeline
 * shows it at once, and the engine's own lists replace it when the save has been answered.
 */
export function editDoc(
  change: (doc: SongDoc) => SongDoc | null | undefined | void,
  isAction = false,
  kind: EditKind = isAction ? 'act' : 'type',
  presses?: PressChange,
): void {
  const { song } = uiStore.getState();
  if (!song) return;
  const before = song.doc ?? {};
  const next = change(JSON.parse(JSON.stringify(before)) as SongDoc);
  if (!next) return;
  for (const r of [...recorders]) r(before, kind, song.presses);
  const patch: SongData = { ...song, doc: next };
  if (presses && Array.isArray(song.presses)) patch.presses = presses(song.presses.map((l) => (Array.isArray(l) ? [...l] : [])));
  uiStore.setState({ song: patch });
  queueSave(isAction ? 0 : TYPING_DELAY_MS);
}

/** How long an action's save waits at most for the frames that show it (a hidden page draws none). */
const FRAMES_WAIT_MS = 100;

/**
 * Calls `run` once the frame that shows an action and the one after it have begun: the save's reply
 * and the engine's answers to it (each a re-render of the views of the song) then land after those
 * frames instead of holding them back. Gives the cancel.
 */
function afterFrames(run: () => void): () => void {
  let frame = 0;
  let done = false;
  const go = () => {
    if (done) return;
    done = true;
    cancel();
    run();
  };
  const fallback = setTimeout(go, FRAMES_WAIT_MS);
  const cancel = () => {
    done = true;
    clearTimeout(fallback);
    if (frame) cancelAnimationFrame(frame);
  };
  if (typeof requestAnimationFrame === 'function') {
    frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => {
        frame = 0;
        setTimeout(go, 0);
      });
    });
  }
  return cancel;
}

/** Queues a save of the open document: `delayMs` on, or for an action (0) after the frames that show it. */
export function queueSave(delayMs: number): void {
  const { hash, song } = uiStore.getState();
  if (hash && song) queue.waiting.set(hash, song.doc);
  queue.pending = true;
  queue.cancel?.();
  const run = () => {
    queue.cancel = null;
    void runSave();
  };
  if (delayMs > 0) {
    const timer = setTimeout(run, delayMs);
    queue.cancel = () => clearTimeout(timer);
  } else queue.cancel = afterFrames(run);
}

/**
 * Whether two JSON values are equal, whatever the order of their objects' keys: a reply that only says
 * again what the page shows is not put into the store, so the views of the song are not rendered again.
 */
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const y = b as unknown[];
    return a.length === y.length && a.every((v, i) => sameJson(v, y[i]));
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = Object.keys(x).filter((k) => x[k] !== undefined);
  if (keys.length !== Object.keys(y).filter((k) => y[k] !== undefined).length) return false;
  return keys.every((k) => Object.prototype.hasOwnProperty.call(y, k) && sameJson(x[k], y[k]));
}

function takeKeys(local: SongDoc, stored: SongDoc): SongDoc {
  const pads = (local.pads ?? []).map((pad, i) => {
    const sp = stored.pads?.[i];
    if (!sp || sp.id !== pad.id) return pad;
    const lt = (pad.targets as Record<string, unknown>[] | undefined) ?? [];
    const st = (sp.targets as Record<string, unknown>[] | undefined) ?? [];
    if (lt.length === 0 && st.length > 0) return { ...pad, targets: st };
    return {
      ...pad,
      targets: lt.map((t, j) => (st[j] && st[j].id === t.id ? { ...t, key: st[j].key } : t)),
    };
  });
  return { ...local, pads };
}

export async function runSave(): Promise<void> {
  queue.pending = false;
  if (queue.saving) {
    queue.again = true;
    return;
  }
  const first = queue.waiting.entries().next();
  if (first.done) return;
  const [hash, sent] = first.value;
  queue.waiting.delete(hash);
  queue.saving = true;
  try {
    const reply = await orNull(api.saveSong(sent));
    if (reply?.ok && uiStore.getState().hash === hash) {
      const now = uiStore.getState().song;
      if (!queue.again && now && reply.doc) {
        const doc = takeKeys(now.doc, reply.doc);
        if (!sameJson(doc, now.doc)) uiStore.setState({ song: { ...now, doc } });
      }
      const presses = await orNull(api.presses(hash));
      const cur = uiStore.getState().song;
      // Lists computed for an older document would take back the newer edits shown meanwhile: the save
      // that follows brings the lists of the newest one.
      if (presses && cur && uiStore.getState().hash === hash && !queue.again && !queue.pending && !sameJson(presses, cur.presses))
        uiStore.setState({ song: { ...cur, presses } });
    }
  } finally {
    queue.saving = false;
    // Changes made meanwhile go out next; other songs' documents still waiting follow one after
    // another, unless a wait already set will send them (a typed change keeps its delay).
    if (queue.again || (queue.waiting.size > 0 && !queue.pending)) {
      queue.again = false;
      void runSave();
    }
  }
}

/** Sends a pending change now and waits (at most 2 s) for the running save to end. */
export async function flushSave(): Promise<void> {
  queue.cancel?.();
  queue.cancel = null;
  if (queue.pending || queue.waiting.size > 0) await runSave();
  for (let i = 0; i < 100 && queue.saving; i++) await new Promise((r) => setTimeout(r, 20));
}
