import { beforeEach, describe, expect, it } from 'vitest';
import { chooseStartSong, clockPosition, onFired, recorderPlayhead } from '../../src/events';
import { initialState, uiStore } from '../../src/state';
import type { Clock, Snapshot } from '../../src/model/types';

const clock = (c: Partial<Clock>): Clock => ({ running: false, pos: 0, fps: 30, folder: null, at: 0, recv: 0, ...c });

describe('clockPosition', () => {
  it('extrapolates a running clock with the unrounded frame rate', () => {
    expect(clockPosition(clock({ running: true, pos: 100, fps: 29.97, recv: 1000 }), 3000)).toBeCloseTo(159.94, 6);
  });
  it('holds a stopped clock', () => {
    expect(clockPosition(clock({ pos: 100, fps: 25, recv: 0 }), 99999)).toBe(100);
  });
});

describe('recorderPlayhead', () => {
  const snap = (placed: unknown): Snapshot => ({ songs: [{ hash: 'a', placed } as never] });
  const base = { hash: 'a', clock: clock({ pos: 1000, fps: 29.97 }) };

  it.each([
    ['inside a placement (seconds by the rounded rate)', [{ here: true, start: 900, dur: 300, offset: 10 }], 10 + 100 / 30],
    ['at the end of the range (half open)', [{ here: true, start: 700, dur: 300, offset: 0 }], null],
    ['at the start of the range', [{ here: true, start: 1000, dur: 10, offset: 2 }], 2],
    ['only in another folder', [{ here: false, start: 900, dur: 300, offset: 0 }], null],
    [
      'the first matching placement wins',
      [
        { here: false, start: 0, dur: 5000, offset: 99 },
        { here: true, start: 0, dur: 5000, offset: 1 },
        { here: true, start: 0, dur: 5000, offset: 7 },
      ],
      1 + 1000 / 30,
    ],
    ['no placements', undefined, null],
  ])('%s', (_, placed, want) => {
    const got = recorderPlayhead({ ...base, snapshot: snap(placed) }, 0);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want as number, 9);
  });

  it('uses 30 frames a second when the rate rounds to 0', () => {
    const s = snap([{ here: true, start: 0, dur: 100, offset: 0 }]);
    expect(recorderPlayhead({ hash: 'a', clock: clock({ pos: 60, fps: 0.2 }), snapshot: s }, 0)).toBe(2);
  });

  it('is null without a snapshot, an open song, or the song in the snapshot', () => {
    const s = snap([{ here: true, start: 0, dur: 5000, offset: 0 }]);
    expect(recorderPlayhead({ ...base, snapshot: null }, 0)).toBeNull();
    expect(recorderPlayhead({ ...base, hash: null, snapshot: s }, 0)).toBeNull();
    expect(recorderPlayhead({ ...base, hash: 'b', snapshot: s }, 0)).toBeNull();
  });
});

describe('chooseStartSong', () => {
  const songs = [{ hash: 'a', placed: [{ here: false }] }, { hash: 'b', placed: [{ here: true }] }, { hash: 'c' }];
  it.each([
    ['the last song when listed', { lastSong: 'c' }, songs, 'c'],
    ['a placed song when the last one is gone', { lastSong: 'zz' }, songs, 'b'],
    ['the first song without placements', {}, [{ hash: 'x' }, { hash: 'y' }], 'x'],
    ['none without songs', { lastSong: 'a' }, [], null],
  ])('%s', (_, settings, list, want) => {
    expect(chooseStartSong({ settings, songs: list } as Snapshot)).toBe(want);
  });
  it('reads a missing songs list as empty', () => {
    expect(chooseStartSong({ settings: {} })).toBeNull();
    expect(chooseStartSong(null)).toBeNull();
  });
});

describe('fired', () => {
  beforeEach(() => uiStore.setState({ ...initialState(), fired: undefined }));
  const entries = (from: number, n: number) => Array.from({ length: n }, (_, i) => ({ ms: from + i }));

  it('puts three entries on an empty log newest first', () => {
    onFired(entries(1, 3));
    expect(uiStore.getState().log.map((e) => e.ms)).toEqual([3, 2, 1]);
    expect(uiStore.getState().fired).toBe(3);
  });

  it('keeps the newest 200 of 250 presses, newest first', () => {
    onFired(entries(0, 120));
    onFired(entries(120, 130));
    const log = uiStore.getState().log.map((e) => e.ms);
    expect(log).toHaveLength(200);
    expect(log[0]).toBe(249);
    expect(log[199]).toBe(50);
  });

  it('counts on from the snapshot when it has seen more', () => {
    uiStore.setState({ snapshot: { fired: 40 } });
    onFired(entries(0, 2));
    expect(uiStore.getState().fired).toBe(42);
  });

  it.each([[[]], [null], [{ ms: 1 }]])('ignores %o', (payload) => {
    onFired(payload);
    expect(uiStore.getState().log).toEqual([]);
    expect(uiStore.getState().fired).toBeUndefined();
  });
});
