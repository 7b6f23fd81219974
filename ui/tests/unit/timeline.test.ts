import { describe, expect, it } from 'vitest';
import { fitLaneHeights, formatSongTime, laneResizeHandleAt, panView, parseColor, timelineLayout, zoomView } from '../../src/timeline/layout';
import { clampView } from '../../src/view';
import { timelineMinHeight } from '../../src/lanes';
import type { UiState } from '../../src/state';

type LState = Pick<UiState, 'song' | 'snapshot' | 'hash' | 'laneH'>;
const stateWith = (pads: number, lanes: string[], heights: Record<string, number> = {}, off = 0): LState => ({
  hash: 'h',
  laneH: { h: heights },
  snapshot: { settings: { showLanes: lanes } },
  song: {
    doc: {
      pads: [
        ...Array.from({ length: pads }, (_, i) => ({ id: 'p' + (i + 1), enabled: true })),
        ...Array.from({ length: off }, (_, i) => ({ id: 'off' + i, enabled: false })),
      ],
    },
    analysis: { duration: 120 },
  },
});

describe('timeline layout', () => {
  // [case, W, H, pads, hit lanes, stored heights, expected lane heights, expected waveH]
  const table: [string, number, number, number, string[], Record<string, number>, number[], number][] = [
    ['lanes at their wanted height, the waveform takes the rest', 1200, 500, 3, ['kick', 'hat'], {}, [20, 20, 20], 500 - 66 - 6 - 28 - 13 - 60],
    ['a stored tall lane', 1200, 500, 2, [], { p1: 100 }, [100, 20], 500 - 72 - 13 - 120],
    ['lanes shrink by one factor to leave the waveform 60 px', 1200, 300, 8, ['kick'], {}, Array(8).fill(17), 300 - 72 - 27 - 136],
    ['many lanes keep 10 px and the waveform gives way to 24 px', 1200, 300, 16, [], {}, Array(16).fill(10), 300 - 72 - 13 - 160],
    ['no room even for 10 px: each lane gets (room - 24) / lanes', 1200, 200, 16, [], {}, Array(16).fill(5), 200 - 72 - 13 - 80],
    ['a small lane held at 10 px while the big one shrinks', 1200, 300, 2, [], { p1: 150, p2: 10 }, [145, 10], 300 - 72 - 13 - 155],
    ['no pads and no lanes: all waveform', 900, 400, 0, [], {}, [], 400 - 72],
  ];
  it.each(table)('%s', (_, W, H, pads, lanes, heights, want, waveH) => {
    const L = timelineLayout(W, H, stateWith(pads, lanes, heights));
    expect(L.lanes.map((l) => l.h)).toEqual(want);
    expect(L.waveH).toBe(waveH);
    expect(L.lanesTop).toBe(66 + waveH + 4);
    expect(L.padsTop).toBe(L.lanesTop + 14 * lanes.length + (lanes.length || pads ? 13 : 0));
    // Lanes follow each other from padsTop down, and never leave the canvas when they can fit.
    let y = L.padsTop;
    for (const lane of L.lanes) {
      expect(lane.y).toBe(y);
      y += lane.h;
    }
    if (H >= timelineMinHeight(stateWith(pads, lanes))) expect(y).toBeLessThanOrEqual(H);
  });

  it('keeps hit lanes in their table order and counts the disabled pads', () => {
    const L = timelineLayout(1000, 600, stateWith(2, ['hat', 'accent', 'nope', 'kick'], {}, 3));
    expect(L.lanesOn.map((l) => l.id)).toEqual(['accent', 'kick', 'hat']);
    expect(L.hidden).toBe(3);
    expect(L.lanes.map((l) => l.pi)).toEqual([0, 1]);
    expect(L.padH).toBe(20);
  });

  it('finds the resize handle within 4 px of a lane bottom', () => {
    const L = timelineLayout(1000, 600, stateWith(2, []));
    const bottom = L.lanes[0].y + L.lanes[0].h - 1;
    expect(laneResizeHandleAt(L, bottom + 4)?.pi).toBe(0);
    expect(laneResizeHandleAt(L, bottom - 4)?.pi).toBe(0);
    expect(laneResizeHandleAt(L, bottom - 5)).toBeNull();
  });
});

describe('fitLaneHeights', () => {
  it.each([
    [[], 100, []],
    [[20, 20], 100, [20, 20]],
    [[20, 20, 20], 25, [8, 8, 8]],
    [[100, 100], 100, [50, 50]],
    [[200, 15, 15], 100, [80, 10, 10]],
    [[0, 0, 40], 30, [10, 10, 10]],
  ])('%j in %d px gives %j', (wants, total, want) => expect(fitLaneHeights(wants, total, 10)).toEqual(want));
});

describe('view limits', () => {
  it.each([
    ['span below 1.5 s', { start: 5, span: 0.2 }, 100, { start: 5, span: 1.5 }],
    ['span beyond the song', { start: 5, span: 400 }, 100, { start: 0, span: 100 }],
    ['a short song still allows 10 s', { start: 0, span: 30 }, 4, { start: 0, span: 10 }],
    ['start past the end', { start: 95, span: 20 }, 100, { start: 80, span: 20 }],
    ['negative start', { start: -3, span: 20 }, 100, { start: 0, span: 20 }],
    ['no duration', { start: 12, span: 30 }, 0, { start: 0, span: 10 }],
  ])('%s', (_, v, d, want) => {
    const got = clampView({ ...v, follow: true }, d);
    expect(got.start).toBeCloseTo(want.start, 9);
    expect(got.span).toBeCloseTo(want.span, 9);
  });

  it('zooms around the pointer time and stops at both limits', () => {
    const v = { start: 10, span: 20, follow: true };
    const z = zoomView(v, 15, -100, 100);
    expect(z.span).toBeCloseTo(20 * Math.exp(-0.22), 9);
    expect(15 - ((15 - 10) * z.span) / 20).toBeCloseTo(z.start, 9);
    expect(zoomView(v, 15, -5000, 100).span).toBe(1.5);
    const out = zoomView(v, 15, 5000, 100);
    expect(out).toMatchObject({ span: 100, start: 0 });
  });

  it('pans by delta / 600 of the span with follow off, inside the song', () => {
    expect(panView({ start: 10, span: 30, follow: true }, 60, 100)).toEqual({ start: 13, span: 30, follow: false });
    expect(panView({ start: 10, span: 30, follow: true }, 6000, 100).start).toBe(70);
    expect(panView({ start: 10, span: 30, follow: true }, -6000, 100).start).toBe(0);
  });
});

describe('texts and colours', () => {
  it.each([
    [65.25, '1:05.250'],
    [0, '0:00.000'],
    [59.9996, '1:00.000'],
    [600.5, '10:00.500'],
    [NaN, ''],
    [Infinity, ''],
  ])('formatSongTime(%d) is %s', (t, want) => expect(formatSongTime(t)).toBe(want));

  it.each([
    ['#ff2d55', [255, 45, 85]],
    [' 2ad4ff ', [42, 212, 255]],
    ['#fff', [255, 122, 26]],
    ['red', [255, 122, 26]],
    [undefined, [255, 122, 26]],
  ])('reads %j as %j', (c, want) => expect(parseColor(c)).toEqual(want));
});
