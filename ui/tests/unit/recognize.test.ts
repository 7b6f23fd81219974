import { describe, expect, it } from 'vitest';
import { fallbackRecognition, normalizeAddress } from '../../src/recognize/recognize';
import {
  midiKeyText,
  padModeAfterTarget,
  paramRangeText,
  paramTypeText,
  paramValueText,
  pressKindUnderMode,
  targetFromRecognition,
  targetPressKind,
  missingRecorderOutput,
} from '../../src/recognize/targetHelpers';
import type { Target } from '../../src/model/target';

const i = (value: number) => ({ type: 'int', value });
const f = (value: number) => ({ type: 'float', value });

describe('fallbackRecognition', () => {
  it.each([
    ['/composition/layers/2/clips/3/connect', true, 'trigger', [i(1)], [i(0)], 'event', '', 'clips · 3 · connect'],
    ['/composition/selectedclip/connect', true, 'trigger', [i(1)], [i(0)], 'event', '', 'composition · selectedclip · connect'],
    ['/composition/columns/4/connect', true, 'trigger', [i(1)], [i(0)], 'event', '', 'columns · 4 · connect'],
    ['/composition/layers/1/video/effects/blur/bypassed', true, 'piano', [i(0)], [i(1)], 'bool', '', 'effects · blur · bypassed'],
    ['/composition/layers/1/bypassed', true, 'piano', [i(1)], [i(0)], 'bool', '', 'layers · 1 · bypassed'],
    ['/composition/layers/1/solo', true, 'piano', [i(1)], [i(0)], 'bool', '', 'layers · 1 · solo'],
    ['/Composition/Layers/1/Video/Opacity', true, 'float', [f(1)], [f(0)], 'range', '', '1 · video · opacity'],
    ['/composition/tempocontroller/tempo', true, 'float', [f(1)], [f(0)], 'range', '', 'composition · tempocontroller · tempo'],
    ['/composition/tempocontroller/resync', true, 'trigger', [i(1)], [i(0)], 'event', '', 'composition · tempocontroller · resync'],
    ['/foo/bar', true, 'trigger', [i(1)], [i(0)], 'event', 'notComp', 'foo · bar'],
    ['composition/x', false, 'trigger', [i(1)], [], 'unknown', 'slash', 'composition/x'],
    ['/composition/layers/*/clips', false, 'trigger', [i(1)], [], 'unknown', 'chars', '/composition/layers/*/clips'],
    ['/composition/la yers', false, 'trigger', [i(1)], [], 'unknown', 'chars', '/composition/la yers'],
    ['/a#b', false, 'trigger', [i(1)], [], 'unknown', 'chars', '/a#b'],
    ['/composition/', false, 'trigger', [i(1)], [], 'unknown', 'empty', '/composition/'],
    ['  /  ', false, 'trigger', [i(1)], [], 'unknown', 'empty', '/'],
    ['', false, 'trigger', [i(1)], [], 'unknown', 'empty', ''],
  ])('%s', (address, ok, kind, args, upArgs, ptype, warn, name) => {
    const r = fallbackRecognition(address);
    expect({ ok: r.ok, kind: r.kind, args: r.args, upArgs: r.upArgs, ptype: r.param.ptype, warn: r.warn, name: r.name }).toEqual({
      ok,
      kind,
      args,
      upArgs,
      ptype,
      warn,
      name,
    });
    expect(r.param.address).toBe(address.trim().toLowerCase());
  });
});

describe('normalizeAddress', () => {
  it.each([
    ['  /Composition/Layers/1/Video/Opacity ', '/composition/layers/1/video/opacity'],
    ['/COMPOSITION/x', '/composition/x'],
    ['/MyApp/Go', '/MyApp/Go'],
    [' /MyApp/Go ', '/MyApp/Go'],
    ['/compositionX/A', '/compositionX/A'],
    ['', ''],
  ])('%j -> %j', (text, want) => expect(normalizeAddress(text)).toBe(want));
});

describe('midiKeyText', () => {
  it.each([
    ['n:16:36', 'C2 · ch16'],
    ['n:1:60', 'C4 · ch1'],
    ['n:3:61', 'C#4 · ch3'],
    ['n:1:0', 'C-1 · ch1'],
    ['n:10:127', 'G9 · ch10'],
    ['cc:1:7', 'cc:1:7'],
    ['n:1:x', 'n:1:x'],
    ['', '–'],
    [undefined, '–'],
  ])('%j -> %j', (key, want) => expect(midiKeyText(key)).toBe(want));
});

describe('parameter texts', () => {
  const t = (key: string, vars?: Record<string, unknown>) => key + (vars ? JSON.stringify(vars) : '');
  it.each([
    [{ min: 0, max: 1 }, '0 … 1'],
    [{ min: -180, max: 180, unit: '°' }, '-180 … 180 °'],
    [{ min: 0.123, max: 1000.6, unit: 'ms' }, '0.12 … 1001 ms'],
    [{ min: 0.5, max: 2 }, '0.5 … 2'],
    [{ min: 0 }, ''],
    [{}, ''],
  ])('range %j', (param, want) => expect(paramRangeText(param)).toBe(want));
  it.each([
    [{ min: 0, max: 10, unit: 'x' }, 0.25, '2.5 x'],
    [{ min: 0, max: 200 }, 1.5, '200'],
    [{ min: 0, max: 200 }, -1, '0'],
    [{}, 0.333, '33 %'],
  ])('value %j at %d', (param, fr, want) => expect(paramValueText(param, fr)).toBe(want));
  it.each([
    [{ ptype: 'range' }, '0 … 1'],
    [{ ptype: 'range', min: 1, max: 5 }, '1 … 5'],
    [{ ptype: 'choice', options: ['a', 'b', 'c'] }, 'ptype.choiceN{"n":3}'],
    [{ ptype: 'choice' }, 'ptype.choice'],
    [{ ptype: 'bool' }, 'ptype.bool'],
    [{ ptype: 'event', piano: true }, 'ptype.pianoClip'],
    [{ ptype: 'event', toggle: true }, 'ptype.toggleClip'],
    [{ ptype: 'event' }, 'ptype.event'],
    [{ ptype: 'color' }, 'ptype.color'],
    [{}, 'ptype.unknown'],
  ])('type %j', (param, want) => expect(paramTypeText({ param } as never, t)).toBe(want));
});

describe('press kinds and pad modes', () => {
  it.each([
    [null, 'trigger'],
    [{ msgs: [{ kind: 'range' }, { kind: 'hold' }] }, 'float'],
    [{ msgs: [{ kind: 'toggle' }] }, 'piano'],
    [{ msgs: [{ kind: 'event' }], ptype: 'range' }, 'trigger'],
    [{ piano: true, ptype: 'range' }, 'piano'],
    [{ ptype: 'range' }, 'float'],
    [{ ptype: 'bool' }, 'piano'],
    [{ ptype: 'event' }, 'trigger'],
    [{}, 'trigger'],
  ])('targetPressKind %j', (target, want) => expect(targetPressKind(target as Target | null)).toBe(want));

  const osc: Target = { kind: 'osc' };
  const midi: Target = { kind: 'midi' };
  it.each([
    ['float pad, two OSC targets, new piano', { mode: 'float', targets: [osc, osc] }, 'piano', 'float'],
    ['trigger pad with a MIDI key, first fader', { mode: 'trigger', targets: [midi, osc] }, 'float', 'float'],
    ['trigger pad, second target piano', { mode: 'trigger', targets: [osc, osc] }, 'piano', 'flash'],
    ['flash pad, third target float', { mode: 'flash', targets: [osc, osc, osc] }, 'float', 'flash'],
    ['no mode, two targets, trigger', { targets: [osc, osc] }, 'trigger', 'trigger'],
    ['single target piano', { mode: 'float', targets: [osc] }, 'piano', 'flash'],
  ])('padModeAfterTarget: %s', (_, pad, kind, want) => expect(padModeAfterTarget(pad, kind)).toBe(want));

  it.each<[string | undefined, Target, string]>([
    ['float', { kind: 'osc', ptype: 'range' }, 'float'],
    ['float', { kind: 'tc' }, 'float'],
    ['float', { kind: 'osc', ptype: 'event' }, 'piano'],
    ['flash', { kind: 'osc', ptype: 'range' }, 'piano'],
    ['trigger', { kind: 'osc', ptype: 'range' }, 'trigger'],
    [undefined, { kind: 'osc', ptype: 'bool' }, 'trigger'],
  ])('pressKindUnderMode %s %j', (mode, target, want) => expect(pressKindUnderMode(mode, target)).toBe(want));
});

describe('targetFromRecognition', () => {
  it('uses the fallback rules without a recognition and normalises the address', () => {
    expect(targetFromRecognition(' /Composition/Layers/1/Solo', null)).toEqual({
      kind: 'osc',
      name: 'layers · 1 · solo',
      address: '/composition/layers/1/solo',
      args: [i(1)],
      upArgs: [i(0)],
      host: '',
      port: 0,
      ptype: 'bool',
      piano: false,
    });
  });
  it('takes a native recognition as it is', () => {
    const r = { ok: true, kind: 'trigger', args: [i(1)], upArgs: [], name: 'Clip A', warn: '', have: [], param: { ptype: 'event', piano: true } };
    expect(targetFromRecognition('/composition/layers/1/clips/1/connect', r, 'res')).toMatchObject({
      kind: 'res',
      name: 'Clip A',
      ptype: 'event',
      piano: true,
      upArgs: [],
    });
  });
});

describe('missingRecorderOutput', () => {
  const snap = (outs: { host: string; port: number }[], linked = true) => ({
    link: { linked },
    tc: { outs },
    settings: { resolume: { host: '127.0.0.1', oscPort: 7000 } },
  });
  it.each([
    ['localhost:7000 with an output 127.0.0.1:7000', snap([{ host: '127.0.0.1', port: 7000 }]), { kind: 'res', host: 'localhost', port: 7000 }, null],
    [
      'localhost:7001 with an output 127.0.0.1:7000',
      snap([{ host: '127.0.0.1', port: 7000 }]),
      { kind: 'res', host: 'localhost', port: 7001 },
      { host: 'localhost', port: 7001 },
    ],
    [
      'port only: host of the recorder output',
      snap([{ host: '10.0.0.2', port: 7000 }]),
      { kind: 'osc', host: '', port: 9000 },
      { host: '10.0.0.2', port: 9000 },
    ],
    ['not linked', snap([], false), { kind: 'osc', host: '10.0.0.9', port: 1 }, null],
    ['no own host or port', snap([]), { kind: 'osc', host: ' ', port: 0 }, null],
    ['a recorder cue', snap([]), { kind: 'tc', host: 'x', port: 1 }, null],
    ['no outputs: the settings port', snap([]), { kind: 'osc', host: '::1' }, { host: '::1', port: 7000 }],
  ])('%s', (_, snapshot, target, want) => expect(missingRecorderOutput(snapshot, target as Target)).toEqual(want));
});
