import { describe, expect, it } from 'vitest';
import { clampLower, lowerMax } from '../../src/frame/SplitBar';
import { timelineMinHeight } from '../../src/lanes';
import { stepFactor, zoomFor } from '../../src/uiSize';
import { menuModel } from '../../src/menus';
import { wantedStems } from '../../src/preview/preview';

describe('split bar limits', () => {
  it.each([
    ['a laid-out centre', { centre: 800, head: 60, waveExtra: 40, timelineMin: 100 }, 800 - 60 - 7 - 40 - 170],
    ['the defaults for a missing head and wave', { centre: 800, head: null, waveExtra: null, timelineMin: 0 }, 800 - 50 - 7 - 80 - 170],
    ['a tall timeline minimum', { centre: 900, head: 50, waveExtra: 0, timelineMin: 300 }, 900 - 50 - 7 - 300],
    ['never below 120', { centre: 300, head: 50, waveExtra: 80, timelineMin: 0 }, 120],
    ['a centre not laid out', { centre: null, head: 10, waveExtra: 10, timelineMin: 10 }, 600],
  ])('maximum for %s', (_, m, want) => {
    expect(lowerMax(m)).toBe(want);
  });
  it.each([
    [50, 400, 120],
    [1000, 400, 400],
    [250, 400, 250],
  ])('clamps %d under %d to %d', (h, max, want) => expect(clampLower(h, max)).toBe(want));

  it('counts hit lanes and enabled pads into the timeline minimum', () => {
    const song = { doc: { pads: [{}, { enabled: false }, { enabled: true }] }, analysis: {} };
    expect(timelineMinHeight({ song, snapshot: { settings: { showLanes: ['kick', 'hat'] } } })).toBe(72 + 28 + 13 + 24 + 20);
    expect(timelineMinHeight({ song: null, snapshot: null })).toBe(96);
  });
});

describe('interface size', () => {
  it.each([
    [2960, 1840, true, 1, 2],
    [2960, 1840, false, 1, 1],
    [880, 560, true, 1, 0.595],
    [10000, 10000, true, 1.8, 4],
    [100, 100, true, 0.6, 0.3],
  ])('a %dx%d window (auto %s, factor %d) gives %d', (w, h, auto, user, z) => {
    expect(zoomFor(w, h, auto, user)).toBe(z);
  });

  it('steps the factor up to 1.8, down to 0.6, and snaps near 1', () => {
    let f = 1;
    for (let i = 0; i < 7; i++) f = stepFactor(f, 1);
    expect(f).toBe(1.8);
    for (let i = 0; i < 20; i++) {
      f = stepFactor(f, -1);
      expect(f).toBeGreaterThanOrEqual(0.6);
    }
    expect(f).toBe(0.6);
    expect(stepFactor(1.1, -1)).toBe(1);
    expect(stepFactor(1.37, 0)).toBe(1);
  });
});

describe('menu model', () => {
  it('has six submenus whose custom items all have an id and a text key', () => {
    const m = menuModel();
    expect(m.map((s) => s.title)).toEqual(['Tamrix', 'menu.file', 'menu.edit', 'menu.view', 'menu.window', 'menu.help']);
    const ids = m.flatMap((s) => s.items.flatMap((i) => ('id' in i ? [i.id] : [])));
    expect(ids).toEqual([
      'settings',
      'openAudio',
      'open',
      'save',
      'saveAs',
      'undo',
      'redo',
      'uiIn',
      'uiOut',
      'uiFit',
      'tlIn',
      'tlOut',
      'tlAll',
      'keys',
    ]);
  });
});

describe('wantedStems', () => {
  const pads = [
    { rule: { source: 'vocal' } },
    { rule: { source: 'clap' } },
    { rule: { source: 'kick' }, enabled: false },
    { rule: { source: 'snareonly' } },
    { rule: { source: 'accent' } },
  ];
  it('follows the enabled pads in stem order, each stem once', () => {
    expect(wantedStems({ snapshot: null, song: { doc: { pads } }, solo: ['bass'] })).toEqual(['snare', 'vocals']);
  });
  it('gives the hand-picked stems when not following', () => {
    const snapshot = { settings: { listenPads: false } };
    expect(wantedStems({ snapshot, song: { doc: { pads } }, solo: ['bass'] })).toEqual(['bass']);
  });
});
