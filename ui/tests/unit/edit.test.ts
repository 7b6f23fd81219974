import { describe, expect, it } from 'vitest';
import { barLines, beatLengthAt, gridLines, gridStep, snapToSixteenth } from '../../src/edit/grid';
import { changedPresses, ruleAddPress, ruleRemovePress, swapTimesFollow } from '../../src/edit/presses';
import { formatDuration, songsInListOrder } from '../../src/songs/songs';
import type { Analysis, Pad } from '../../src/model/types';

// Beats every 0.5 s from 1.0 s, 4 to the bar, the first bar starting on the third beat.
const beats = (times: number[], firstDown = 2): Analysis => ({
  duration: 20,
  beats: times.map((t, i) => ({ t, bar: Math.floor((i - firstDown) / 4), n: ((((i - firstDown) % 4) + 4) % 4) + 1 })),
});
const even = beats(Array.from({ length: 12 }, (_, i) => 1 + i * 0.5));
const drift = beats([1, 1.5, 2.1, 2.8, 3.6]);

describe('grid helpers', () => {
  it.each([
    ['on a beat', even, 2.0, 2.0],
    ['nearest quarter', even, 2.06, 2.0],
    ['quarter of the beat', even, 2.13, 2.125],
    ['a drifting beat interval', drift, 2.28, 2.275],
    ['before the first beat, on the first interval grid', even, 0.3, 0.25],
    ['after the last beat, on the last interval grid', even, 7.2, 7.25],
    ['never below 0', even, 0.01, 0],
    ['fewer than 2 beats', beats([1]), 3.33, 3.33],
  ])('snapToSixteenth: %s', (_, an, t, want) => expect(snapToSixteenth(an, t)).toBeCloseTo(want, 9));

  it.each([
    ['inside', drift, 2.5, 0.7],
    ['before the first beat', drift, 0.2, 0.5],
    ['after the last beat', drift, 9, 0.8],
    ['on a beat: the interval after it', drift, 2.1, 0.7],
    ['at least 0.1 s', beats([1, 1.05, 1.1]), 1.02, 0.1],
    ['fewer than 2 beats', beats([]), 3, 0.5],
  ])('beatLengthAt: %s', (_, an, t, want) => expect(beatLengthAt(an, t)).toBeCloseTo(want, 9));

  it('grid and bar lines', () => {
    expect(gridLines(drift, 2)).toEqual([1, 1.25, 1.5, 1.8, 2.1, 2.45, 2.8, 3.2, 3.6].map((v) => expect.closeTo(v, 9)));
    expect(gridLines(beats([1]), 4)).toEqual([]);
    // Bars from the first downbeat (index 2), earlier beats included.
    expect(barLines(even, 4)).toEqual([2, 4, 6]);
    expect(barLines(beats([1, 2, 3], 99), 4)).toEqual([]);
  });

  it.each([
    ['next beat', 2.0, 1, 'beat', 2.5],
    ['previous beat', 2.0, -1, 'beat', 1.5],
    ['next sixteenth', 2.0, 1, '16', 2.125],
    ['next bar', 2.1, 1, 'bar', 4],
    ['previous bar', 4.0, -1, 'bar', 2],
    ['before the first bar', 1.5, -1, 'bar', 0],
    ['past the last bar: one bar on', 6.5, 1, 'bar', 8.5],
    ['past the last beat: one beat on', 7.0, 1, 'beat', 7.5],
  ] as const)('gridStep: %s', (_, t, dir, unit, want) => expect(gridStep(even, t, dir, unit, 4)).toBeCloseTo(want, 9));

  it('gridStep without beats steps by fixed times inside the song', () => {
    expect(gridStep({ duration: 10 }, 3, 1, 'beat')).toBe(3.5);
    expect(gridStep({ duration: 10 }, 0.1, -1, '16')).toBe(0);
    expect(gridStep({ duration: 10 }, 9, 1, 'bar')).toBe(10);
  });
});

const pad = (added: number[] = [], removed: number[] = [], swaps?: unknown[]): Pad => ({ id: 'p1', rule: { added, removed }, swaps });

describe('hand-edit tolerances', () => {
  it.each([
    ['an analysed press is cancelled at 1 ms', pad(), { t: 2.00049 }, [], [2.0]],
    ['a second removal within 1.5 ms writes nothing', pad([], [2.0]), { t: 2.0014 }, [], [2.0]],
    ['2 ms away is another press', pad([], [2.0]), { t: 2.002 }, [], [2.0, 2.002]],
    ['a hand press leaves added (within 0.5 ms)', pad([2.0004, 3]), { t: 2.0, manual: true }, [3], []],
    ['a hand press 0.6 ms off stays', pad([2.0006]), { t: 2.0, manual: true }, [2.0006], []],
  ])('ruleRemovePress: %s', (_, p, press, added, removed) => {
    ruleRemovePress(p, press);
    expect(p.rule).toEqual({ added, removed });
  });

  it.each([
    ['a new time at 0.1 ms', pad(), 1.23456, [1.2346], []],
    ['on a cancelled press (within 1.5 ms) takes the cancellation back', pad([], [2.0, 3.0]), 2.0014, [], [3.0]],
    ['1.6 ms from a cancelled press is a hand press', pad([], [2.0]), 2.0016, [2.0016], [2.0]],
    ['an added time already within 0.5 ms', pad([1.0]), 1.0004, [1.0], []],
    ['missing lists are made', { id: 'p', rule: {} } as Pad, 4, [4], []],
  ])('ruleAddPress: %s', (_, p, t, added, removed) => {
    ruleAddPress(p, t);
    expect(p.rule).toEqual({ added, removed });
  });

  it('swap times follow a moved press, and a swap without times goes', () => {
    const p = pad(
      [],
      [],
      [
        { at: [1.0, 2.0], from: 0.98, to: 2.02, targets: ['a'] },
        { at: [5.0], from: 4.98, to: 5.02, targets: ['b'] },
        { from: 0, to: 9, targets: ['c'] },
      ],
    );
    swapTimesFollow(p, [
      { from: 1.015, to: 3.00004 },
      { from: 5.0, to: null },
    ]);
    expect(p.swaps).toEqual([
      { at: [2.0, 3.0], from: 1.98, to: 3.02, targets: ['a'] },
      { from: 0, to: 9, targets: ['c'] },
    ]);
  });
});

describe('songs list', () => {
  const s = (hash: string, local: boolean, placed: unknown[] = []) => ({ hash, local, placed });
  it('puts the recorder songs and every placed song first, each group in snapshot order', () => {
    const songs = [s('a', true), s('b', false), s('c', true, [{ here: false }]), s('d', true), s('e', false)];
    const order = songsInListOrder({ snapshot: { songs: songs as never } });
    expect(order.map((x) => x.hash)).toEqual(['b', 'c', 'e', 'a', 'd']);
    expect(songsInListOrder({ snapshot: null })).toEqual([]);
  });

  it.each([
    [225.7, '3:45'],
    [59.99, '0:59'],
    [3600, '60:00'],
    [0, '–:––'],
    [undefined, '–:––'],
    [NaN, '–:––'],
  ])('formatDuration(%s) is %s', (v, want) => expect(formatDuration(v)).toBe(want));
});

describe('press lists shown until the engine answers', () => {
  const lists = () => [[{ t: 1 }, { t: 2, s: 0.5 }, { t: 3 }], [{ t: 1.5 }]];
  const times = (l: { t: number }[][]) => l.map((x) => x.map((p) => p.t));
  it.each([
    ['a hand press goes in its place', [], [{ pi: 0, t: 2.5 }], [[1, 2, 2.5, 3], [1.5]]],
    [
      'before the first and after the last',
      [],
      [
        { pi: 1, t: 0.2 },
        { pi: 1, t: 9 },
      ],
      [
        [1, 2, 3],
        [0.2, 1.5, 9],
      ],
    ],
    ['a press is taken out by its time', [{ pi: 0, t: 2.0002 }], [], [[1, 3], [1.5]]],
    ['a move: out, then in at the new time', [{ pi: 0, t: 1 }], [{ pi: 0, t: 3.5 }], [[2, 3, 3.5], [1.5]]],
    ['no second press at a time taken', [], [{ pi: 0, t: 3.0001 }], [[1, 2, 3], [1.5]]],
    ['pads that do not exist are left alone', [{ pi: 5, t: 1 }], [{ pi: -1, t: 1 }], [[1, 2, 3], [1.5]]],
    ['a time nobody has takes nothing out', [{ pi: 0, t: 2.4 }], [], [[1, 2, 3], [1.5]]],
  ])('%s', (_, out, put, want) => {
    const before = lists();
    const got = changedPresses(before, out, put);
    expect(times(got)).toEqual(want);
    expect(times(before)).toEqual([[1, 2, 3], [1.5]]);
  });

  it('a new press is a hand press at full strength; the others keep theirs', () => {
    const got = changedPresses(lists(), [], [{ pi: 0, t: 2.5 }]);
    expect(got[0][2]).toEqual({ t: 2.5, s: 1, manual: true });
    expect(got[0][1]).toEqual({ t: 2, s: 0.5 });
  });
});
