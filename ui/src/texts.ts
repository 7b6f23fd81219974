import { useSyncExternalStore } from 'react';
import vi from './texts/vi.json';
import en from './texts/en.json';
import { isMac } from './platform';

export type Lang = 'vi' | 'en';
type Table = Record<string, string>;

const tables: Record<Lang, Table> = { vi, en };
let current: Lang = 'vi';
const listeners = new Set<() => void>();

export function language(): Lang {
  return current;
}

/** Switches the interface language; any code without a table gives Vietnamese. */
export function setLanguage(lang: unknown): void {
  const next: Lang = lang === 'en' ? 'en' : 'vi';
  if (next === current) return;
  current = next;
  if (typeof document !== 'undefined') document.documentElement.lang = next;
  for (const l of [...listeners]) l();
}

export function onLanguage(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

// A text that names keys by a Mac's signs (⌘ ⌥ ⇧) has a second form under its key + ".pc", which names
// them as other keyboards do (Ctrl, Alt, Shift); off a Mac that form is the one shown.
const PC = '.pc';
const pcForms = new Set(
  Object.keys(vi)
    .filter((k) => k.endsWith(PC))
    .map((k) => k.slice(0, -PC.length)),
);
let mac: boolean | null = null;
const onMac = (): boolean => (mac ??= isMac());

export type TextVars = Record<string, string | number | boolean | null | undefined>;

/**
 * The text of a dotted key in the current language (off a Mac its ".pc" form when it has one), Vietnamese as
 * fallback, else the key itself.
 */
export function translate(key: string, vars?: TextVars): string {
  const k = pcForms.has(key) && !onMac() ? key + PC : key;
  let text = tables[current][k] ?? tables.vi[k] ?? key;
  if (vars) {
    for (const [name, value] of Object.entries(vars)) {
      if (value === undefined) continue;
      text = text.split('{' + name + '}').join(String(value));
    }
  }
  return text;
}

/** For a view: re-draws on a language change and gives `translate`. */
export function useTexts(): { t: typeof translate; lang: Lang } {
  const lang = useSyncExternalStore(onLanguage, language);
  return { t: translate, lang };
}
