import { closePicker } from './picker';
import { uiStore } from './state';
import { stepUiScale } from './uiSize';

// One table of actions for the menus and the keys, so an accelerator both see runs once.

const actions = new Map<string, () => unknown>([
  ['uiIn', () => stepUiScale(1)],
  ['uiOut', () => stepUiScale(-1)],
  ['uiFit', () => stepUiScale(0)],
  ['keys', () => uiStore.setState({ keysOpen: true })],
  ['settings', () => uiStore.setState({ settingsOpen: true })],
]);

/** Views that own an action put it here (file, edit and timeline actions). */
export function registerAction(id: string, run: () => unknown): void {
  actions.set(id, run);
}

export function actionOf(id: string): (() => unknown) | undefined {
  return actions.get(id);
}

let last: { id: string; at: number } | null = null;

export function markAction(id: string): void {
  last = { id, at: performance.now() };
}

export function actedRecently(id: string, windowMs = 500): boolean {
  return last !== null && last.id === id && performance.now() - last.at < windowMs;
}

export { closePicker };
