import { invokeCommand, shellDialog } from './bridge';
import type { AppInfo, DocReply, Press, SaveReply, Snapshot, SongData, Status } from './model/types';

declare global {
  interface Window {
    /** Automation override of the file dialogs: a present member answers in place of the dialog. */
    __TAMRIX_PICK__?: { audio?: string | null; save?: string | null; open?: string | null };
  }
}

type Args = Record<string, unknown>;
const call = <T = unknown>(name: string, args: Args = {}) => invokeCommand<T>(name, args);

const finiteOr = <T>(v: unknown, otherwise: T): number | T => (typeof v === 'number' && Number.isFinite(v) ? v : otherwise);

export const AUDIO_EXTENSIONS = ['wav', 'mp3', 'aif', 'aiff', 'flac', 'm4a', 'aac', 'mp4', 'mov', 'ogg', 'caf'];

function pickOverride(member: 'audio' | 'save' | 'open'): { hit: boolean; value: unknown } {
  const pick = typeof window !== 'undefined' ? window.__TAMRIX_PICK__ : undefined;
  if (pick && typeof pick === 'object' && member in pick) return { hit: true, value: pick[member] };
  return { hit: false, value: undefined };
}

/** One method per native command; argument values are coerced here, once, for every caller. */
export const api = {
  state: () => call<Snapshot>('get_state'),
  song: (hash: string) => call<SongData>('get_song', { hash }),
  doc: (hash: string) => call<DocReply>('get_doc', { hash }),
  presses: (hash: string) => call<Press[][]>('get_presses', { hash }),
  setSettings: (patch: Args) => call('set_settings', { patch }),
  saveSong: (doc: unknown) => call<SaveReply>('save_song', { doc }),
  openFiles: (paths: string[]) => call('open_files', { paths }),
  reanalyze: (hash: string) => call('reanalyze', { hash }),
  removeSong: (hash: string) => call('remove_song', { hash }),
  resRefresh: () => call('resolume_refresh'),
  resComp: () => call('resolume_comp'),
  resWatch: (on: unknown) => call('resolume_watch', { on: !!on }),
  resPrefs: () => call('resolume_prefs'),
  resCheckStart: (all: unknown) => call('res_check_start', { all: !!all }),
  resCheckStatus: () => call('res_check_status'),
  resCheckStop: () => call('res_check_stop'),
  openPath: (path: string) => call('open_path', { path }),
  testTarget: (target: unknown, flashMs?: number | null, pad?: unknown) =>
    call('test_target', { target, flashMs: finiteOr(flashMs, null), pad: pad ?? null }),
  recognizeOsc: (address?: unknown) => call('recognize_osc', { address: address == null ? '' : String(address) }),
  resParams: (node: unknown) => call('resolume_params', { node }),
  midiPorts: () => call('midi_ports'),
  midiLearn: (on: unknown) => call('midi_learn', { on: !!on }),
  midiReach: () => call('midi_reach'),
  previewAudio: (hash: string) => call<ArrayBuffer>('preview_audio', { hash }),
  stemsStatus: (hash: string) => call<Status>('stems_status', { hash }),
  stemsMake: (hash: string) => call<Status>('stems_make', { hash }),
  stemAudio: (hash: string, name: string) => call<ArrayBuffer>('stem_audio', { hash, name }),
  padPreset: (name: string) => call('pad_preset', { name }),
  previewSet: (hash: string, playing: unknown, t: unknown, fire: unknown, from?: unknown) =>
    call('preview_set', { hash, playing: !!playing, t: finiteOr(t, 0), fire: !!fire, from: finiteOr(from, null) }),
  info: () => call<AppInfo>('app_info'),
  exportSong: (hash: string, path: string) => call('export_song', { hash, path }),
  importPads: (hash: string, path: string) => call('import_pads', { hash, path }),
  readTmxFile: (path: string) => call('read_tamrix', { path }),

  /** Audio files to open: always a list (a cancelled dialog gives none). */
  async pickAudio(): Promise<string[]> {
    const o = pickOverride('audio');
    if (o.hit) return typeof o.value === 'string' && o.value ? [o.value] : [];
    const r = await shellDialog('open', {
      multiple: true,
      filters: [{ name: 'Audio / Video', extensions: AUDIO_EXTENSIONS }],
    });
    if (typeof r === 'string') return [r];
    return Array.isArray(r) ? r.filter((p) => typeof p === 'string') : [];
  },

  /** Where to save a pads file, or null when cancelled. */
  async pickSave(defaultPath?: string): Promise<string | null> {
    const o = pickOverride('save');
    if (o.hit) return typeof o.value === 'string' ? o.value : null;
    const r = await shellDialog('save', { defaultPath, filters: [{ name: 'Tamrix', extensions: ['tamrix'] }] });
    return typeof r === 'string' ? r : null;
  },

  /** One pads file to open, or null when cancelled. */
  async pickOpen(): Promise<string | null> {
    const o = pickOverride('open');
    if (o.hit) return typeof o.value === 'string' ? o.value : null;
    const r = await shellDialog('open', {
      multiple: false,
      filters: [{ name: 'Tamrix', extensions: ['tamrix', 'json'] }],
    });
    if (Array.isArray(r)) return typeof r[0] === 'string' ? r[0] : null;
    return typeof r === 'string' ? r : null;
  },
};

/** A command whose failure the caller reads as "no reply". */
export function orNull<T>(p: Promise<T>): Promise<T | null> {
  return p.then(
    (v) => (v === undefined ? null : v),
    () => null,
  );
}
