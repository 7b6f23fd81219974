import type { Snapshot } from '../model/types';

/** A recorder cue whose MIDI key is on channel 10 to 16 was recorded from this program. */
export function recordedByUs(midiKey: unknown): boolean {
  const m = /^n:(\d+):/.exec(typeof midiKey === 'string' ? midiKey : '');
  if (!m) return false;
  const ch = Number(m[1]);
  return ch >= 10 && ch <= 16;
}

/** Playing on every Play while the recorder already holds our recorded cues would press twice. */
export function playWarning(snap: Snapshot | null): boolean {
  if (!snap || snap.settings?.when !== 'play' || snap.link?.linked !== true) return false;
  const cues = (snap.tc as { cues?: unknown } | null | undefined)?.cues;
  return Array.isArray(cues) && cues.some((c) => recordedByUs((c as { midiKey?: unknown } | null)?.midiKey));
}
