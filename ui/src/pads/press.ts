// The test press of a pad's targets (from the pad editor and the press panel) and the texts of the press panel's rows.
import { api, orNull } from '../api';
import type { SongData } from '../model/types';
import type { PadRec, Target } from '../model/target';
import type { PressTargetRow } from '../targets/spread';
import { argsText, pressText } from '../pickers/args';

const DEFAULT_TEMPO = 120;
const DEFAULT_HOLD_MS = 120;
const SHORTEST_BEAT_HOLD_MS = 20;

const positive = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : null);

/** How long a test press holds: the pad's beats at the song's tempo, else its milliseconds. */
export function testHoldMs(pad: PadRec | null | undefined, song: Pick<SongData, 'doc' | 'analysis'> | null | undefined): number {
  const beats = positive(pad?.holdBeats);
  if (beats !== null) {
    const tempo = positive(song?.doc?.bpm) ?? positive(song?.analysis?.bpm) ?? DEFAULT_TEMPO;
    return Math.max(SHORTEST_BEAT_HOLD_MS, Math.round((beats * 60000) / tempo));
  }
  // The native side takes whole milliseconds.
  return Math.round(positive(pad?.flashMs) ?? DEFAULT_HOLD_MS);
}

/** Presses one target once, now, as its pad would; the number of OSC messages sent (0 on failure). */
export async function testPress(target: Target, pad: PadRec, song: Pick<SongData, 'doc' | 'analysis'> | null | undefined): Promise<number> {
  const reply = (await orNull(api.testTarget(target, testHoldMs(pad, song), pad))) as { sent?: unknown } | null;
  const sent = Number(reply?.sent);
  return Number.isFinite(sent) ? sent : 0;
}

/** Tests every target of the first row that has any, side by side; the sum of the messages sent, or null. */
export async function testFirstRow(rows: PressTargetRow[], song: Pick<SongData, 'doc' | 'analysis'> | null | undefined): Promise<number | null> {
  const row = rows.find((r) => r.targets.length > 0);
  if (!row) return null;
  const counts = await Promise.all(row.targets.map((x) => testPress(x, row.pad, song)));
  return counts.reduce((a, b) => a + b, 0);
}

export interface CueRef {
  id?: string;
  address?: string;
}

/** What pressing a target sends, as one line: its messages, the cue's address, or its address and values. */
export function sendsText(x: Target, cues: CueRef[]): string {
  if (Array.isArray(x.msgs) && x.msgs.length > 0)
    return x.msgs.map((m) => String(m.address ?? '') + ' ' + argsText(m.args as Target['args'])).join('  ·  ');
  if (x.kind === 'tc') {
    const cue = cues.find((c) => String(c.id) === String(x.cueId));
    return cue ? cue.address || '—' : '';
  }
  if (x.address) return x.address + ' ' + pressText(x.args, x.upArgs);
  return '';
}
