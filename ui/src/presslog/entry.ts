import type { LogEntry } from '../model/types';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

/**
 * The firing loop sends no press later than this after it was due; a live entry later than that is a
 * press pressed again at a preview start, whose lateness is the time since its planned press.
 */
export const SEND_LIMIT_MS = 60;

/** True for a live entry of a press pressed again at a preview start (its hold covered the start). */
export const pressedAgain = (e: LogEntry): boolean => e.live === true && num(e.lateMs) > SEND_LIMIT_MS;

/** The lateness of a live press: "+" when on time or late, one decimal, in milliseconds. */
export function lateText(lateMs: unknown): string {
  const v = num(lateMs);
  return `${v >= 0 ? '+' : ''}${v.toFixed(1)}ms`;
}

export function entryTip(e: LogEntry): string {
  return `${e.label ?? ''} · ${num(e.tSong).toFixed(3)} s · frame ${num(e.frame).toFixed(2)}`;
}
