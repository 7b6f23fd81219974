// The synthetic clicks of the preview: one short sound per rule source, and the choice of which presses
// sound in a stretch of song time.
import { isRuleSource, type RuleSource } from '../model/sources';
import type { Pad, Press } from '../model/types';

export interface ClickSound {
  /** Start frequency (Hz). */
  f: number;
  /** End frequency reached by an exponential glide over the duration, when given. */
  f1?: number;
  wave: OscillatorType;
  /** Duration (s). */
  d: number;
  /** Gain. */
  g: number;
}

export const clickSounds: Record<RuleSource, ClickSound> = {
  phrase: { f: 2093, wave: 'sine', d: 0.22, g: 0.3 },
  bar: { f: 1568, wave: 'sine', d: 0.06, g: 0.28 },
  beat: { f: 1319, wave: 'sine', d: 0.035, g: 0.2 },
  section: { f: 1175, wave: 'sine', d: 0.15, g: 0.24 },
  kick: { f: 160, f1: 55, wave: 'sine', d: 0.09, g: 0.55 },
  snareonly: { f: 660, wave: 'triangle', d: 0.05, g: 0.3 },
  clap: { f: 990, wave: 'square', d: 0.03, g: 0.16 },
  snare: { f: 784, wave: 'triangle', d: 0.05, g: 0.28 },
  hat: { f: 4186, wave: 'square', d: 0.015, g: 0.09 },
  accent: { f: 2637, wave: 'square', d: 0.05, g: 0.18 },
  hit: { f: 1760, wave: 'square', d: 0.04, g: 0.16 },
  drop: { f: 880, f1: 220, wave: 'sawtooth', d: 0.35, g: 0.22 },
  offbeat: { f: 1047, wave: 'triangle', d: 0.03, g: 0.2 },
  build: { f: 523, f1: 1047, wave: 'square', d: 0.04, g: 0.12 },
  cut: { f: 300, f1: 60, wave: 'sine', d: 0.25, g: 0.34 },
  break: { f: 392, wave: 'sine', d: 0.3, g: 0.24 },
  fill: { f: 1397, wave: 'triangle', d: 0.035, g: 0.2 },
  bass: { f: 110, wave: 'sine', d: 0.12, g: 0.45 },
  vocal: { f: 587, wave: 'triangle', d: 0.08, g: 0.22 },
  manual: { f: 1500, wave: 'square', d: 0.045, g: 0.28 },
};

/** The sound a press makes: hand presses and unknown sources sound as "manual". */
export function clickKind(source: unknown, manual: boolean): RuleSource {
  if (manual || !isRuleSource(source)) return 'manual';
  return source;
}

/** A sound by name; a name that is no source sounds as "manual". */
const soundOf = (kind: string): ClickSound => (isRuleSource(kind) ? clickSounds[kind] : clickSounds.manual);

/** Peak gain of a click: scaled by strength, 1.4 times louder on the selected pad, never above 0.9. */
export function clickPeak(kind: string, strength: number, selected: boolean): number {
  const g = soundOf(kind).g;
  const s = Number.isFinite(strength) ? Math.min(1, strength) : 1;
  return Math.min(0.9, g * (0.55 + 0.45 * s) * (selected ? 1.4 : 1));
}

export interface PlannedClick {
  pad: number;
  t: number;
  kind: RuleSource;
  peak: number;
}

// The engine gives each pad's presses sorted; a list that is not (an edit in flight) is sorted once.
const sortedLists = new WeakMap<Press[], Press[]>();
function sortedPresses(list: Press[]): Press[] {
  let sorted = sortedLists.get(list);
  if (!sorted) {
    sorted = list.every((p, i) => i === 0 || list[i - 1].t <= p.t) ? list : [...list].sort((a, b) => a.t - b.t);
    sortedLists.set(list, sorted);
  }
  return sorted;
}

/** Index of the first press later than t. */
function firstAfter(list: Press[], t: number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].t > t) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** The clicks of the enabled pads' presses with from < t <= to, pad by pad, each pad's in time order. */
export function planClicks(pads: Pad[], presses: Press[][], selectedPad: number, from: number, to: number): PlannedClick[] {
  const out: PlannedClick[] = [];
  if (!(to > from)) return out;
  pads.forEach((pad, pi) => {
    if (!pad || pad.enabled === false) return;
    const list = Array.isArray(presses[pi]) ? sortedPresses(presses[pi]) : [];
    for (let i = firstAfter(list, from); i < list.length && list[i].t <= to; i++) {
      const p = list[i];
      const kind = clickKind(pad.rule?.source, p.manual === true);
      const s = typeof p.s === 'number' ? p.s : 1;
      out.push({ pad: pi, t: p.t, kind, peak: clickPeak(kind, s, pi === selectedPad) });
    }
  });
  return out;
}

const FLOOR = 0.0001;
const RISE = 0.002;
const TAIL = 0.02;

/** Plays one click at context time `when` into `out`: an oscillator through its own envelope. */
export function playClick(ctx: BaseAudioContext, out: AudioNode, when: number, kind: string, peak: number): OscillatorNode {
  const sound = soundOf(kind);
  const osc = ctx.createOscillator();
  osc.type = sound.wave;
  osc.frequency.setValueAtTime(sound.f, when);
  if (sound.f1) osc.frequency.exponentialRampToValueAtTime(sound.f1, when + sound.d);
  const env = ctx.createGain();
  env.gain.setValueAtTime(FLOOR, when);
  env.gain.exponentialRampToValueAtTime(Math.max(2 * FLOOR, peak), when + RISE);
  env.gain.exponentialRampToValueAtTime(FLOOR, when + sound.d);
  osc.connect(env).connect(out);
  osc.addEventListener('ended', () => env.disconnect());
  osc.start(when);
  osc.stop(when + sound.d + TAIL);
  return osc;
}
