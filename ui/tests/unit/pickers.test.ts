import { describe, expect, it } from 'vitest';
import { compositionRows, listedCues, listedParams, paramLabel, statusLine, type TreeRow } from '../../src/pickers/tree';
import type { CompSummary } from '../../src/model/composition';
import { afterLearned, afterSkip, learnedCandidate, stepValues, waitingAfterReply, withStepValue, type LearnState } from '../../src/pickers/learn';
import { sendsText, testHoldMs } from '../../src/pads/press';
import type { Target } from '../../src/model/target';

// Keys come back as they are, with their values, so the tests read what the rows would show.
const t = (key: string, vars?: Record<string, string | number>) => (vars ? key + JSON.stringify(vars) : key);

const comp: CompSummary = {
  nParams: 40,
  effects: [{ name: 'Flash', osc: 'flash', bypassed: true }],
  columns: [
    { index: 1, name: 'Intro', connected: false },
    { index: 2, name: 'Drop', connected: true },
  ],
  groups: [{ index: 1, name: 'Backs', effects: [{ name: 'Blur', osc: 'blur', bypassed: false }] }],
  layers: [
    {
      index: 1,
      name: 'Base',
      clips: [
        { index: 1, name: 'Clouds', empty: false },
        { index: 2, name: '', empty: true },
        { index: 3, name: 'Strobe loop', empty: false, piano: true },
      ],
      effects: [{ name: 'Strobe', osc: 'strobe', bypassed: true }],
    },
    {
      index: 2,
      name: 'Top',
      clips: [{ index: 1, name: 'Logo', empty: false, toggle: true }],
      effects: [{ name: 'Blur', osc: 'blur2', bypassed: true }],
    },
  ],
};

/** One short text per row: its kind and its address or node. */
const shape = (rows: TreeRow[]) =>
  rows.map((r) => {
    if (r.type === 'node') return 'node ' + r.node;
    if (r.type === 'heading') return 'heading';
    return r.type + ' ' + r.address;
  });

describe('composition tree', () => {
  it('lists every element in order, layers from the last, with their addresses, and no empty clip', () => {
    expect(shape(compositionRows(comp, '', t))).toEqual([
      'node /composition',
      'effect /composition/video/effects/flash/bypassed',
      'heading',
      'column /composition/columns/1/connect',
      'column /composition/columns/2/connect',
      'node /composition/groups/1',
      'effect /composition/groups/1/video/effects/blur/bypassed',
      'node /composition/layers/2',
      'opacity /composition/layers/2/video/opacity',
      'effect /composition/layers/2/video/effects/blur2/bypassed',
      'clip /composition/layers/2/clips/1/connect',
      'node /composition/layers/1',
      'opacity /composition/layers/1/video/opacity',
      'effect /composition/layers/1/video/effects/strobe/bypassed',
      'clip /composition/layers/1/clips/1/connect',
      'clip /composition/layers/1/clips/3/connect',
    ]);
  });

  it.each([
    // A clip's name keeps only its layer (with that layer's matching effects: none here).
    [
      'LOGO',
      [
        'node /composition',
        'heading',
        'node /composition/groups/1',
        'node /composition/layers/2',
        'opacity /composition/layers/2/video/opacity',
        'clip /composition/layers/2/clips/1/connect',
      ],
    ],
    // An effect's name finds it under the group and the layer that have it.
    [
      'blur',
      [
        'node /composition',
        'heading',
        'node /composition/groups/1',
        'effect /composition/groups/1/video/effects/blur/bypassed',
        'node /composition/layers/2',
        'opacity /composition/layers/2/video/opacity',
        'effect /composition/layers/2/video/effects/blur2/bypassed',
      ],
    ],
    // A layer's name keeps all of its effects and non-empty clips; a group's name all of its effects.
    [
      'bas',
      [
        'node /composition',
        'heading',
        'node /composition/groups/1',
        'node /composition/layers/1',
        'opacity /composition/layers/1/video/opacity',
        'effect /composition/layers/1/video/effects/strobe/bypassed',
        'clip /composition/layers/1/clips/1/connect',
        'clip /composition/layers/1/clips/3/connect',
      ],
    ],
    ['backs', ['node /composition', 'heading', 'node /composition/groups/1', 'effect /composition/groups/1/video/effects/blur/bypassed']],
    ['drop', ['node /composition', 'heading', 'column /composition/columns/2/connect', 'node /composition/groups/1']],
    ['nothing like it', ['node /composition', 'heading', 'node /composition/groups/1']],
  ])('search %j', (search, want) => {
    expect(shape(compositionRows(comp, search, t))).toEqual(want);
  });

  it('labels nodes with index and name, and passes the search and strip to their lists', () => {
    const nodes = compositionRows(comp, 'x', t).filter((r) => r.type === 'node');
    expect(nodes.map((r) => r.type === 'node' && [r.label, r.search, r.strip])).toEqual([
      ['tgt.comp', 'x', undefined],
      ['tgt.group 1 · Backs', 'x', 2],
    ]);
    const layer = compositionRows(comp, '', t).find((r) => r.type === 'node' && r.node.endsWith('layers/2'));
    expect(layer).toMatchObject({ label: 'Layer 2 · Top', strip: 2 });
  });

  it('gives no columns heading without columns and survives a summary of wrong shapes', () => {
    expect(shape(compositionRows({ layers: [{ index: 1, name: 'L', clips: undefined }], columns: [] }, '', t))).toEqual([
      'node /composition',
      'node /composition/layers/1',
      'opacity /composition/layers/1/video/opacity',
    ]);
    expect(shape(compositionRows({ effects: null, groups: 'x', layers: 7 } as unknown as CompSummary, '', t))).toEqual(['node /composition']);
  });
});

describe('parameter lists', () => {
  const rec = (name: string, address: string, ptype: string) => ({ name, param: { address, ptype }, kind: 'trigger', ok: true });
  const reply = [
    rec('Layer 2 · Blur · Amount', '/composition/layers/2/video/effects/blur/effect/amount', 'range'),
    rec('Layer 2 · Name', '/composition/layers/2/name', 'text'),
    rec('Layer 2 · Selected', '/composition/layers/2/select', 'state'),
    rec('Layer 2 · Clear', '/composition/layers/2/clear', 'event'),
    { name: 'no param', ok: true },
    null,
  ];

  it.each([
    ['', ['Layer 2 · Blur · Amount', 'Layer 2 · Clear']],
    ['AMOUNT', ['Layer 2 · Blur · Amount']],
    ['layers/2/clear', ['Layer 2 · Clear']],
    ['name', []],
  ])('search %j keeps %j, never states, texts or records without a parameter', (search, want) => {
    expect(listedParams(reply, search).map((r) => r.name)).toEqual(want);
  });

  it.each([null, {}, 'x', 3])('a reply that is not a list (%j) is empty', (r) => expect(listedParams(r, '')).toEqual([]));

  it.each([
    ['Layer 2 · Blur · Amount', 1, 'Blur', 'Amount'],
    ['Layer 2 · Blur · Amount', undefined, 'Blur', 'Amount'],
    ['Blur · Amount', 1, 'Blur', 'Amount'],
    ['Layer 2 · Video · Opacity', 2, undefined, 'Opacity'],
    ['Layer 2 · Opacity', 2, undefined, 'Layer 2 · Opacity'],
    ['Group 1 · Master', 2, undefined, 'Group 1 · Master'],
    ['Composition · Tempo · BPM', undefined, undefined, 'Composition · Tempo · BPM'],
    ['Layer 1 · Blur Pro · Size', 1, 'Blur', 'Blur Pro · Size'],
  ])('label of %j (strip %j, after %j) is %j', (name, strip, after, want) => expect(paramLabel(name, strip, after)).toBe(want));
});

describe('status line', () => {
  it.each([
    [
      { ok: true, host: '127.0.0.1', port: 8080, layers: 3, clips: 12, ms: 18, tempo: 128 },
      { nParams: 40 },
      '127.0.0.1:8080 · 3 layers · 12 clips · tgt.nParams{"n":40} · 18 ms · 128.00 BPM',
    ],
    [{ ok: true, host: 'vj', port: 80, layers: 0, clips: 0, ms: 3, tempo: null }, { nParams: 0 }, 'vj:80 · 0 layers · 0 clips · 3 ms'],
    [{ ok: true, host: 'vj', port: 80, layers: 1, clips: 1, ms: 250, tempo: 99.456 }, null, 'vj:80 · 1 layers · 1 clips · 250 ms · 99.46 BPM'],
  ])('%j', (status, c, want) => expect(statusLine(status, c, t)).toBe(want));
});

describe('recorder cues', () => {
  const cues = [
    { id: 'a', name: 'Zeta', address: '/x/1', folderId: 'f1' },
    { id: 'b', name: 'alpha', address: '/x/2', folderId: 'f2' },
    { id: 'c', name: 'Beta', address: '/drop', folderId: 'f2' },
    { id: 'd', name: 'Ánh', address: '', folderId: null },
  ];
  it.each([
    [{ cues, folder: 'f2' }, '', ['b', 'c', 'd', 'a']],
    [{ cues, folder: null }, '', ['b', 'd', 'c', 'a']],
    [{ cues, folder: 'f1' }, 'DROP', ['c']],
    [{ cues, folder: 'f1' }, 'zeta /x', ['a']],
    [{ cues, folder: 'f1' }, 'nothing', []],
    [null, '', []],
  ])('%#: folder first, then by name; the search runs over name and address', (tc, search, want) =>
    expect(listedCues(tc, search).map((c) => c.id)).toEqual(want),
  );
});

describe('MIDI learn', () => {
  it.each([
    [null, { waiting: true, ports: '', missing: [] }],
    [
      { on: true, ports: ['APC40', 'TouchOSC'], missing: [], mapped: 12, error: null },
      { waiting: true, ports: 'APC40, TouchOSC', missing: [] },
    ],
    [
      { on: true, ports: ['APC40'], missing: ['Launchpad'], mapped: 0, error: 'no MIDI map' },
      { waiting: true, ports: 'APC40', missing: ['Launchpad'], error: 'no MIDI map' },
    ],
    // An error beside mapped keys is not the map's failure.
    [
      { on: true, ports: [], mapped: 3, error: 'stale' },
      { waiting: true, ports: '', missing: [] },
    ],
  ])('reply %j gives %j', (reply, want) => expect(waitingAfterReply(reply)).toEqual(want));

  const msgs = [
    {
      address: '/composition/layers/1/clips/2/connect',
      args: [{ type: 'int', value: 1 }],
      upArgs: [{ type: 'int', value: 0 }],
      kind: 'hold',
      choices: 0,
    },
    { address: '/composition/layers/1/video/effects/blur/effect/mode', args: [{ type: 'int', value: 3 }], upArgs: [], kind: 'step', choices: 5 },
  ];

  it('a result makes the candidate of its first message and keeps all of them with the mode', () => {
    const waiting: LearnState = { waiting: true, ports: 'APC40', missing: [] };
    const next = afterLearned(waiting, { name: 'Pad 3', msgs, mode: 'flash', port: 'APC40' });
    expect(next?.state).toEqual({ got: { name: 'Pad 3', msgs, mode: 'flash', port: 'APC40' } });
    expect(next?.candidate).toEqual({
      kind: 'res',
      name: 'Pad 3',
      address: msgs[0].address,
      args: msgs[0].args,
      upArgs: msgs[0].upArgs,
      msgs,
      learned: 'Pad 3',
      _mode: 'flash',
    });
    expect(afterLearned(waiting, { name: 'Fader 1', msgs: [], preset: 'APC' })).toEqual({
      state: { got: { name: 'Fader 1', msgs: [], preset: 'APC' } },
      candidate: null,
    });
    expect(learnedCandidate({ name: 'x', msgs: [{ address: '/a' }] })).toMatchObject({ args: [], upArgs: [] });
  });

  it('a time-out keeps the last skip; empty payloads change nothing; skips count only while waiting', () => {
    const skip = { name: 'Knob 1', ui: true };
    const waiting: LearnState = { waiting: true, ports: '', missing: [], skip };
    expect(afterLearned(waiting, { timeout: true })?.state).toEqual({ timeout: true, skip });
    expect(afterLearned({ waiting: true, ports: '', missing: [] }, { timeout: true })?.state).toEqual({ timeout: true });
    expect(afterLearned(waiting, {})).toBeNull();
    expect(afterLearned(waiting, null)).toBeNull();
    expect(afterSkip({ waiting: true, ports: 'A', missing: [] }, skip)).toEqual({ waiting: true, ports: 'A', missing: [], skip });
    const got: LearnState = { got: { name: 'x' } };
    expect(afterSkip(got, skip)).toBe(got);
    expect(afterSkip(null, skip)).toBeNull();
    expect(afterSkip({ timeout: true }, skip)).toEqual({ timeout: true });
  });

  it.each([
    [5, [0, 1, 2, 3, 4]],
    [0, [0, 1]],
    [undefined, [0, 1]],
    [1, [0, 1]],
    [3, [0, 1, 2]],
  ])('a step message with choices %j offers %j', (choices, want) => expect(stepValues(choices)).toEqual(want));

  it('choosing a step value changes that message in the candidate, from the result when the candidate is another', () => {
    const result = { name: 'Pad 3', msgs, mode: 'flash' };
    const fromResult = withStepValue({ kind: 'osc', name: 'typed' }, result, 1, 4);
    expect(fromResult?.learned).toBe('Pad 3');
    expect(fromResult?.msgs?.map((m) => m.args)).toEqual([msgs[0].args, [{ type: 'int', value: 4 }]]);
    const again = withStepValue(fromResult, result, 1, 2);
    expect(again?.msgs?.[1].args).toEqual([{ type: 'int', value: 2 }]);
    expect(again?.msgs?.[0]).toBe(fromResult?.msgs?.[0]);
    expect(msgs[1].args).toEqual([{ type: 'int', value: 3 }]);
  });
});

describe('test press hold', () => {
  const song = (docBpm: unknown, anBpm: unknown) => ({ doc: { bpm: docBpm as number }, analysis: { bpm: anBpm as number } });
  it.each([
    [{ holdBeats: 0.5 }, song(null, 128), 234],
    [{ holdBeats: 0.5, flashMs: 900 }, song(null, 128), 234],
    [{ holdBeats: 1 }, song(100, 128), 600],
    [{ holdBeats: 1 }, song(0, 0), 500],
    [{ holdBeats: 1 }, null, 500],
    [{ holdBeats: 0.0625 }, song(300, null), 20],
    [{ holdBeats: 0, flashMs: 0 }, song(128, 128), 120],
    [{}, song(128, 128), 120],
    [{ flashMs: 300 }, song(128, 128), 300],
    [{ flashMs: 80.6 }, null, 81],
    [{ holdBeats: -1, flashMs: 50 }, song(128, 128), 50],
  ])('pad %j with song %j holds %d ms', (pad, s, want) => expect(testHoldMs(pad, s)).toBe(want));
});

describe('what a target sends', () => {
  const cues = [
    { id: 'c1', address: '/cue/one' },
    { id: 'c2', address: '' },
  ];
  it.each<[Target, string]>([
    [{ kind: 'osc', address: '/a', args: [{ type: 'int', value: 1 }], upArgs: [{ type: 'int', value: 0 }] }, '/a 1 → 0'],
    [{ kind: 'res', address: '/b', args: [{ type: 'float', value: 0.5 }], upArgs: [] }, '/b 0.5'],
    [
      {
        kind: 'res',
        address: '/ignored',
        msgs: [
          { address: '/m/1', args: [{ type: 'int', value: 1 }] },
          {
            address: '/m/2',
            args: [
              { type: 'int', value: 2 },
              { type: 'int', value: 3 },
            ],
          },
        ],
      },
      '/m/1 1  ·  /m/2 2 3',
    ],
    [{ kind: 'tc', cueId: 'c1' }, '/cue/one'],
    [{ kind: 'tc', cueId: 'c2' }, '—'],
    [{ kind: 'tc', cueId: 'gone' }, ''],
    [{ kind: 'midi', name: '' }, ''],
  ])('%j sends %j', (target, want) => expect(sendsText(target, cues)).toBe(want));
});
