import { describe, expect, it } from 'vitest';
import { formatTimecode } from '../../src/topbar/timecode';
import { keyLabel } from '../../src/topbar/keysTable';
import { leadingNumber, listedPorts, numberFieldValue, recordPatch } from '../../src/settings/parse';
import { playWarning, recordedByUs } from '../../src/presslog/log';
import { lateText, pressedAgain } from '../../src/presslog/entry';
import { shownStatus, startedStatus, statusLine, statusTone } from '../../src/check/status';
import type { Snapshot } from '../../src/model/types';

describe('formatTimecode', () => {
  it.each([
    [90061, 30, '00:50:02:01'],
    [-5, 25, '00:00:00:00'],
    [100, 0, '00:00:03:10'],
    [100, undefined, '00:00:03:10'],
    [299.7, 29.97, '00:00:09:29'],
    [24 * 3600 * 25 + 24, 25, '24:00:00:24'],
    [59.999, 60, '00:00:00:59'],
    [Number.NaN, 30, '00:00:00:00'],
  ])('%s frames at %s fps is %s', (frames, fps, text) => {
    expect(formatTimecode(frames, fps)).toBe(text);
  });
});

describe('settings number fields', () => {
  it.each([
    ['12,5', undefined, 12.5],
    ['  -3 ms', undefined, -3],
    ['7000.6', 1, 7001],
    ['.5', undefined, 0.5],
    ['8e3', undefined, 8],
    ['abc', undefined, null],
    ['', 1, null],
    ['-', undefined, null],
  ])('"%s" (step %s) saves %s', (text, step, value) => {
    expect(numberFieldValue(text, step)).toBe(value);
  });

  it('reads only the leading number of a text', () => {
    expect(leadingNumber('40,25,1')).toBe(40.25);
    expect(leadingNumber('x12')).toBeNull();
  });

  it('a nested change sends the whole record with one field replaced, and never changes the settings', () => {
    const settings = { resolume: { host: 'a', restPort: 8080, oscPort: 7000, oscFromTc: false } };
    expect(recordPatch(settings, 'resolume', 'oscPort', 7001)).toEqual({
      resolume: { host: 'a', restPort: 8080, oscPort: 7001, oscFromTc: false },
    });
    expect(settings.resolume.oscPort).toBe(7000);
    expect(recordPatch({}, 'bpmSync', 'on', true)).toEqual({ bpmSync: { on: true } });
  });

  it('lists every MIDI port but our own virtual one on a Mac', () => {
    const names = ['IAC', 'Tamrix', 'loopMIDI', 3];
    expect(listedPorts(names, true)).toEqual(['IAC', 'loopMIDI']);
    expect(listedPorts(names, false)).toEqual(['IAC', 'Tamrix', 'loopMIDI']);
    expect(listedPorts(null, false)).toEqual([]);
  });
});

describe('press log', () => {
  it.each([
    ['n:10:36', true],
    ['n:16:1', true],
    ['n:9:36', false],
    ['n:17:36', false],
    ['n:1:36', false],
    ['c:10:3', false],
    ['', false],
  ])('a cue key %s is ours: %s', (key, ours) => {
    expect(recordedByUs(key)).toBe(ours);
  });

  const snap = (when: string, linked: boolean, keys: string[]): Snapshot => ({
    settings: { when },
    link: { linked },
    tc: { cues: keys.map((midiKey, i) => ({ id: 'c' + i, midiKey })) },
  });

  it.each([
    ['play', true, ['n:1:3', 'n:12:40'], true],
    ['play', true, ['n:1:3'], false],
    ['play', false, ['n:12:40'], false],
    ['rec', true, ['n:12:40', 'n:16:1'], false],
  ])('when %s, linked %s, cues %j: warning %s', (when, linked, keys, shown) => {
    expect(playWarning(snap(when, linked, keys))).toBe(shown);
  });

  it('writes the lateness with a sign and one decimal', () => {
    expect([lateText(-2.04), lateText(0), lateText(3.96), lateText(undefined)]).toEqual(['-2.0ms', '+0.0ms', '+4.0ms', '+0.0ms']);
  });

  it.each([
    ['a live press on time', { live: true, lateMs: 0.4 }, false],
    ['a live press at the send limit', { live: true, lateMs: 60 }, false],
    ['a live press pressed again into its hold', { live: true, lateMs: 495.9 }, true],
    ['a late report that was not sent', { live: false, rec: true, lateMs: 495.9 }, false],
    ['no lateness', { live: true }, false],
  ])('tells a press pressed again at a preview start: %s', (_, e, want) => expect(pressedAgain(e)).toBe(want));
});

describe('Resolume check status', () => {
  it('shows only a status of a check of this session', () => {
    expect(shownStatus({ running: false })).toBeNull();
    expect(shownStatus({ running: true, report: '' })).toBeNull();
    expect(shownStatus('x')).toBeNull();
    expect(shownStatus({ running: true, report: '/r.txt', secs: 3, progress: '… 2/9', rc: null })).toMatchObject({
      running: true,
      report: '/r.txt',
      secs: 3,
      rc: null,
      errors: [],
    });
  });

  it('a start that fails shows its error code, or "?"', () => {
    expect(startedStatus({ ok: true, report: '/r.txt' })).toEqual({ running: true, report: '/r.txt', progress: '', summary: '' });
    expect(startedStatus({ ok: false, error: 'exe' })).toEqual({ running: false, problem: 'exe' });
    expect(startedStatus(null)).toEqual({ running: false, problem: '?' });
  });

  it('the line shows progress while running, else the summary, else the problem, coloured by the exit code', () => {
    expect(statusLine({ running: true, progress: '… 10/40' }, 'Checking…')).toBe('Checking… … 10/40 (0 s)');
    const done = { running: false, summary: 'KẾT QUẢ 3/3', problem: '✘ x', rc: 0 };
    expect(statusLine(done, '')).toBe('KẾT QUẢ 3/3');
    expect(statusLine({ ...done, summary: '' }, '')).toBe('✘ x');
    expect(statusLine({ running: false }, '')).toBeNull();
    expect([statusTone(done), statusTone({ running: false, rc: 2 }), statusTone({ running: false, rc: null })]).toEqual(['ok', 'err', '']);
  });
});

describe('keys help labels', () => {
  it('spells the modifier signs out on other systems than a Mac', () => {
    expect(keyLabel('⇧⌘Z · ⌥ drag', false)).toBe('Shift+Ctrl+Z · Alt+ drag');
    expect(keyLabel('⇧⌘Z', true)).toBe('⇧⌘Z');
  });
});
