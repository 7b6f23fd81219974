import { describe, expect, it } from 'vitest';
import { applySplit, beatPlace, copyPadAsNew, quantile, splitByPosition, splitByStrength } from '../../src/pads/split';
import { freeColors, newPad, PALETTE, withPadSet } from '../../src/pads/newPad';
import type { PadRec } from '../../src/model/target';
import type { SongDoc } from '../../src/model/types';

describe('quantile', () => {
  it.each([
    [[], 0.5, 0],
    [[3], 0.8, 3],
    [[1, 2, 3, 4], 0.5, 2.5],
    [[0, 10], 0.8, 8],
    [[1, 2, 3, 4, 5], 1, 5],
    [[1, 2, 3, 4, 5], 0, 1],
  ])('%j at %d', (s, q, want) => expect(quantile(s, q)).toBeCloseTo(want, 12));
});

describe('freeColors', () => {
  const doc = (colors: string[]): SongDoc => ({ pads: colors.map((color) => ({ color })) });
  it.each([
    ['skips used colours and the exception, case-blind', doc(['#FF7A1A', '#2ad4ff']), 2, '#3DFFA0', ['#ff4d8d', '#ffd32a']],
    ['all used: palette[(k + 3) mod 16]', doc(PALETTE), 3, undefined, [PALETTE[3], PALETTE[4], PALETTE[5]]],
    ['runs out part way', doc(PALETTE.slice(0, 15)), 2, undefined, [PALETTE[15], PALETTE[4]]],
    ['none asked', doc([]), 0, undefined, []],
  ])('%s', (_, d, n, except, want) => expect(freeColors(d, n, except)).toEqual(want));
});

describe('new pads and pad sets', () => {
  it('takes the lowest free id, its name and colour', () => {
    const p = newPad({ pads: [{ id: 'p1' }, { id: 'p3' }] });
    expect([p.id, p.name, p.color]).toEqual(['p2', 'Pad 2', '#3dffa0']);
    expect(newPad({ pads: [] }).rule).toMatchObject({ source: 'accent', min: 0.5, max: 1, grid: 'any', levelMax: 5 });
  });
  const preset = (sources: string[]): PadRec[] =>
    sources.map((source, k) => ({ id: 'x' + k, name: source, rule: { source, bars: 4 }, targets: [{ kind: 'midi' }], swaps: [{}] }));
  it('replacing gives ids never used before and drops targets and swaps', () => {
    const doc = { pads: ['p1', 'p2', 'p3', 'p4'].map((id) => ({ id })) };
    const next = withPadSet(doc, preset(Array.from({ length: 16 }, (_, k) => 's' + k)), 'replace');
    expect(next.pads?.map((p) => p.id)).toEqual(Array.from({ length: 16 }, (_, k) => 'p' + (k + 5)));
    expect((next.pads as PadRec[])[0]).toMatchObject({ targets: [], swaps: [] });
  });
  it('adding takes only missing identities and stops at 16', () => {
    const doc: SongDoc = {
      pads: [
        { id: 'p1', rule: { source: 'kick' } },
        { id: 'p2', rule: { source: 'phrase', bars: 8 } },
      ],
    };
    const next = withPadSet(doc, preset(['kick', 'phrase', 'snare']), 'add');
    expect(next.pads?.map((p) => [p.id, p.rule?.source])).toEqual([
      ['p1', 'kick'],
      ['p2', 'phrase'],
      ['p4', 'phrase'],
      ['p5', 'snare'],
    ]);
    const full = { pads: Array.from({ length: 15 }, (_, k) => ({ id: 'p' + (k + 1), rule: { source: 'x' + k } })) };
    expect(withPadSet(full, preset(['a', 'b', 'c']), 'add').pads).toHaveLength(16);
    expect(withPadSet(next, preset(['kick', 'snare']), 'add').pads).toHaveLength(4);
  });
});

const presses = (strengths: number[], manual: number[] = []) => [
  ...strengths.map((s, k) => ({ t: k, s })),
  ...manual.map((t) => ({ t, s: 1, manual: true })),
];

describe('splitByStrength', () => {
  const kick = (rule = {}) => ({ rule: { source: 'kick', ...rule } });
  it('needs six analysed presses of differing strength on a strength source', () => {
    expect(splitByStrength(kick(), presses([0.2, 0.4, 0.6, 0.8, 1], [7]))).toBeNull();
    expect(splitByStrength(kick(), presses([0.5, 0.5, 0.5, 0.5, 0.5, 0.5]))).toBeNull();
    expect(splitByStrength({ rule: { source: 'bass' } }, presses([0.1, 0.2, 0.3, 0.4, 0.5, 0.6]))).toBeNull();
  });
  it('splits between the rule bounds at the median and the 80 % quantile', () => {
    const s = [0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1];
    const parts = splitByStrength(kick({ min: 0.3, max: 1 }), presses(s));
    expect(parts).toEqual([
      { suffix: 'strong', min: 0.86, max: 1, n: 2 },
      { suffix: 'medium', min: 0.65, max: 0.86 - 0.0005, n: 2 },
      { suffix: 'soft', min: 0.3, max: 0.65 - 0.0005, n: 4 },
    ]);
  });
});

// Beats every 0.5 s in 4/4 (or 3/4), bar numbers counted from 1.
const grid = (count: number, m: number) => ({
  beatsPerBar: m,
  beats: Array.from({ length: count }, (_, k) => ({ t: k * 0.5, n: (k % m) + 1, bar: Math.floor(k / m) + 1 })),
});

describe('beatPlace', () => {
  const a = grid(8, 4);
  it.each([
    [0.0, { n: 1, bar: 1, off: false }],
    [0.55, { n: 2, bar: 1, off: false }],
    [0.75, { n: 2, bar: 1, off: true }],
    [1.95, { n: 1, bar: 2, off: false }],
    [1.9, { n: 4, bar: 1, off: true }],
    [-0.5, { n: 1, bar: 1, off: false }],
    [-0.25, { n: 1, bar: 1, off: true }],
    [3.75, { n: 4, bar: 2, off: true }],
    [4.0, { n: 4, bar: 2, off: false }],
  ])('t %d', (t, want) => expect(beatPlace(a, t)).toEqual(want));
  it('needs two beats', () => expect(beatPlace({ beats: [{ t: 0, n: 1 }] }, 0)).toBeNull());
});

describe('splitByPosition', () => {
  const beatPresses = (ts: number[]) => ts.map((t) => ({ t, s: 1 }));
  it('4/4: beat 1, beat 3, beats 2 and 4, off-beat', () => {
    const parts = splitByPosition({ rule: { source: 'kick' } }, beatPresses([0, 0.5, 1, 1.5, 2, 0.25]), grid(8, 4));
    expect(parts?.map((p) => [p.suffix, p.pos, p.n])).toEqual([
      ['beat1', [1], 2],
      ['beat3', [3], 1],
      ['beat24', [2, 4], 2],
      ['off', [0], 1],
    ]);
  });
  it('a rule keeping beats 1 and 3 gives only those', () => {
    const parts = splitByPosition({ rule: { source: 'hat', pos: [1, 3] } }, beatPresses([0, 1, 2, 3]), grid(8, 4));
    expect(parts?.map((p) => p.suffix)).toEqual(['beat1', 'beat3']);
  });
  it('3/4: beat 1, even, odd, off', () => {
    const parts = splitByPosition({ rule: { source: 'beat' } }, beatPresses([0, 0.5, 1, 0.25]), grid(9, 3));
    expect(parts?.map((p) => [p.suffix, p.pos])).toEqual([
      ['beat1', [1]],
      ['even', [2]],
      ['odd', [3]],
      ['off', [0]],
    ]);
  });
  it('one place only, or no analysis: none', () => {
    expect(splitByPosition({ rule: { source: 'kick' } }, beatPresses([0, 2]), grid(8, 4))).toBeNull();
    expect(splitByPosition({ rule: { source: 'kick' } }, beatPresses([0, 0.5]), null)).toBeNull();
  });
});

describe('applySplit', () => {
  const pad: PadRec = {
    id: 'p1',
    name: 'Kick',
    color: '#ff7a1a',
    rule: { source: 'kick', min: 0.3, added: [1.5], removed: [2] },
    targets: [{ id: 't1', key: 'n:1:36', kind: 'osc' }],
    swaps: [{ id: 's', from: 0, to: 1, targets: [{ id: 't2', key: 'k', kind: 'osc' }] }],
  };
  const parts = [
    { suffix: 'strong', min: 0.8, max: 1, n: 2 },
    { suffix: 'medium', min: 0.6, max: 0.7995, n: 2 },
    { suffix: 'soft', min: 0.3, max: 0.5995, n: 2 },
  ];
  const label = (s: string) => s.toUpperCase();
  it('narrows the pad and inserts the further parts right after it', () => {
    const doc = { pads: [pad, { id: 'p2', name: 'Other', color: '#3dffa0' }] };
    const next = applySplit(doc, 0, 'strength', parts, label)!;
    const ps = next.pads as PadRec[];
    expect(ps.map((p) => [p.id, p.name, p.color])).toEqual([
      ['p1', 'Kick · STRONG', '#ff7a1a'],
      ['p3', 'Kick · MEDIUM', '#2ad4ff'],
      ['p4', 'Kick · SOFT', '#ff4d8d'],
      ['p2', 'Other', '#3dffa0'],
    ]);
    expect(ps[0].rule).toMatchObject({ min: 0.8, max: 1, added: [1.5], removed: [2] });
    expect(ps[1].rule).toMatchObject({ min: 0.6, max: 0.7995, added: [], removed: [2] });
    expect(ps[1].targets).toEqual([{ id: '', key: '', kind: 'osc' }]);
    expect(ps[1].swaps?.[0]).toMatchObject({ id: '', targets: [{ id: '', key: '', kind: 'osc' }] });
  });
  it('a place split writes pos; the pad count limit holds', () => {
    const place = [
      { suffix: 'beat1', pos: [1], n: 1 },
      { suffix: 'off', pos: [0], n: 1 },
    ];
    expect((applySplit({ pads: [pad] }, 0, 'place', place, label)!.pads as PadRec[])[1].rule?.pos).toEqual([0]);
    const many = (n: number) => ({ pads: [pad, ...Array.from({ length: n - 1 }, (_, k) => ({ id: 'q' + k }))] });
    expect(applySplit(many(15), 0, 'strength', parts, label)).toBeNull();
    expect(applySplit(many(14), 0, 'strength', parts, label)!.pads).toHaveLength(16);
    expect(applySplit({ pads: [pad] }, 0, 'strength', parts.slice(0, 1), label)).toBeNull();
    expect(applySplit({ pads: [pad] }, 3, 'strength', parts, label)).toBeNull();
  });
  it('copyPadAsNew lays the patch over a copy', () => {
    const c = copyPadAsNew({ pads: [pad] }, pad, 'N', { min: 0.9 }, '#000');
    expect(c).toMatchObject({ id: 'p2', name: 'N', color: '#000', rule: { source: 'kick', min: 0.9 } });
    expect(pad.rule?.min).toBe(0.3);
  });
});
