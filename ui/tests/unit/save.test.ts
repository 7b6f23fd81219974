import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { editDoc, flushSave, sameJson, saveBusy } from '../../src/save';
import { uiStore } from '../../src/state';
import type { Press, SongData } from '../../src/model/types';

describe('sameJson', () => {
  it.each([
    ['the same numbers', 1, 1, true],
    ['a number and its text', 1, '1', false],
    ['null and an empty object', null, {}, false],
    ['an empty list and an empty object', [], {}, false],
    ['objects with their keys in another order', { t: 1, s: 0.5, manual: true }, { manual: true, s: 0.5, t: 1 }, true],
    ['a key left out and a key set to undefined', { t: 1 }, { t: 1, s: undefined }, true],
    ['a key more', { t: 1 }, { t: 1, s: 1 }, false],
    ['the same keys with another value deep down', { pads: [{ rule: { at: [1, 2] } }] }, { pads: [{ rule: { at: [1, 3] } }] }, false],
    ['lists in another order', [1, 2], [2, 1], false],
    ['lists of another length', [[{ t: 1 }]], [[{ t: 1 }], []], false],
  ])('%s', (_, a, b, want) => {
    expect(sameJson(a, b)).toBe(want);
    expect(sameJson(b, a)).toBe(want);
  });
});

// The save queue against a fake bridge: the replies are set per command, every call is kept.
type Call = { name: string; args: Record<string, unknown> };
let calls: Call[];
let replies: Record<string, unknown>;
let frames: FrameRequestCallback[];

const song = (presses: Press[][]): SongData => ({
  doc: { hash: 'aaaaaaaaaaaaaaaa', pads: [{ id: 'p1', name: 'Kick', rule: { source: 'kick' }, targets: [] }] },
  presses,
});

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  replies = {};
  frames = [];
  (globalThis as { window?: unknown }).window = {
    __TAMRIX_BRIDGE__: {
      invoke: (name: string, args: Record<string, unknown>) => {
        calls.push({ name, args });
        return Promise.resolve(replies[name] ?? null);
      },
      listen: () => () => {},
      dialog: () => Promise.resolve(null),
    },
  };
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  uiStore.setState({ hash: 'aaaaaaaaaaaaaaaa', song: song([[{ t: 1, s: 1 }]]) });
});

afterEach(async () => {
  await flushSave();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  delete (globalThis as { window?: unknown }).window;
  uiStore.setState({ hash: null, song: null });
});

/** Runs the animation frames asked for so far. */
const frame = () => {
  const now = frames.splice(0);
  for (const cb of now) cb(0);
};
const saves = () => calls.filter((c) => c.name === 'save_song').length;
const addPress = (t: number) =>
  editDoc(
    (doc) => {
      doc.pads![0].name = 'Kick ' + t;
      return doc;
    },
    true,
    'act',
    (lists) => [[...lists[0], { t, s: 1, manual: true }]],
  );

describe('the save of an action', () => {
  it('starts after the two frames that show the action, not before', async () => {
    addPress(2);
    expect(saveBusy()).toBe(true);
    await vi.advanceTimersByTimeAsync(0);
    frame();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves()).toBe(0);
    frame();
    await vi.advanceTimersByTimeAsync(0);
    expect(saves()).toBe(1);
    expect(calls.find((c) => c.name === 'save_song')!.args.doc).toEqual(uiStore.getState().song!.doc);
  });

  it('starts without frames too (a hidden page draws none), once', async () => {
    addPress(2);
    await vi.advanceTimersByTimeAsync(99);
    expect(saves()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toBe(1);
    frame();
    frame();
    await vi.advanceTimersByTimeAsync(200);
    expect(saves()).toBe(1);
    expect(saveBusy()).toBe(false);
  });

  it('is sent at once by flushSave, and only once', async () => {
    addPress(2);
    await flushSave();
    expect(saves()).toBe(1);
    frame();
    frame();
    await vi.advanceTimersByTimeAsync(200);
    expect(saves()).toBe(1);
  });

  it('sends the newest document when actions follow each other before it starts', async () => {
    addPress(2);
    frame();
    addPress(3);
    await vi.advanceTimersByTimeAsync(200);
    expect(saves()).toBe(1);
    expect((calls.find((c) => c.name === 'save_song')!.args.doc as { pads: { name: string }[] }).pads[0].name).toBe('Kick 3');
  });
});

describe('a change of a song switched away from before its save', () => {
  const other = 'bbbbbbbbbbbbbbbb';
  const savedNames = () =>
    calls.filter((c) => c.name === 'save_song').map((c) => (c.args.doc as { hash: string; pads: { name: string }[] }).pads[0].name);

  it.each([
    ['a typed change', false],
    ['an action', true],
  ])('is still saved: %s', async (_, isAction) => {
    editDoc((doc) => {
      doc.pads![0].name = 'Renamed';
      return doc;
    }, isAction);
    // Another song opens before the save goes out: the store holds no document of the first one.
    uiStore.setState({ hash: other, song: null });
    await vi.advanceTimersByTimeAsync(200);
    expect(savedNames()).toEqual(['Renamed']);
    expect((calls.find((c) => c.name === 'save_song')!.args.doc as { hash: string }).hash).toBe('aaaaaaaaaaaaaaaa');
    expect(saveBusy()).toBe(false);
  });

  it("goes out before the next song's change, each once", async () => {
    addPress(2);
    uiStore.setState({ hash: other, song: { doc: { hash: other, pads: [{ id: 'q1', name: 'Snare', targets: [] }] }, presses: [[]] } });
    editDoc((doc) => {
      doc.pads![0].name = 'Snare 2';
      return doc;
    }, true);
    await vi.advanceTimersByTimeAsync(200);
    expect(savedNames()).toEqual(['Kick 2', 'Snare 2']);
  });
});

describe('the answers to a save', () => {
  it('leave the song as it is when they say again what is shown', async () => {
    addPress(2);
    const shown = uiStore.getState().song!;
    // The engine's document and lists, with their keys in its own order.
    replies.save_song = { ok: true, doc: JSON.parse(JSON.stringify(shown.doc)) };
    replies.get_presses = [
      [
        { s: 1, t: 1 },
        { manual: true, s: 1, t: 2 },
      ],
    ];
    await flushSave();
    expect(calls.map((c) => c.name)).toEqual(['save_song', 'get_presses']);
    expect(uiStore.getState().song).toBe(shown);
  });

  it('put the engine lists in place of those shown when they differ', async () => {
    addPress(2);
    const shown = uiStore.getState().song!;
    replies.save_song = { ok: true, doc: JSON.parse(JSON.stringify(shown.doc)) };
    replies.get_presses = [
      [
        { s: 1, t: 1 },
        { manual: true, s: 1, t: 2.125 },
      ],
    ];
    await flushSave();
    expect(uiStore.getState().song!.presses).toEqual(replies.get_presses);
    expect(uiStore.getState().song!.doc).toEqual(shown.doc);
  });

  it('take the stored target keys into the document', async () => {
    uiStore.setState({ song: { ...song([[]]), doc: { hash: 'aaaaaaaaaaaaaaaa', pads: [{ id: 'p1', targets: [{ id: 't1' }] }] } } });
    editDoc((doc) => doc, true);
    replies.save_song = { ok: true, doc: { hash: 'aaaaaaaaaaaaaaaa', pads: [{ id: 'p1', targets: [{ id: 't1', key: 'k1' }] }] } };
    replies.get_presses = [[]];
    await flushSave();
    expect(uiStore.getState().song!.doc.pads![0].targets).toEqual([{ id: 't1', key: 'k1' }]);
  });
});
