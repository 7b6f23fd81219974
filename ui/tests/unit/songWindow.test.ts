import { describe, expect, it } from 'vitest';
import { rowWindow } from '../../src/songs/window';

// Rows of 50, 60 and 70 pixels with 4 between them: tops at 0, 54, 118, 192, 246.
const heights = [50, 60, 70, 50, 50];

describe('the rows of a songs list in the document', () => {
  it.each([
    ['the whole list in the band', 0, 1000, { from: 0, to: 5, before: 0, after: 0 }],
    ['the band inside the first row', 10, 20, { from: 0, to: 1, before: 0, after: 60 + 70 + 50 + 50 + 3 * 4 }],
    ['the band from the second row on', 54, 1000, { from: 1, to: 5, before: 50, after: 0 }],
    ['the band ending where the third row starts', 0, 118, { from: 0, to: 2, before: 0, after: 70 + 50 + 50 + 2 * 4 }],
    ['the band in the space under the first row (a row takes its space)', 51, 53, { from: 0, to: 1, before: 0, after: 60 + 70 + 50 + 50 + 3 * 4 }],
    ['the middle rows', 120, 200, { from: 2, to: 4, before: 50 + 4 + 60, after: 50 }],
    ['the band past the end', 5000, 6000, { from: 5, to: 5, before: 50 + 60 + 70 + 50 + 50 + 4 * 4, after: 0 }],
    ['the band above the list', -300, -10, { from: 0, to: 0, before: 0, after: 50 + 60 + 70 + 50 + 50 + 4 * 4 }],
  ])('%s', (_, top, bottom, expected) => {
    expect(rowWindow(heights, top, bottom, 4)).toEqual(expected);
  });

  it('keeps the list as tall as all its rows: gaps and rows add up, with one space fewer than rows', () => {
    const full = heights.reduce((a, h) => a + h, 0) + 4 * (heights.length - 1);
    for (const [top, bottom] of [
      [0, 30],
      [60, 130],
      [200, 210],
      [400, 500],
    ]) {
      const w = rowWindow(heights, top, bottom, 4);
      const shown = heights.slice(w.from, w.to);
      const parts = [w.before, ...shown, w.after].filter((x) => x > 0);
      expect(parts.reduce((a, h) => a + h, 0) + 4 * (parts.length - 1)).toBe(full);
    }
  });

  it('holds nothing for an empty list', () => {
    expect(rowWindow([], 0, 100, 4)).toEqual({ from: 0, to: 0, before: 0, after: 0 });
  });
});
