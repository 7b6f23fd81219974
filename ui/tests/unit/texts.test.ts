import { afterEach, describe, expect, it } from 'vitest';
import vi from '../../src/texts/vi.json';
import en from '../../src/texts/en.json';
import { language, setLanguage, translate } from '../../src/texts';

afterEach(() => setLanguage('vi'));

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe('text tables', () => {
  it('hold the same keys in both languages, each with a non-empty text', () => {
    expect(Object.keys(en).sort()).toEqual(Object.keys(vi).sort());
    expect(Object.keys(vi)).toHaveLength(498);
    for (const [k, v] of [...Object.entries(vi), ...Object.entries(en)]) expect(v.trim(), k).not.toBe('');
  });

  it('use the same placeholders in both languages', () => {
    const tv = vi as Record<string, string>;
    const te = en as Record<string, string>;
    for (const k of Object.keys(tv)) expect(placeholders(te[k]), k).toEqual(placeholders(tv[k]));
  });

  it('give every text that names a Mac key a form for other keyboards, naming none', () => {
    for (const table of [vi, en] as Record<string, string>[]) {
      const macKeys = /[⌘⌥⇧]|Cmd/;
      for (const [k, v] of Object.entries(table)) {
        if (k.endsWith('.pc')) {
          expect(v, k).not.toMatch(macKeys);
          expect(table[k.slice(0, -3)], k).toBeDefined();
        } else if (macKeys.test(v)) expect(table[k + '.pc'], k).toMatch(/Ctrl|Alt|Shift/);
      }
    }
  });

  it('carry no markup and no line breaks', () => {
    for (const v of [...Object.values(vi), ...Object.values(en)]) expect(v).not.toMatch(/[<>]\w|\n/);
  });
});

describe('translate', () => {
  it.each([
    ['en', 'pad.posBeat', { n: 3 }, 'Beat 3'],
    ['vi', 'pad.posBeat', { n: 3 }, 'Phách 3'],
    ['en', 'no.such.key', undefined, 'no.such.key'],
    ['en', 'solo.working', {}, 'AI is splitting… {p}%'],
    ['en', 'solo.working', { p: 42.5 }, 'AI is splitting… 42.5%'],
    ['vi', 'confirm.cancel', undefined, 'Huỷ'],
  ])('in %s, %s with %o gives %s', (lang, key, vars, text) => {
    setLanguage(lang);
    expect(translate(key, vars)).toBe(text);
  });

  it('replaces every occurrence of a placeholder', () => {
    setLanguage('en');
    const s = translate('tgt.noTcOut', { host: '10.0.0.9', port: 7000 });
    expect(s.match(/10\.0\.0\.9:7000/g)).toHaveLength(2);
    expect(s).not.toMatch(/\{host\}|\{port\}/);
  });

  it('does not escape values (they are drawn as text by the views)', () => {
    setLanguage('en');
    expect(translate('songs.removeText', { name: '<b>x</b>' })).toContain('“<b>x</b>”');
  });

  it.each(['fr', '', 'EN', undefined, null, 3])('setLanguage(%o) falls back to Vietnamese', (code) => {
    setLanguage('en');
    setLanguage(code);
    expect(language()).toBe('vi');
  });
});
