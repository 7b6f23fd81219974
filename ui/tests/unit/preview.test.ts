import { describe, expect, it } from 'vitest';
import { clickKind, clickPeak, planClicks } from '../../src/preview/clicks';
import { samplesOf } from '../../src/preview/audio';
import { startOffsetFor } from '../../src/preview/preview';
import type { Pad, Press } from '../../src/model/types';

const pad = (source: string, enabled = true): Pad => ({ enabled, rule: { source } });
const p = (t: number, s?: number, manual = false): Press => ({ t, s, manual });

describe('click planning', () => {
  it('takes the presses after the window start up to and including its end, pad by pad', () => {
    const pads = [pad('kick'), pad('snare'), pad('hat', false)];
    const presses = [[p(1), p(1.5), p(2)], [p(1.5), p(2.5)], [p(1.5)]];
    const got = planClicks(pads, presses, -1, 1, 2).map((c) => [c.pad, c.t]);
    expect(got).toEqual([
      [0, 1.5],
      [0, 2],
      [1, 1.5],
    ]);
  });

  it('reads lists that came unsorted, and an empty or reversed window gives nothing', () => {
    const list = [p(3), p(1), p(2)];
    expect(planClicks([pad('beat')], [list], 0, 0, 10).map((c) => c.t)).toEqual([1, 2, 3]);
    expect(planClicks([pad('beat')], [list], 0, 2, 2)).toEqual([]);
    expect(planClicks([pad('beat')], [list], 0, 3, 1)).toEqual([]);
    expect(planClicks([pad('beat'), pad('bar')], [list], 0, 0, 10).filter((c) => c.pad === 1)).toEqual([]);
  });

  it.each([
    // source, hand press, sound
    ['kick', false, 'kick'],
    ['kick', true, 'manual'],
    ['manual', false, 'manual'],
    ['manual', true, 'manual'],
    ['no-such-source', false, 'manual'],
    ['toString', false, 'manual'],
    ['drop', false, 'drop'],
  ])('a %s press (hand: %s) sounds as %s', (source, manual, kind) => {
    expect(clickKind(source, manual)).toBe(kind);
    expect(planClicks([pad(source)], [[p(1, 1, manual)]], 0, 0, 2)[0].kind).toBe(kind);
  });

  it.each([
    // sound, strength, selected, peak
    ['kick', 1, false, 0.55],
    ['kick', 1, true, 0.77],
    ['kick', 0, false, 0.55 * 0.55],
    ['kick', 3, false, 0.55],
    ['bass', 1, true, 0.63],
    ['hat', 0.5, true, 0.09 * 0.775 * 1.4],
    ['manual', 1, true, 0.28 * 1.4],
  ])('%s at strength %s (selected: %s) peaks at %s', (kind, s, selected, peak) => {
    expect(clickPeak(kind, s, selected)).toBeCloseTo(peak, 12);
  });

  it('counts a press without strength as full; two pads on one time give two clicks, the selected one louder', () => {
    const [c] = planClicks([pad('kick')], [[p(1)]], 0, 0, 2);
    expect(c.peak).toBeCloseTo(0.77, 12);
    const two = planClicks([pad('kick'), pad('snare')], [[p(1)], [p(1)]], 1, 0, 2);
    expect(two.map((x) => [x.pad, x.kind])).toEqual([
      [0, 'kick'],
      [1, 'snare'],
    ]);
    expect(two[1].peak).toBeCloseTo(0.28 * 1.4, 12);
  });
});

function bytes(rate: number, count: number, samples: number[]): number[] {
  const b = new Uint8Array(8 + 2 * samples.length);
  const v = new DataView(b.buffer);
  v.setUint32(0, rate, true);
  v.setUint32(4, count, true);
  samples.forEach((s, i) => v.setInt16(8 + 2 * i, s, true));
  return Array.from(b);
}

describe('sample bytes', () => {
  it('reads an array of byte values and a byte buffer alike', () => {
    const arr = bytes(22050, 3, [0, 16384, -32768]);
    for (const reply of [arr, new Uint8Array(arr).buffer, new Uint8Array(arr)]) {
      const s = samplesOf(reply);
      expect(s.rate).toBe(22050);
      expect(Array.from(s.data)).toEqual([0, 0.5, -1]);
    }
  });

  it('cuts a count larger than the bytes, and makes at least one frame', () => {
    expect(samplesOf(bytes(8000, 10, [100, 200])).data.length).toBe(2);
    expect(Array.from(samplesOf(bytes(8000, 0, [])).data)).toEqual([0]);
    // An odd trailing byte is not half a sample.
    expect(samplesOf([...bytes(8000, 2, [1]), 7]).data.length).toBe(1);
  });

  it.each([
    ['nothing', null],
    ['a text', 'bytes'],
    ['a short header', [1, 2, 3]],
    ['a zero rate', bytes(0, 1, [5])],
  ])('refuses %s', (_what, reply) => {
    expect(() => samplesOf(reply)).toThrow();
  });
});

describe('start offset', () => {
  it.each([
    // red bar, duration, offset
    [10, 30, 10],
    [29.75, 30, 0],
    [29.9, 30, 0],
    [29.74, 30, 29.74],
    [-2, 30, 0],
    [Number.NaN, 30, 0],
    [0.1, 0.2, 0],
  ])('a red bar at %s of %s s starts at %s', (at, d, offset) => {
    expect(startOffsetFor(at, d)).toBe(offset);
  });
});
