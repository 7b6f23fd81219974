import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fileSigOf, isFileChanged } from '../../src/edit/fileSig';
import { defaultPadsName, withTamrixExtension } from '../../src/edit/files';
import { clearHistory, redo, startHistory, undo } from '../../src/edit/history';
import { editDoc } from '../../src/save';
import { initialState, uiStore } from '../../src/state';
import type { SongDoc } from '../../src/model/types';

// FNV-1a over UTF-16 code units of a literal text, to check the fingerprints against known texts.
const fnv = (text: string) => {
  let h = 2166136261;
  for (const ch of text) for (let i = 0; i < ch.length; i++) h = Math.imul(h ^ ch.charCodeAt(i), 16777619) >>> 0;
  return h.toString(16).padStart(8, '0');
};

const padDoc = (min: number, extra: Record<string, unknown> = {}): SongDoc => ({
  bpm: null,
  beatsPerBar: 4,
  downbeatShift: 0,
  pads: [{ id: 'p1', rule: { min }, targets: [{ id: 't1', key: 'n:1:60', kind: 'midi' }] }],
  ...extra,
});

describe('fileSigOf', () => {
  it.each([
    ['the empty document', { pads: [], bpm: null, beatsPerBar: 4, downbeatShift: 0 }, '2:296f4b94'],
    ['absent tempo settings read as their defaults', {}, '2:296f4b94'],
    ['beatsPerBar 0 reads as 4', { beatsPerBar: 0 }, '2:296f4b94'],
    ['the binding itself is left out', { file: '/x.tamrix', fileSig: '2:00000000', name: 'other', path: '/a.wav' }, '2:296f4b94'],
  ])('%s', (_, doc, want) => expect(fileSigOf(doc as SongDoc)).toBe(want));

  it('sorts keys, drops ids and keys at every depth and writes fractions as 32-bit floats with 9 digits', () => {
    const text = '{"beatsPerBar":4,"bpm":128.5,"downbeatShift":-1,"pads":[{"rule":{"min":0.300000012},"targets":[{"kind":"midi"}]}]}';
    expect(fileSigOf(padDoc(0.3, { bpm: 128.5, downbeatShift: -1 }))).toBe('2:' + fnv(text));
  });

  it.each([
    ['a pad id', (d: SongDoc) => (d.pads![0].id = 'p9')],
    ['a target key and id', (d: SongDoc) => Object.assign((d.pads![0].targets as object[])[0], { key: 'n:2:1', id: 'zz' })],
    ['the file', (d: SongDoc) => (d.file = 'elsewhere')],
    ['min 0.3 to 0.30000001 (one 32-bit float)', (d: SongDoc) => ((d.pads![0].rule as { min: number }).min = 0.30000001)],
  ])('does not change with %s', (_, change) => {
    const d = padDoc(0.3);
    const before = fileSigOf(d);
    change(d);
    expect(fileSigOf(d)).toBe(before);
  });

  it('changes with a rule value', () => {
    expect(fileSigOf(padDoc(0.3))).not.toBe(fileSigOf(padDoc(0.31)));
  });
});

describe('isFileChanged', () => {
  const unrounded = fnv('{"beatsPerBar":4,"bpm":null,"downbeatShift":0,"pads":[{"rule":{"min":0.3},"targets":[{"kind":"midi"}]}]}');
  const oldRounded = fnv('{"beatsPerBar":4,"bpm":null,"downbeatShift":0,"pads":[{"rule":{"min":0.30000001192092896},"targets":[{"kind":"midi"}]}]}');
  it.each([
    ['no file', padDoc(0.3, { fileSig: 'junk' }), false],
    ['the current fingerprint', padDoc(0.3, { file: 'f' }), 'current', false],
    ['another current fingerprint', padDoc(0.3, { file: 'f', fileSig: '2:00000000' }), true],
    ['an old fingerprint without rounding', padDoc(0.3, { file: 'f', fileSig: unrounded }), false],
    ['an old fingerprint with the old rounding', padDoc(0.3, { file: 'f', fileSig: oldRounded }), false],
    ['an old fingerprint of other pads', padDoc(0.5, { file: 'f', fileSig: unrounded }), true],
    ['no fingerprint at all', padDoc(0.3, { file: 'f' }), true],
  ] as [string, SongDoc, ...unknown[]][])('%s', (_, doc, ...rest) => {
    const want = rest[rest.length - 1] as boolean;
    if (rest[0] === 'current') doc.fileSig = fileSigOf(doc);
    expect(isFileChanged(doc)).toBe(want);
  });
  it('is false without a document', () => expect(isFileChanged(null)).toBe(false));
});

describe('pads file names', () => {
  it.each([
    ['a/b.wav', 'a b.tamrix'],
    ['??.mp3', 'pads.tamrix'],
    ['Song: Live <2024>.flac', 'Song  Live  2024.tamrix'],
    ['archive.tar.gz', 'archive.tar.tamrix'],
    ['track.mpeg4', 'track.mpeg4.tamrix'],
    ['', 'pads.tamrix'],
    [undefined, 'pads.tamrix'],
  ])('%j offers %j', (name, want) => expect(defaultPadsName(name)).toBe(want));

  it.each([
    ['show', 'show.tamrix'],
    ['show.TAMRIX', 'show.TAMRIX'],
    ['/a/show.json', '/a/show.json.tamrix'],
  ])('%s is saved as %s', (p, want) => expect(withTamrixExtension(p)).toBe(want));
});

describe('undo history', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
    uiStore.setState({ ...initialState(), hash: 'h1', song: { doc: { name: 'a', pads: [], file: '', fileSig: '' } } });
    startHistory();
    clearHistory();
  });
  afterEach(() => {
    vi.clearAllTimers();
    vi.useRealTimers();
  });
  const name = () => uiStore.getState().song!.doc.name;
  const rename = (n: string, act = false) => editDoc((d) => ({ ...d, name: n }), act);

  it('joins typing within 1.2 s into one step and starts a new one after a pause', () => {
    for (const [i, n] of ['ab', 'abc', 'abcd'].entries()) {
      if (i) vi.advanceTimersByTime(1100);
      rename(n);
    }
    vi.advanceTimersByTime(1200);
    rename('abcde');
    expect(uiStore.getState().histN).toEqual([2, 0]);
    expect(undo()).toBe(true);
    expect(name()).toBe('abcd');
    expect(undo()).toBe(true);
    expect(name()).toBe('a');
    expect(undo()).toBe(false);
    expect(redo()).toBe(true);
    expect(name()).toBe('abcd');
    expect(uiStore.getState().histN).toEqual([1, 1]);
  });

  it('keeps 300 steps, empties redo on a new step, never undoes the file binding, and follows the open song', () => {
    for (let i = 1; i <= 301; i++) rename('n' + i, true);
    expect(uiStore.getState().histN).toEqual([300, 0]);
    editDoc((d) => ({ ...d, file: '/x.tamrix', fileSig: '2:12345678' }), true, 'meta');
    expect(uiStore.getState().histN).toEqual([300, 0]);
    undo();
    expect(uiStore.getState().song!.doc).toMatchObject({ name: 'n300', file: '/x.tamrix', fileSig: '2:12345678' });
    rename('new', true);
    expect(uiStore.getState().histN).toEqual([300, 0]);
    for (let i = 0; i < 300; i++) undo();
    expect(name(), 'the first step was dropped').toBe('n1');
    // Another song: its first edit starts an empty history.
    uiStore.setState({ hash: 'h2', song: { doc: { name: 'b' } } });
    expect(undo()).toBe(false);
    rename('b2', true);
    expect(uiStore.getState().histN).toEqual([1, 0]);
  });

  it('a merge joins the last step', () => {
    rename('x', true);
    editDoc((d) => ({ ...d, name: 'x+' }), true, 'merge');
    expect(uiStore.getState().histN).toEqual([1, 0]);
    undo();
    expect(name()).toBe('a');
  });
});
