import type { LogEntry } from '../types';

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : Number(v) || 0);

/** The lateness of a live press: "+" when on time or late, one decimal, in milliseconds. */
export function lateText(lateMs: unknown): string {
  const v = num(lateMs);
  return `${v >= 0 ? '+' : ''}${v.toFixed(1)}ms`;
}

export function entryTip(e: LogEntry): string {
  return `${e.label ?? ''} · ${num(e.tSong).toFixed(3)} s · frame ${num(e.frame).toFixed(2)}`;
}
