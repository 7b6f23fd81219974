import { describe, expect, it } from 'vitest';
import { bpmFromAnswer, isStraightGrid, scaledBpm, segmentLines, tempoSegments } from '../../src/songhead/tempo';
import { fileMessage, selectionEntryEnabled, spanText, toggledLanes } from '../../src/songhead/rules';

describe('the tempo tools', () => {
  // [answer of the prompt, tempo written (undefined: nothing changes)]
  const answers: [string | null, number | null | undefined][] = [
    ['128,5', 128.5],
    [' 97.25 ', 97.25],
    ['20', null],
    ['20,001', 20.001],
    ['399.9', 399.9],
    ['400', null],
    ['fast', null],
    ['12a', null],
    ['1,2,3', null],
    ['', null],
    ['-120', null],
    [null, undefined],
  ];
  it.each(answers)('the answer %j sets %j', (answer, want) => expect(bpmFromAnswer(answer)).toBe(want));

  it('halves and doubles the analysed tempo to 0.001', () => {
    expect(scaledBpm(174, 0.5)).toBe(87);
    expect(scaledBpm(87.333, 2)).toBe(174.666);
    expect(scaledBpm(127.9876, 0.5)).toBe(63.994);
  });

  it('calls the grid straight only when every one of at least one segment is on it', () => {
    const seg = (grid: unknown) => ({ start: 0, end: 1, bpm: 120, grid, residualMs: 1 });
    expect(isStraightGrid(tempoSegments({ tempo: [] }))).toBe(false);
    expect(isStraightGrid(tempoSegments({}))).toBe(false);
    expect(isStraightGrid(tempoSegments({ tempo: [seg(true), seg(true)] }))).toBe(true);
    expect(isStraightGrid(tempoSegments({ tempo: [seg(true), seg(false)] }))).toBe(false);
    expect(isStraightGrid(tempoSegments({ tempo: [seg(1)] }))).toBe(false);
  });

  it('lists every segment on its own line', () => {
    const tempo = [
      { start: 0, end: 61.25, bpm: 128, grid: true, residualMs: 2.44 },
      { start: 61.25, end: 180, bpm: 127.914, grid: false, residualMs: 11 },
    ];
    expect(segmentLines(tempoSegments({ tempo }))).toBe('0.0–61.3 s: 128.00 BPM ✓ (2.4 ms)\n61.3–180.0 s: 127.91 BPM ~ (11.0 ms)');
  });
});

describe('song head controls', () => {
  it('switches a lane off where it is, and on at the end', () => {
    expect(toggledLanes(['kick', 'snare', 'hat'], 'snare')).toEqual(['kick', 'hat']);
    expect(toggledLanes(['kick', 'hat'], 'accent')).toEqual(['kick', 'hat', 'accent']);
    expect(toggledLanes([], 'vocal')).toEqual(['vocal']);
  });

  it('enables the keep entries from two selected presses and "none" from one', () => {
    const at = (n: number) => ['pad', 'every2', 'every2b', 'every4', 'invert', 'none'].map((id) => selectionEntryEnabled(id, n));
    expect(at(0)).toEqual([true, false, false, false, true, false]);
    expect(at(1)).toEqual([true, false, false, false, true, true]);
    expect(at(2)).toEqual([true, true, true, true, true, true]);
  });

  it('writes the span with one decimal below 100 s and whole seconds from there', () => {
    expect([spanText(1.5), spanText(9.96), spanText(99.94), spanText(99.96), spanText(100), spanText(180.6)]).toEqual([
      '1.5',
      '10.0',
      '99.9',
      '100.0',
      '100',
      '181',
    ]);
  });

  it('shows a file message only for this document, errors and audio requests anywhere, "Saved" for four seconds', () => {
    const t = (k: string, v?: Record<string, unknown>) => k + (v ? JSON.stringify(v) : '');
    const doc = { file: '/a/set.tamrix' };
    const cases: [unknown, number, string | null][] = [
      [null, 0, null],
      [{ kind: 'saved', path: '/a/set.tamrix', at: 1000 }, 4999, 'file.saved'],
      [{ kind: 'saved', path: '/a/set.tamrix', at: 1000 }, 5000, null],
      [{ kind: 'saved', path: '/b/other.tamrix', at: 1000 }, 1001, null],
      [{ kind: 'saved', at: 1000 }, 1001, 'file.saved'],
      [{ kind: 'err', path: '/b/other.tamrix', text: 'disk full' }, 0, 'file.err{"e":"disk full"}'],
      [{ kind: 'audio', path: '/b/other.tamrix', name: 'Song' }, 0, 'file.findAudio{"name":"Song"}'],
      [{ kind: 'opened', path: '/a/set.tamrix' }, 0, null],
    ];
    for (const [msg, now, want] of cases) expect(fileMessage(msg as never, doc, now, t)?.text ?? null).toBe(want);
  });
});
