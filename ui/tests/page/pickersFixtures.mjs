// Replies for the target pickers and the press panel: a Resolume composition as `resolume_refresh`
// gives it, the parameter records under its nodes, recorder cues, learned MIDI controls and a song
// whose pads press several targets, one press through a per-press swap.
import { appInfo, hashOf, snapshot, stemsNone } from './fixtures.mjs';

export const pickHash = hashOf(0x30);

const effect = (name, osc, bypassed) => ({ name, osc, id: null, bypassId: null, bypassed });
const clip = (index, name, more = {}) => ({ index, id: null, name, empty: false, connected: false, piano: false, toggle: false, ...more });

export const composition = {
  name: 'Show',
  layers: [
    {
      index: 1,
      id: 11,
      name: 'Base',
      clips: [clip(1, 'Clouds'), clip(2, '', { empty: true }), clip(3, 'Strobe loop', { piano: true, connected: true })],
      effects: [effect('Strobe', 'strobe', true)],
      bypassed: false,
    },
    {
      index: 2,
      id: 12,
      name: 'Top',
      clips: [clip(1, 'Logo', { toggle: true })],
      effects: [effect('Blur', 'blur', false)],
      bypassed: false,
    },
  ],
  columns: [
    { index: 1, id: 21, name: 'Intro', connected: false },
    { index: 2, id: 22, name: 'Drop', connected: true },
  ],
  groups: [{ index: 1, name: 'Backs', layers: [1], columns: 2, effects: [effect('Hue', 'hue', true)] }],
  effects: [effect('Flash', 'flash', true)],
  tempo: 128,
  tempoRange: [20, 500],
  nParams: 42,
};

export const refreshOk = {
  status: { ok: true, ms: 17, layers: 2, clips: 4, playing: 1, tempo: 128, host: '127.0.0.1', port: 8080, at: 0, prefs: true, known: true },
  comp: composition,
};

const rec = (name, address, ptype, kind, more = {}) => ({
  ok: true,
  param: {
    address,
    ptype,
    label: name,
    min: null,
    max: null,
    unit: '',
    options: [],
    value: null,
    piano: false,
    toggle: false,
    empty: false,
    exact: true,
    guess: false,
    ...more,
  },
  kind,
  args: [{ type: kind === 'float' ? 'float' : 'int', value: 1 }],
  upArgs: [{ type: kind === 'float' ? 'float' : 'int', value: 0 }],
  name,
  warn: '',
  have: [],
});

/** `resolume_params` replies by node. */
export const paramsByNode = {
  '/composition/layers/2': [
    rec('Layer 2 · Video · Opacity', '/composition/layers/2/video/opacity', 'range', 'float', { min: 0, max: 1 }),
    rec('Layer 2 · Name', '/composition/layers/2/name', 'text', 'trigger'),
    rec('Layer 2 · Select', '/composition/layers/2/select', 'state', 'trigger'),
    rec('Layer 2 · Clear', '/composition/layers/2/clear', 'event', 'trigger', { guess: true, exact: false }),
  ],
  '/composition/layers/2/video/effects/blur': [
    rec('Layer 2 · Blur · Amount', '/composition/layers/2/video/effects/blur/effect/amount', 'range', 'float', { min: 0, max: 100, unit: '%' }),
  ],
  '/composition/groups/1': [rec('Group 1 · Name', '/composition/groups/1/name', 'text', 'trigger')],
};

/** An init script that answers `resolume_params` by its node (the call is still recorded). */
export const paramsInit = (byNode = paramsByNode) => [
  `window.__PARAMS__ = ${JSON.stringify(byNode)};`,
  () => {
    const bridge = window.__TAMRIX_BRIDGE__;
    const invoke = bridge.invoke.bind(bridge);
    bridge.invoke = (name, args) => {
      const p = invoke(name, args);
      if (name !== 'resolume_params') return p;
      return p.then(() => JSON.parse(JSON.stringify(window.__PARAMS__[args.node] ?? [])));
    };
  },
];

export const cues = [
  { id: 'c1', name: 'Zoom in', color: '#ff4d4d', mode: 'hold', address: '/composition/layers/1/clips/1/connect', folderId: 'f1', midiKey: 'n:16:36' },
  { id: 'c2', name: 'Blackout', color: '#3dffa0', mode: 'float', address: '', folderId: 'f2', midiKey: '' },
  { id: 'c3', name: 'Akira', color: '#54a0ff', mode: 'once', address: '/composition/columns/2/connect', folderId: 'f2', midiKey: '' },
];

export const learnedPad = {
  port: 'APC40 mkII',
  device: 'APC40 mkII',
  kind: 'note',
  ch: 1,
  num: 53,
  name: 'Clip Launch 3',
  msgs: [
    {
      address: '/composition/layers/1/clips/3/connect',
      args: [{ type: 'int', value: 1 }],
      upArgs: [{ type: 'int', value: 0 }],
      kind: 'hold',
      choices: 0,
    },
    { address: '/composition/layers/2/video/effects/blur/effect/mode', args: [{ type: 'int', value: 1 }], upArgs: [], kind: 'step', choices: 5 },
  ],
  mode: 'flash',
  mapped: 40,
  preset: 'APC40 Show',
  app: 'Resolume Arena',
  error: '',
};

const tgt = (id, kind, name, address, args, upArgs, more = {}) => ({
  id,
  key: 'n:1:' + id.length,
  kind,
  name,
  address,
  args,
  upArgs,
  host: '',
  port: 0,
  ...more,
});
export const clipTarget = tgt(
  'ta',
  'osc',
  'Clouds',
  '/composition/layers/1/clips/1/connect',
  [{ type: 'int', value: 1 }],
  [{ type: 'int', value: 0 }],
  { ptype: 'event' },
);
export const opacityTarget = tgt(
  'tbb',
  'res',
  'Top opacity',
  '/composition/layers/2/video/opacity',
  [{ type: 'float', value: 1 }],
  [{ type: 'float', value: 0 }],
  { ptype: 'range' },
);
const learnedTarget = tgt('tccc', 'res', 'Clip Launch 3', learnedPad.msgs[0].address, [{ type: 'int', value: 1 }], [], {
  msgs: learnedPad.msgs,
  learned: 'Clip Launch 3',
});

const every = (from, step, n) => Array.from({ length: n }, (_, k) => ({ t: from + k * step, s: 0.5, manual: false, ti: k }));

/** Kick presses every 0.5 s (two targets in turn, the one at 1.5 s on a cue of its own), a pad pressing all its targets, one without any. */
export function pickSong() {
  const beats = Array.from({ length: 64 }, (_, k) => ({ t: k * 0.46875, n: (k % 4) + 1, bar: Math.floor(k / 4) + 1 }));
  return {
    doc: {
      hash: pickHash,
      name: 'Pick song',
      duration: 30,
      bpm: null,
      beatsPerBar: 4,
      downbeatShift: 0,
      pads: [
        {
          id: 'p1',
          name: 'Kick',
          color: '#ff7a1a',
          enabled: true,
          mode: 'flash',
          holdBeats: 0.5,
          flashMs: 120,
          rule: { source: 'kick' },
          targets: [clipTarget, opacityTarget],
          swaps: [{ id: 's1', from: 1.48, to: 1.52, at: [1.5], targets: [{ id: 'tq', key: '', kind: 'tc', cueId: 'c1', name: 'Zoom in' }] }],
        },
        {
          id: 'p2',
          name: 'Pad 2',
          color: '#3dffa0',
          enabled: true,
          mode: 'trigger',
          flashMs: 0,
          all: true,
          rule: { source: 'accent' },
          targets: [{ id: 'tm', key: 'n:1:37', kind: 'midi', name: '' }, learnedTarget],
          swaps: [],
        },
        { id: 'p3', name: 'Empty', color: '#54a0ff', enabled: true, mode: 'trigger', rule: { source: 'hat' }, targets: [], swaps: [] },
      ],
      path: '/music/pick.wav',
    },
    status: { state: 'ready', progress: 1, error: '' },
    analysis: { duration: 30, bpm: 128, beatsPerBar: 4, beats, vocals: false, hits: [] },
    presses: [every(0, 0.5, 16), every(0.25, 1, 2), [{ t: 0.75, s: 0.4, manual: true, ti: 0 }]],
  };
}

/** The replies every picker page needs: a good Resolume read, no native recognition, one message per test. */
export const pickFixtures = (lang = 'en', more = {}) => ({
  get_state: snapshot({ lang }),
  app_info: appInfo,
  stems_status: stemsNone,
  set_settings: {},
  save_song: { ok: true },
  get_presses: null,
  midi_reach: { midiOut: true, heard: null },
  resolume_refresh: refreshOk,
  resolume_comp: { status: null, comp: null },
  resolume_watch: null,
  resolume_params: [],
  midi_learn: { on: false },
  recognize_osc: { $error: 'no engine' },
  test_target: { sent: 1 },
  ...more,
});
