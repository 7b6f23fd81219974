import { closePicker } from './picker';
import { uiStore } from './state';
import { stepUiScale } from './uiSize';
import { zoomTimeline } from './view';

// One table of actions for the menus and the keys, so an accelerator both see runs once. The file and
// history actions belong to their views, which add them with `registerAction`; until a
// view has done so its menu item and keys do nothing.

const actions = new Map<string, () => unknown>([
  ['uiIn', () => stepUiScale(1)],
  ['uiOut', () => stepUiScale(-1)],
  ['uiFit', () => stepUiScale(0)],
  ['keys', () => uiStore.setState({ keysOpen: true })],
  ['settings', () => uiStore.setState({ settingsOpen: true })],
  ['tlIn', () => zoomTimeline(1 / 1.5)],
  ['tlOut', () => zoomTimeline(1.5)],
  ['tlAll', () => zoomTimeline(0)],
]);

/** Views that own an action put it here (file, edit and timeline actions). */
export function registerAction(id: string, run: () => unknown): void {
  actions.set(id, run);
}

export function actionOf(id: string): (() => unknown) | undefined {
  return actions.get(id);
}

/** Runs a registered action, logging its failure; false when no view has registered it. */
export function runAction(id: string): boolean {
  const run = actions.get(id);
  if (!run) return false;
  try {
    const r = run();
    if (r instanceof Promise) r.catch((e) => console.error('[Tamrix] action', id, e));
  } catch (e) {
    console.error('[Tamrix] action', id, e);
  }
  return true;
}

let last: { id: string; at: number } | null = null;

export function markAction(id: string): void {
  last = { id, at: performance.now() };
}

export function actedRecently(id: string, windowMs = 500): boolean {
  return last !== null && last.id === id && performance.now() - last.at < windowMs;
}

const NOT_TYPING_INPUTS = new Set(['checkbox', 'radio', 'range', 'button', 'submit']);

/** The focus is in a field that takes typed keys (a selection list counts for the keys, not for undo). */
export function typingIn(el: Element | null, selectCounts = true): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag === 'SELECT') return selectCounts;
  if ((el as HTMLElement).isContentEditable) return true;
  return tag === 'INPUT' && !NOT_TYPING_INPUTS.has(((el as HTMLInputElement).type || 'text').toLowerCase());
}

/** Undo and redo from the menu: a text field's own while typing; nothing over the picker or settings. */
export function editAction(id: 'undo' | 'redo'): void {
  if (typingIn(document.activeElement, false)) {
    document.execCommand(id);
    return;
  }
  const st = uiStore.getState();
  if (st.picker || st.settingsOpen) return;
  runAction(id);
}

export { closePicker };
