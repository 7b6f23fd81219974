const two = (n: number) => String(n).padStart(2, '0');

/** HH:MM:SS:FF of a frame count; a missing or zero rate counts as 30 frames a second. */
export function formatTimecode(frames: number, fps: number | null | undefined): string {
  const n = Math.floor(Math.max(0, Number.isFinite(frames) ? frames : 0));
  const rate = Number(fps) || 30;
  const r = Math.max(1, Math.round(rate));
  const s = Math.floor(n / r);
  return `${two(Math.floor(s / 3600))}:${two(Math.floor(s / 60) % 60)}:${two(s % 60)}:${two(n % r)}`;
}
