import { beforeEach, describe, expect, it } from 'vitest';
import { commitTarget } from '../../src/targets/commit';
import { initialState, uiStore } from '../../src/state';
import type { PadRec, Target } from '../../src/model/target';

const clip = (n: number): Target => ({
  kind: 'res',
  name: 'Clip ' + n,
  address: '/composition/layers/1/clips/' + n + '/connect',
  ptype: 'event',
  piano: false,
});
const held: Target = { kind: 'res', name: 'Blur', address: '/composition/layers/1/video/effects/blur/bypassed', ptype: 'bool' };
const fader: Target = { kind: 'osc', name: 'Opacity', address: '/Composition/Layers/1/Video/Opacity', ptype: 'range' };
const midi: Target = { kind: 'midi', name: '' };

function load(pads: PadRec[], snapshot: unknown = null) {
  uiStore.setState({
    ...initialState(),
    modeNote: undefined,
    hash: 'h',
    snapshot: snapshot as never,
    song: { doc: { hash: 'h', pads }, presses: [] },
  });
}
const pads = () => uiStore.getState().song!.doc.pads as PadRec[];

describe('commitTarget', () => {
  beforeEach(() => load([]));

  it.each([
    [
      'a Resolume clip replaces the only MIDI key and names a default-named pad',
      { name: 'Pad 3', mode: 'trigger', targets: [{ ...midi, id: 'm' }] },
      clip(1),
      ['res'],
      'trigger',
      'Clip 1',
      null,
    ],
    ['a second MIDI key is appended', { name: 'Pad 3', targets: [{ ...midi, id: 'm' }] }, midi, ['midi', 'midi'], 'trigger', 'Pad 3', null],
    [
      'a held target beside a clip makes a trigger pad flash',
      { name: 'Kick', mode: 'trigger', flashMs: 0, targets: [clip(1)] },
      held,
      ['res', 'res'],
      'flash',
      'Kick',
      'piano',
    ],
    [
      'a fader after a flash pad leaves it flash',
      { name: 'Kick', mode: 'flash', flashMs: 80, targets: [clip(1), held] },
      fader,
      ['res', 'res', 'osc'],
      'flash',
      'Kick',
      null,
    ],
    [
      'a first fader beside a MIDI key makes the pad float',
      { name: '', mode: 'trigger', targets: [midi, midi] },
      fader,
      ['midi', 'midi', 'osc'],
      'float',
      'Opacity',
      'float',
    ],
  ])('%s', (_, pad, c, kinds, mode, name, why) => {
    load([pad as PadRec]);
    commitTarget({ pad: 0, target: null }, c);
    const p = pads()[0];
    expect(p.targets!.map((x) => x.kind)).toEqual(kinds);
    expect([p.mode ?? 'trigger', p.name]).toEqual([mode, name]);
    if (mode !== 'trigger') expect(p.flashMs).toBeGreaterThan(0);
    const note = uiStore.getState().modeNote as { why?: string } | undefined;
    expect(note?.why ?? null).toBe(why);
    const added = p.targets!.at(-1)!;
    expect(added.id).toMatch(/^t[0-9a-z]{6}$/);
    expect(added.key).toBe('');
    if (added.address) expect(added.address).toBe(added.address.toLowerCase());
  });

  it('a changed value keeps the id and key; a changed address does not', () => {
    const own = { ...clip(1), id: 'tk', key: 'n:1:36', args: [{ type: 'int', value: 1 }] };
    load([{ targets: [own] }]);
    commitTarget({ pad: 0, target: 0 }, { ...own, args: [{ type: 'int', value: 5 }], _own: true });
    expect(pads()[0].targets![0]).toMatchObject({ id: 'tk', key: 'n:1:36', args: [{ type: 'int', value: 5 }] });
    expect(pads()[0].targets![0]._own).toBeUndefined();
    commitTarget({ pad: 0, target: 0 }, { ...own, address: '/composition/layers/2/clips/1/connect' });
    expect(pads()[0].targets![0].id).not.toBe('tk');
    expect(pads()[0].targets![0].key).toBe('');
  });

  it("a swap opened for three pads' presses gets the target, with copies of their own in the others", () => {
    const swap = () => ({ id: '', from: 0, to: 2, at: [1], targets: [] as Target[] });
    load([{ name: 'Pad 1', mode: 'trigger', targets: [clip(9)], swaps: [swap()] }, { swaps: [swap()] }, { swaps: [{}, swap()] }]);
    uiStore.setState({ sel: [{ pi: 0, t: 1 }] });
    commitTarget(
      {
        pad: 0,
        target: null,
        swap: 0,
        also: [
          { pad: 1, swap: 0 },
          { pad: 2, swap: 1 },
          { pad: 7, swap: 0 },
        ],
        n: 3,
      },
      held,
    );
    const got = pads().map((p) => p.swaps!.at(-1)!.targets![0]);
    expect(got.map((t) => t.name)).toEqual(['Blur', 'Blur', 'Blur']);
    expect(new Set(got.map((t) => t.id)).size).toBe(3);
    expect([pads()[0].mode, pads()[0].name]).toEqual(['trigger', 'Pad 1']);
    expect(uiStore.getState().picker).toBeNull();
    expect(uiStore.getState().sel).toEqual([]);
  });

  it('a recorder cue brings the press kind of its mode; a pad that is gone changes nothing', () => {
    load([{ mode: 'trigger', targets: [clip(1)] }], { tc: { cues: [{ id: 'c1', name: 'Fade', mode: 'float' }] } });
    commitTarget({ pad: 0, target: null }, { kind: 'tc', cueId: 'c1', name: 'Fade' });
    expect(pads()[0].mode).toBe('trigger');
    load([{ mode: 'trigger', targets: [] }], { tc: { cues: [{ id: 'c1', name: 'Fade', mode: 'float' }] } });
    commitTarget({ pad: 0, target: null }, { kind: 'tc', cueId: 'c1', name: 'Fade' });
    expect(pads()[0].mode).toBe('float');
    const before = uiStore.getState().song;
    commitTarget({ pad: 4, target: null }, clip(2));
    expect(uiStore.getState().song).toBe(before);
  });
});
