import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { api } from '../../src/api';

type Call = { name: string; args: unknown };
let calls: Call[];
let dialogReply: unknown;

beforeEach(() => {
  calls = [];
  dialogReply = null;
  (globalThis as { window?: unknown }).window = {
    __TAMRIX_BRIDGE__: {
      invoke: (name: string, args: unknown) => {
        calls.push({ name, args });
        return Promise.resolve(null);
      },
      listen: () => () => {},
      dialog: (kind: string, options: unknown) => {
        calls.push({ name: 'dialog:' + kind, args: options });
        return Promise.resolve(dialogReply);
      },
    },
  };
});
afterEach(() => {
  delete (globalThis as { window?: unknown }).window;
});

const last = () => calls[calls.length - 1];

describe('api argument forms', () => {
  it.each([
    ['state', () => api.state(), 'get_state', {}],
    [
      'previewSet, t not a number, from absent',
      () => api.previewSet('h', 1, 'x', 0),
      'preview_set',
      { hash: 'h', playing: true, t: 0, fire: false, from: null },
    ],
    [
      'previewSet, NaN and numbers',
      () => api.previewSet('h', 0, NaN, 'y', 2.5),
      'preview_set',
      { hash: 'h', playing: false, t: 0, fire: true, from: 2.5 },
    ],
    [
      'previewSet, plain numbers',
      () => api.previewSet('h', true, 12.25, true, 3),
      'preview_set',
      { hash: 'h', playing: true, t: 12.25, fire: true, from: 3 },
    ],
    ['testTarget without hold or pad', () => api.testTarget({ id: 't' }), 'test_target', { target: { id: 't' }, flashMs: null, pad: null }],
    [
      'testTarget with both',
      () => api.testTarget({ id: 't' }, 120, { id: 'p' }),
      'test_target',
      { target: { id: 't' }, flashMs: 120, pad: { id: 'p' } },
    ],
    ['recognizeOsc absent', () => api.recognizeOsc(), 'recognize_osc', { address: '' }],
    ['recognizeOsc number', () => api.recognizeOsc(7), 'recognize_osc', { address: '7' }],
    ['resWatch by truthiness', () => api.resWatch('yes'), 'resolume_watch', { on: true }],
    ['resWatch zero', () => api.resWatch(0), 'resolume_watch', { on: false }],
    ['midiLearn', () => api.midiLearn(undefined), 'midi_learn', { on: false }],
    ['resCheckStart', () => api.resCheckStart(1), 'res_check_start', { all: true }],
    ['setSettings', () => api.setSettings({ lang: 'en' }), 'set_settings', { patch: { lang: 'en' } }],
    ['stemAudio', () => api.stemAudio('h', 'bass'), 'stem_audio', { hash: 'h', name: 'bass' }],
    ['info', () => api.info(), 'app_info', {}],
    ['readTmxFile', () => api.readTmxFile('/x.tamrix'), 'read_tamrix', { path: '/x.tamrix' }],
  ])('%s', async (_, run, name, args) => {
    await run();
    expect(last()).toEqual({ name, args });
  });
});

describe('dialogs', () => {
  it.each([
    ['/a.wav', ['/a.wav']],
    [
      ['/a.wav', '/b.mp3'],
      ['/a.wav', '/b.mp3'],
    ],
    [null, []],
  ])('pickAudio turns %o into %o', async (reply, want) => {
    dialogReply = reply;
    expect(await api.pickAudio()).toEqual(want);
    const opts = last().args as { multiple: boolean; filters: { name: string; extensions: string[] }[] };
    expect(opts.multiple).toBe(true);
    expect(opts.filters).toEqual([
      { name: 'Audio / Video', extensions: ['wav', 'mp3', 'aif', 'aiff', 'flac', 'm4a', 'aac', 'mp4', 'mov', 'ogg', 'caf'] },
    ]);
  });

  it('pickOpen takes the first of a list and filters Tamrix files', async () => {
    dialogReply = ['/p.tamrix', '/q.tamrix'];
    expect(await api.pickOpen()).toBe('/p.tamrix');
    expect((last().args as { filters: unknown }).filters).toEqual([{ name: 'Tamrix', extensions: ['tamrix', 'json'] }]);
  });

  it('pickSave opens at the default path', async () => {
    dialogReply = '/out.tamrix';
    expect(await api.pickSave('song.tamrix')).toBe('/out.tamrix');
    expect(last()).toEqual({
      name: 'dialog:save',
      args: { defaultPath: 'song.tamrix', filters: [{ name: 'Tamrix', extensions: ['tamrix'] }] },
    });
  });

  it('the automation override answers without a dialog', async () => {
    const w = (globalThis as unknown as { window: Record<string, unknown> }).window;
    w.__TAMRIX_PICK__ = { audio: '/x.flac', save: '/s.tamrix', open: null };
    expect(await api.pickAudio()).toEqual(['/x.flac']);
    expect(await api.pickSave('d')).toBe('/s.tamrix');
    expect(await api.pickOpen()).toBeNull();
    w.__TAMRIX_PICK__ = { audio: '' };
    expect(await api.pickAudio()).toEqual([]);
    expect(calls.filter((c) => c.name.startsWith('dialog:'))).toEqual([]);
  });
});

describe('without a shell', () => {
  it('every command rejects and dialogs read as cancelled', async () => {
    delete (globalThis as { window?: unknown }).window;
    await expect(api.state()).rejects.toBeTruthy();
    await expect(api.song('h')).rejects.toBeTruthy();
    expect(await api.pickAudio()).toEqual([]);
    expect(await api.pickOpen()).toBeNull();
  });
});
