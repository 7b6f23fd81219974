// Small rules of the song head's controls, kept apart from the views so they can be checked on their own.
import type { TextVars } from '../texts';
import type { FileMsg, SongDoc } from '../model/types';

/** How long "Saved" stays after a save. */
export const SAVED_SHOWN_MS = 4000;

/** The shown lanes with one switched: taken out, or appended at the end. */
export const toggledLanes = (shown: string[], id: string): string[] => (shown.includes(id) ? shown.filter((x) => x !== id) : [...shown, id]);

const KEEP = new Set<string>(['every2', 'every2b', 'every4']);

/** Whether a selection-menu entry can run with this many selected presses. */
export const selectionEntryEnabled = (id: string, selected: number): boolean => (KEEP.has(id) ? selected >= 2 : id === 'none' ? selected > 0 : true);

/** The span chip's seconds: whole from 100 s on, else one decimal. */
export const spanText = (span: number): string => (span >= 100 ? String(Math.round(span)) : span.toFixed(1));

/**
 * The text of the last file message for the open document, or null: a message about another file is not
 * shown here (unless it is an error or asks for the audio), "Saved" goes after four seconds, and "opened"
 * shows nothing.
 */
export function fileMessage(
  msg: FileMsg | null | undefined,
  doc: SongDoc,
  now: number,
  t: (key: string, vars?: TextVars) => string,
): { text: string; kind: 'ok' | 'err' | 'warn' } | null {
  if (!msg) return null;
  const kind = String(msg.kind ?? '');
  const path = typeof msg.path === 'string' ? msg.path : '';
  if (path && path !== doc.file && kind !== 'err' && kind !== 'audio') return null;
  if (kind === 'saved') return now - (Number(msg.at) || 0) < SAVED_SHOWN_MS ? { text: t('file.saved'), kind: 'ok' } : null;
  if (kind === 'err') return { text: t('file.err', { e: String(msg.text ?? '') }), kind: 'err' };
  if (kind === 'audio') return { text: t('file.findAudio', { name: String(msg.name ?? '') }), kind: 'warn' };
  return null;
}
