// Commands sent for the user's own actions, whose refusal the user must see: it is said once, in the
// command note (in the status bar, or at the foot of the settings panel while that is open), and what
// the page shows goes back to what the native side has stored.
import { api, orNull } from './api';
import { sameJson } from './save';
import { uiStore } from './state';
import { setLanguage } from './texts';
import type { Settings } from './model/types';

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const errText = (e: unknown): string => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e)) || '?';

/** Puts a refused command into the command note: the text of `key` with {e} the native error text. */
export function sayRefused(key: string, e: unknown): void {
  uiStore.setState({ cmdMsg: { key, e: errText(e), at: Date.now() } });
}

/** Asks for a new analysis of the song; a refusal is said. */
export function reanalyzeSong(hash: string): void {
  api.reanalyze(hash).catch((e) => sayRefused('err.reanalyze', e));
}

/**
 * Sends a settings patch; gives true when the native side took it. With `shown` the patch is merged into
 * the snapshot's settings at once, so the views follow without waiting for the next snapshot. A refusal is
 * said with the text `note` (by default the one of a setting), and the shown settings go back to the
 * stored ones.
 */
export async function sendSettings(patch: Settings, opts: { shown?: boolean; note?: string } = {}): Promise<boolean> {
  const before = uiStore.getState().snapshot?.settings ?? {};
  if (opts.shown) uiStore.setState((s) => (s.snapshot ? { snapshot: { ...s.snapshot, settings: { ...s.snapshot.settings, ...patch } } } : null));
  try {
    await api.setSettings(patch);
    return true;
  } catch (e) {
    sayRefused(opts.note ?? 'err.settings', e);
    if (opts.shown) putBack(patch, before);
    await showStored();
    return false;
  }
}

/** The patched settings that still show this patch's values show again the values from before it. */
function putBack(patch: Settings, before: Settings): void {
  uiStore.setState((s) => {
    const shown = s.snapshot?.settings;
    if (!s.snapshot || !shown) return null;
    const next: Settings = { ...shown };
    let changed = false;
    for (const [key, value] of Object.entries(patch)) {
      if (!sameJson(next[key], value)) continue;
      if (key in before) next[key] = before[key];
      else delete next[key];
      changed = true;
    }
    return changed ? { snapshot: { ...s.snapshot, settings: next } } : null;
  });
}

/**
 * The stored settings (from a fresh state) take the place of the shown ones, which then hold no value
 * the native side refused; and the page speaks the stored language again.
 */
async function showStored(): Promise<void> {
  const stored = await orNull(api.state());
  if (isObj(stored) && isObj(stored.settings)) {
    const settings = stored.settings as Settings;
    uiStore.setState((s) => (s.snapshot ? { snapshot: { ...s.snapshot, settings } } : null));
  }
  const lang = uiStore.getState().snapshot?.settings?.lang;
  if (lang !== undefined) setLanguage(lang);
}
