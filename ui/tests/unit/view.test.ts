import { beforeEach, describe, expect, it } from 'vitest';
import { initialState, uiStore, type View } from '../../src/state';
import {
  keepInView,
  keptInView,
  playPosition,
  seekTo,
  setTimelineSpan,
  spanMax,
  spannedView,
  zoomSliderPos,
  zoomSliderSpan,
  zoomTimeline,
} from '../../src/view';
import { installTimelineHooks } from '../../src/gestureHooks';
import type { SongData } from '../../src/model/types';

const v = (start: number, span: number, follow = true): View => ({ start, span, follow });
const close = (a: View, b: View) => {
  expect(a.start).toBeCloseTo(b.start, 9);
  expect(a.span).toBeCloseTo(b.span, 9);
  expect(a.follow).toBe(b.follow);
};

describe('keeping a time in view', () => {
  // [case, view, t, duration, expected view]
  const table: [string, View, number, number, View][] = [
    ['inside the middle 92 %: untouched', v(10, 20), 12, 120, v(10, 20)],
    ['exactly at start + 4 %: untouched', v(10, 20), 10.8, 120, v(10, 20)],
    ['exactly at start + 96 %: untouched', v(10, 20), 29.2, 120, v(10, 20)],
    ['just inside the left 4 %: put at a quarter', v(10, 20), 10.5, 120, v(5.5, 20)],
    ['past the right edge: put at a quarter', v(10, 20), 60, 120, v(55, 20)],
    ['near the song start: clamped to 0', v(10, 20), 2, 120, v(0, 20)],
    ['near the song end: clamped to duration - span', v(10, 20, false), 119, 120, v(100, 20, false)],
  ];
  it.each(table)('%s', (_, view, t, d, want) => close(keptInView(view, t, d), want));

  it('gives back the same view object when nothing moves (no store update)', () => {
    const view = v(10, 20);
    expect(keptInView(view, 15, 120)).toBe(view);
    expect(keptInView(view, NaN, 120)).toBe(view);
  });
});

describe('setting the span around an anchor', () => {
  // [case, view, new span, anchor, duration, expected view]
  const table: [string, View, number, number, number, View][] = [
    ['zoom in around an anchor inside: it keeps its screen place', v(10, 20), 10, 20, 120, v(15, 10)],
    ['zoom out around an anchor at the left edge', v(10, 20), 40, 10, 120, v(10, 40)],
    ['an anchor outside the window: the middle is kept', v(10, 20), 10, 70, 120, v(15, 10)],
    ['span below 1.5 s is clamped', v(10, 20), 0.2, 20, 120, v(20 - 10 * (1.5 / 20), 1.5)],
    ['span above the song is clamped to it, start to 0', v(10, 20), 500, 20, 120, v(0, 120)],
    ['a short song still allows 10 s', v(0, 4), 50, 2, 6, v(0, 10)],
    ['the new start is clamped at the end', v(90, 30), 45, 119, 120, v(75, 45)],
  ];
  it.each(table)('%s', (_, view, span, anchor, d, want) => close(spannedView(view, span, anchor, d), want));
});

describe('the zoom slider', () => {
  it('sits at 0 at the widest span and at 1000 at 1.5 s, and maps back', () => {
    for (const d of [0, 6, 40, 180, 3600]) {
      expect(zoomSliderPos(spanMax(d), d)).toBe(0);
      expect(zoomSliderPos(1.5, d)).toBe(1000);
      expect(zoomSliderSpan(0, d)).toBeCloseTo(spanMax(d), 9);
      expect(zoomSliderSpan(1000, d)).toBeCloseTo(1.5, 9);
      for (const pos of [1, 250, 500, 999]) expect(zoomSliderPos(zoomSliderSpan(pos, d), d)).toBe(pos);
    }
  });

  it('is logarithmic: the geometric middle of the range is at 500', () => {
    const d = 240;
    expect(zoomSliderPos(Math.sqrt(1.5 * 240), d)).toBe(500);
    expect(zoomSliderSpan(500, d)).toBeCloseTo(Math.sqrt(1.5 * 240), 9);
  });

  it('clamps spans outside the limits', () => {
    expect(zoomSliderPos(0.1, 60)).toBe(1000);
    expect(zoomSliderPos(1e6, 60)).toBe(0);
  });
});

// The store-backed operations, with the preview hooks replaced by recorders.
const song = (duration: number): SongData => ({ doc: { pads: [] }, analysis: { duration } });

describe('view operations on the store', () => {
  let calls: string[];
  let heard: number | null;
  let undo: () => void = () => {};
  beforeEach(() => {
    undo();
    calls = [];
    heard = null;
    uiStore.setState(initialState());
    uiStore.setState({ hash: 'h', song: song(120), view: v(10, 20), cursor: 15 });
    undo = installTimelineHooks({
      previewTime: () => heard,
      previewSeek: (t) => {
        calls.push('seek ' + t);
        uiStore.setState({ cursor: t });
      },
      startPreview: (t) => calls.push('start ' + t),
    });
  });

  it('seekTo clamps to the song, moves the red bar and scrolls it into view', () => {
    seekTo(500);
    expect(calls).toEqual(['seek 120']);
    close(uiStore.getState().view, v(100, 20));
    seekTo(-3);
    expect(calls.at(-1)).toBe('seek 0');
    close(uiStore.getState().view, v(0, 20));
  });

  it('seekTo restarts a playing preview there instead of moving the bar', () => {
    uiStore.setState({ preview: { playing: true, t: 0, loading: false } });
    heard = 12;
    seekTo(40);
    expect(calls).toEqual(['start 40']);
    close(uiStore.getState().view, v(35, 20));
  });

  it('setTimelineSpan anchors on the heard time while previewing, else on the cursor', () => {
    setTimelineSpan(10);
    close(uiStore.getState().view, v(12.5, 10));
    uiStore.setState({ view: v(10, 20), preview: { playing: true, t: 0, loading: false } });
    heard = 26;
    setTimelineSpan(10);
    close(uiStore.getState().view, v(18, 10));
  });

  it('zoomTimeline: 0 shows the whole song, other factors scale the span; follow is kept', () => {
    uiStore.setState({ view: v(10, 20, false) });
    zoomTimeline(1.5);
    close(uiStore.getState().view, v(7.5, 30, false));
    zoomTimeline(0);
    close(uiStore.getState().view, v(0, 120, false));
  });

  it('keepInView leaves the store alone while the time is on screen', () => {
    const before = uiStore.getState().view;
    keepInView(20);
    expect(uiStore.getState().view).toBe(before);
  });

  it('playPosition: the heard time while previewing, else the recorder playhead on this song, else the red bar', () => {
    uiStore.setState({ cursor: -2 });
    expect(playPosition()).toEqual({ t: 0, from: 'cursor' });
    uiStore.setState({
      snapshot: { songs: [{ hash: 'h', placed: [{ here: true, start: 0, dur: 30 * 600, offset: 5 }] }] },
      clock: { running: true, pos: 300, fps: 30, folder: null, at: 0, recv: performance.now() },
    });
    const tc = playPosition();
    expect(tc.from).toBe('tc');
    expect(tc.t).toBeGreaterThanOrEqual(15);
    expect(tc.t).toBeLessThan(15.5);
    uiStore.setState({ preview: { playing: true, t: 0, loading: false } });
    heard = 33;
    expect(playPosition()).toEqual({ t: 33, from: 'preview' });
  });
});
