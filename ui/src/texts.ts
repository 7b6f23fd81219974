import { useSyncExternalStore } from 'react';
import vi from './texts/vi.json';
import en from './texts/en.json';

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

export type TextVars = Record<string, string | number | boolean | null | undefined>;

/** The text of a dotted key in the current language, Vietnamese as fallback, else the key itself. */
export function translate(key: string, vars?: TextVars): string {
  let text = tables[current][key] ?? tables.vi[key] ?? key;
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
