import { beforeEach, describe, expect, it } from 'vitest';
import {
  activeSwapIndex,
  pressTargets,
  resetTargetsAt,
  retargetAt,
  retargetPresses,
  setTargetAt,
  targetCounts,
  targetSlot,
} from '../../src/targets/spread';
import { initialState, uiStore } from '../../src/state';
import type { PadRec, Swap, Target } from '../../src/model/target';

const tg = (name: string): Target => ({ kind: 'osc', name, id: name });
const range = (from: number, to: number, name: string): Swap => ({ from, to, targets: [tg(name)] });
const at = (times: number[], name: string, targets = [tg(name)]): Swap => ({ from: 0, to: 0, at: times, targets });

describe('activeSwapIndex', () => {
  const swaps = [range(0, 10, 'long'), range(2, 4, 'short'), range(2, 4, 'later'), at([3], 'own'), at([3.5], 'empty', []), range(5, 6, 'none')];
  it.each([
    [1, 0],
    [2.5, 2],
    [3.01, 3],
    [3.021, 2],
    [3.5, 2],
    [4, 0],
    [5, 5],
    [10, -1],
    [-1, -1],
  ])('t %d -> %d', (t, want) => expect(activeSwapIndex(swaps, t)).toBe(want));
});

describe('targetSlot', () => {
  it.each([
    ['turn', 7, 5, 3, null, 2],
    [undefined, 7, 4, 3, null, 1],
    ['strength', 0, 0, 3, null, 0],
    ['strength', 333, 0, 3, null, 0],
    ['strength', 334, 0, 3, null, 1],
    ['strength', 5000, 0, 3, null, 2],
    ['beat', 5, 0, 4, null, 1],
    ['bars', 9, 0, 4, null, 1],
    ['random', 0x00030007, 0, 4, 0, 3],
    ['random', 0x00030007, 0, 4, 3, (3 + 1 + (3 % 3)) % 4],
    ['random', 0x00050006, 0, 2, 0, 1],
    ['random', 6, 0, 1, 0, 0],
    ['beat', 0xffffffff, 0, 10, null, 0xffffffff % 10],
    ['beat', -1, 0, 10, null, 0xffffffff % 10],
    ['turn', 1, 1, 0, null, 0],
  ])('%s slot %d counter %d of %d after %j', (spread, slot, counter, count, prev, want) =>
    expect(targetSlot(spread, slot, counter, count, prev)).toBe(want),
  );
  it('random never takes the same target twice in a row', () => {
    for (const count of [2, 3, 5]) {
      let prev: number | null = null;
      for (let i = 0; i < 500; i++) {
        const slot = (Math.imul(i + 1, 2654435761) >>> 0) % 7 === 0 ? 14 : Math.imul(i + 1, 2654435761) >>> 0;
        const k = targetSlot('random', slot, i, count, prev);
        expect(k).not.toBe(prev);
        expect(k).toBeGreaterThanOrEqual(0);
        expect(k).toBeLessThan(count);
        prev = k;
      }
    }
  });
});

describe('targetCounts', () => {
  const presses = [0, 1, 2, 3, 4, 5].map((t) => ({ t, ti: t * 200 }));
  it.each([
    ['turn', false, [2, 1, 1]],
    ['strength', false, [1, 2, 1]],
    ['beat', false, [2, 2, 0]],
    ['turn', true, [4, 4, 4]],
  ])('%s all=%s with presses 1 and 4 covered', (spread, all, want) => {
    const pad: PadRec = { spread, all, targets: [tg('a'), tg('b'), tg('c')] };
    expect(targetCounts(pad, presses, (t) => t === 1 || t === 4)).toEqual(want);
  });
  it('no targets: nothing', () => expect(targetCounts({}, presses, () => false)).toEqual([]));
});

const song = (pads: PadRec[], presses: { t: number; ti?: number }[][]) => ({ doc: { hash: 'h', pads }, presses });

describe('pressTargets', () => {
  it('keeps a counter per target list and counts presses that are not chosen', () => {
    const pad: PadRec = {
      spread: 'turn',
      targets: [tg('a'), tg('b')],
      swaps: [range(2, 4, 'r'), at([5], 'own'), { from: 0, to: 1, targets: [] }],
    };
    const s = song([pad], [[0, 1, 2, 3, 4, 5, 6].map((t) => ({ t }))]);
    const rows = pressTargets(
      { song: s },
      [6, 4, 5, 2, 0.0004].map((t) => ({ pi: 0, t })),
    );
    expect(rows.map((r) => [r.t, r.swap, r.own, r.targets.map((x) => x.name)])).toEqual([
      [0, -1, false, ['a']],
      [2, 0, false, ['r']],
      [4, -1, false, ['a']],
      [5, 1, true, ['own']],
      [6, -1, false, ['b']],
    ]);
  });
  it('all hits every target; rows sort by time then pad; missing pads are skipped', () => {
    const s = song([{ all: true, targets: [tg('a'), tg('b')] }, { targets: [] }], [[{ t: 1 }], [{ t: 1 }, { t: 0.5 }]]);
    const rows = pressTargets({ song: s }, [
      { pi: 1, t: 1 },
      { pi: 0, t: 1 },
      { pi: 1, t: 0.5 },
      { pi: 7, t: 1 },
    ]);
    expect(rows.map((r) => [r.pi, r.t, r.targets.length])).toEqual([
      [1, 0.5, 0],
      [0, 1, 2],
      [1, 1, 0],
    ]);
  });
});

describe('retargeting', () => {
  const pads = (): PadRec[] => [
    { id: 'p1', targets: [tg('a')], swaps: [range(0, 9, 'range'), at([1, 3], 'other')] },
    { id: 'p2', targets: [tg('b')], swaps: [] },
  ];
  beforeEach(() => {
    uiStore.setState({ ...initialState(), hash: 'h', song: song(pads(), [[{ t: 1 }, { t: 2 }, { t: 3 }], [{ t: 2 }]]) });
  });
  const docPads = () => uiStore.getState().song!.doc.pads as PadRec[];

  it('makes one per-press swap per pad, reuses it, and opens the picker on it', () => {
    const items = [
      { pi: 0, t: 2.00004 },
      { pi: 1, t: 2 },
      { pi: 0, t: 1 },
    ];
    expect(retargetPresses(uiStore.getState(), items)).toBe(true);
    expect(docPads()[0].swaps?.[2]).toEqual({ id: '', from: 0.98, to: 2.02, at: [1, 2], targets: [] });
    expect(uiStore.getState().picker).toEqual({ pad: 0, target: null, swap: 2, also: [{ pad: 1, swap: 0 }], n: 3 });
    expect(retargetPresses(uiStore.getState(), items)).toBe(true);
    expect(docPads()[0].swaps).toHaveLength(3);
    expect(retargetPresses(uiStore.getState(), [{ pi: 5, t: 1 }])).toBe(false);
  });

  it('a typed target moves the presses out of other per-press swaps', () => {
    expect(setTargetAt([{ pi: 0, t: 3 }], { kind: 'osc', name: 'typed', address: '/x', id: 'old', key: 'n:1:1' })).toBe(true);
    const sw = docPads()[0].swaps!;
    expect(sw.map((s) => s.at ?? null)).toEqual([null, [1], [3]]);
    const typed = sw[2].targets![0];
    expect(typed).toMatchObject({ name: 'typed', key: '' });
    expect(typed.id).toMatch(/^t[0-9a-z]{6}$/);
    expect(uiStore.getState().picker).toBeNull();
    setTargetAt([{ pi: 0, t: 1 }], { kind: 'osc', name: 'again' });
    expect(docPads()[0].swaps!.map((s) => s.targets?.[0]?.name)).toEqual(['range', 'again', 'typed']);
  });

  it('reset takes the times out and counts them; nothing held changes nothing', () => {
    expect(resetTargetsAt([{ pi: 1, t: 2 }])).toBe(0);
    const before = uiStore.getState().song;
    expect(resetTargetsAt([{ pi: 0, t: 2 }])).toBe(0);
    expect(uiStore.getState().song).toBe(before);
    expect(
      resetTargetsAt([
        { pi: 0, t: 1.01 },
        { pi: 0, t: 3 },
      ]),
    ).toBe(2);
    expect(docPads()[0].swaps).toEqual([range(0, 9, 'range')]);
  });

  it('a right click on an unselected press retargets it alone and clears the selection', () => {
    uiStore.setState({
      sel: [
        { pi: 0, t: 1 },
        { pi: 0, t: 3 },
      ],
    });
    expect(retargetAt(uiStore.getState(), 0, 2.01)).toBe(true);
    expect(uiStore.getState().sel).toEqual([]);
    expect(uiStore.getState().picker).toMatchObject({ pad: 0, n: 1 });
    uiStore.setState({
      sel: [
        { pi: 0, t: 1 },
        { pi: 0, t: 3 },
      ],
      picker: null,
    });
    expect(retargetAt(uiStore.getState(), 0, 3.01)).toBe(true);
    expect(uiStore.getState().picker).toMatchObject({ n: 2 });
    uiStore.setState({ sel: [], picker: null });
    expect(retargetAt(uiStore.getState(), 0, 5)).toBe(false);
  });
});
