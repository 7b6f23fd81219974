// The click scheduler: every 40 ms it schedules, on the audio context's clock, the clicks of the next
// 0.25 s of song. The timer only tops up the queue ahead of the sound, so a late tick costs nothing.
import { uiStore } from '../state';
import { currentPlay, quietStop, sourcePosition } from './audio';
import { planClicks, playClick } from './clicks';

export const PASS_MS = 40;
export const AHEAD = 0.25;
const BEHIND = 0.01;
const TICKS_KEPT = 600;
const MASTER = 0.7;

/** One scheduled click: pad index, song time, the sound, its peak gain and the context time it plays at. */
export interface Tick {
  pad: number;
  t: number;
  kind: string;
  peak: number;
  at: number;
}

/** The last clicks scheduled, oldest first (read by the automation hook). */
export const ticks: Tick[] = [];

let timer: ReturnType<typeof setInterval> | null = null;
let horizon = 0;
let master: { ctx: BaseAudioContext; gain: GainNode } | null = null;
// Clicks scheduled but not yet over: a stop silences them instead of letting the next 0.25 s sound.
const pending = new Set<OscillatorNode>();

function masterGain(ctx: BaseAudioContext): GainNode {
  if (master?.ctx !== ctx) {
    const gain = ctx.createGain();
    gain.gain.value = MASTER;
    gain.connect(ctx.destination);
    master = { ctx, gain };
  }
  return master.gain;
}

/** Song time up to which clicks are scheduled. */
export const clickHorizon = (): number => horizon;

/** One pass: schedules the clicks between what was scheduled already and 0.25 s ahead of the source. */
export function scheduleClicks(): void {
  const play = currentPlay();
  const st = uiStore.getState();
  if (!play || !st.song?.presses) return;
  const now = sourcePosition(play);
  const from = Math.max(horizon, now - BEHIND);
  const to = now + AHEAD;
  horizon = to;
  if (st.snapshot?.settings?.previewClick === false) return;
  const planned = planClicks(st.song.doc?.pads ?? [], st.song.presses, st.pad, from, to);
  if (!planned.length) return;
  const out = masterGain(play.ctx);
  for (const c of planned) {
    const at = play.startAt + (c.t - play.startOffset);
    const osc = playClick(play.ctx, out, at, c.kind, c.peak);
    pending.add(osc);
    osc.addEventListener('ended', () => pending.delete(osc));
    ticks.push({ ...c, at });
  }
  if (ticks.length > TICKS_KEPT) ticks.splice(0, ticks.length - TICKS_KEPT);
}

/** Starts the passes for a source that starts at song time `offset`: one now, then every 40 ms. */
export function startClicks(offset: number): void {
  stopClicks();
  horizon = offset - 0.001;
  ticks.length = 0;
  timer = setInterval(scheduleClicks, PASS_MS);
  scheduleClicks();
}

/** Stops the passes and silences the clicks that were scheduled ahead. */
export function stopClicks(): void {
  if (timer !== null) clearInterval(timer);
  timer = null;
  for (const osc of pending) quietStop(osc);
  pending.clear();
}
