// A song for the pad views: beats every 0.5 s in 4/4 and one kick pad with presses of many strengths.
import { hashOf } from './fixtures.mjs';

export const padHash = hashOf(0x29);

const beats = Array.from({ length: 64 }, (_, k) => ({ t: k * 0.5, n: (k % 4) + 1, bar: Math.floor(k / 4) + 1 }));

export function padSong({ pads, presses } = {}) {
  const kickPresses = Array.from({ length: 16 }, (_, k) => ({ t: k * 0.5, s: 0.3 + (k % 8) * 0.1, manual: false, ti: k }));
  return {
    doc: {
      hash: padHash,
      name: 'Pads song',
      duration: 32,
      beatsPerBar: 4,
      downbeatShift: 0,
      pads: pads ?? [
        {
          id: 'p1',
          name: 'Kick',
          color: '#ff7a1a',
          enabled: true,
          mode: 'trigger',
          rule: { source: 'kick', min: 0.3, max: 1 },
          targets: [],
          swaps: [],
        },
        {
          id: 'p2',
          name: 'Pad 2',
          color: '#3dffa0',
          enabled: true,
          mode: 'trigger',
          flashMs: 0,
          rule: { source: 'accent' },
          targets: [{ id: 'tm', key: 'n:1:37', kind: 'midi', name: '' }],
          swaps: [],
        },
      ],
      path: '/music/pads.wav',
    },
    status: { state: 'ready', progress: 1, error: '' },
    analysis: { duration: 32, bpm: 120, beatsPerBar: 4, beats, vocals: false, hits: [] },
    presses: presses ?? [kickPresses, []],
  };
}

export function presetPads(sources) {
  return sources.map((source, k) => ({
    id: 'x' + k,
    name: 'Layer ' + source,
    color: '#54a0ff',
    enabled: k < 8,
    rule: { source, bars: 4 },
    mode: 'trigger',
    targets: [{ id: 'q', key: 'n:1:1', kind: 'midi' }],
    swaps: [],
  }));
}
