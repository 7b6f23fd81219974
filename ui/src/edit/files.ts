// Pads files (Save, Save as, Open) and opening audio files.
import { api, orNull } from '../api';
import { loadSong, openSong } from '../events';
import { sendSettings } from '../refused';
import { editDoc, flushSave } from '../save';
import { uiStore } from '../state';
import type { SongDoc } from '../model/types';
import { fileSigOf } from './fileSig';
import { clearHistory } from './history';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const baseName = (p: string) => p.split(/[\\/]/).pop() ?? p;
const errText = (e: unknown) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));

/** The save dialog's default name: the song's name without its extension, made safe, with ".tamrix". */
export function defaultPadsName(name: string | null | undefined): string {
  const stem = (name || 'pads')
    .replace(/\.[A-Za-z0-9]{2,4}$/, '')
    .replace(/[\\/:*?"<>|]+/g, ' ')
    .trim();
  return (stem || 'pads') + '.tamrix';
}

export const withTamrixExtension = (path: string): string => (/\.tamrix$/i.test(path) ? path : path + '.tamrix');

/** Binds the open document to a file (never undone). */
function bind(file: string, fileSig: string): void {
  editDoc((doc) => ({ ...doc, file, fileSig }), true, 'meta');
}

/** Save (saveAs false) and Save as: writes the pads file; gives its path, or null. */
export async function savePadsFile(saveAs: boolean): Promise<string | null> {
  const { hash, song } = uiStore.getState();
  if (!hash || !song) return null;
  const doc: SongDoc = song.doc ?? {};
  let path: string | null = !saveAs && doc.file ? doc.file : null;
  if (!path) path = await api.pickSave(defaultPadsName(doc.name));
  if (!path) return null;
  path = withTamrixExtension(path);
  const old = { file: doc.file ?? '', fileSig: doc.fileSig ?? '' };
  bind(path, fileSigOf(doc));
  await flushSave();
  let reply: unknown;
  try {
    reply = await api.exportSong(hash, path);
  } catch (e) {
    reply = { ok: false, error: errText(e) };
  }
  if (!isObj(reply) || reply.ok !== true) {
    if (uiStore.getState().hash === hash) bind(old.file, old.fileSig);
    const text = isObj(reply) && typeof reply.error === 'string' && reply.error ? reply.error : '?';
    uiStore.setState({ fileMsg: { kind: 'err', text, path } });
    return null;
  }
  uiStore.setState({ fileMsg: { kind: 'saved', path, name: baseName(path), at: Date.now() } });
  return path;
}

/** Registers audio files and opens the first that registers; gives its hash or null. */
export async function openPaths(paths: string[]): Promise<string | null> {
  if (!Array.isArray(paths) || paths.length === 0) return null;
  const hash = await firstRegistered(paths);
  if (hash) openSong(hash);
  return hash;
}

async function firstRegistered(paths: string[]): Promise<string | null> {
  const reply = await orNull(api.openFiles(paths));
  if (!Array.isArray(reply)) return null;
  const first = reply.find((r) => isObj(r) && typeof r.hash === 'string' && r.hash);
  return first ? (first.hash as string) : null;
}

/** The audio dialog, then the first chosen file that registers is opened. */
export async function openAudio(): Promise<string | null> {
  return openPaths(await api.pickAudio());
}

/** Opens a pads file into its song (finding or opening the song's audio); gives the song's hash or null. */
export async function openPadsFile(given?: string | null): Promise<string | null> {
  const path = given ?? (await api.pickOpen());
  if (!path) return null;
  const reply = await orNull(api.readTmxFile(path));
  if (!isObj(reply) || reply.ok !== true || !isObj(reply.song)) {
    const text = isObj(reply) && typeof reply.error === 'string' && reply.error ? reply.error : 'not a Tamrix file';
    uiStore.setState({ fileMsg: { kind: 'err', text, path } });
    return null;
  }
  const fileSong = reply.song as SongDoc;
  const listed = uiStore.getState().snapshot?.songs ?? [];
  let hash: string | null = fileSong.hash && listed.some((s) => s && s.hash === fileSong.hash) ? fileSong.hash : null;
  if (!hash && fileSong.path) hash = await firstRegistered([fileSong.path]);
  if (!hash) {
    uiStore.setState({ fileMsg: { kind: 'audio', path, name: fileSong.name ?? '' } });
    const chosen = await api.pickAudio();
    if (chosen.length > 0) hash = await firstRegistered([chosen[0]]);
  }
  if (!hash) return null;
  const imported = await orNull(api.importPads(hash, path));
  if (!isObj(imported) || imported.ok !== true) {
    const text = isObj(imported) && typeof imported.error === 'string' && imported.error ? imported.error : '?';
    uiStore.setState({ fileMsg: { kind: 'err', text, path } });
    return null;
  }
  uiStore.setState({ hash, song: null, pad: 0, cursor: 0, sel: [] });
  void sendSettings({ lastSong: hash }, { note: 'err.lastSong' });
  await loadSong(hash);
  const st = uiStore.getState();
  if (st.hash === hash && st.song) {
    bind(path, fileSigOf(st.song.doc ?? {}));
    clearHistory();
  }
  uiStore.setState({ fileMsg: { kind: 'opened', path, name: baseName(path), at: Date.now() } });
  return hash;
}
