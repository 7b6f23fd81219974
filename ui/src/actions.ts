import { uiStore } from './state';
import { stepUiScale } from './uiSize';
import { zoomTimeline } from './view';

// One table of actions for the menus and the keys, so an accelerator both see runs once. The file and
// history actions belong to their views, which add them with `registerAction`; until a
// view has done so its menu item and keys do nothing.

/** The actions this module runs itself. */
const OWN_ACTIONS = ['uiIn', 'uiOut', 'uiFit', 'keys', 'settings', 'tlIn', 'tlOut', 'tlAll'] as const;
/** The actions a view registers (the file and history actions). */
const VIEW_ACTIONS = ['undo', 'redo', 'save', 'saveAs', 'open', 'openAudio'] as const;

type OwnAction = (typeof OWN_ACTIONS)[number];
export type ViewAction = (typeof VIEW_ACTIONS)[number];
/** Every action a menu item or a key can run. */
export type ActionId = OwnAction | ViewAction;
/** What a key marks as just done, so that the menu's echo of it does not run it again. */
export type ActionMark = ActionId | 'songRemove' | 'songUp' | 'songDown';

const known: ReadonlySet<string> = new Set<string>([...OWN_ACTIONS, ...VIEW_ACTIONS]);
export const isActionId = (v: unknown): v is ActionId => typeof v === 'string' && known.has(v);

const own: Record<OwnAction, () => unknown> = {
  uiIn: () => stepUiScale(1),
  uiOut: () => stepUiScale(-1),
  uiFit: () => stepUiScale(0),
  keys: () => uiStore.setState({ keysOpen: true }),
  settings: () => uiStore.setState({ settingsOpen: true }),
  tlIn: () => zoomTimeline(1 / 1.5),
  tlOut: () => zoomTimeline(1.5),
  tlAll: () => zoomTimeline(0),
};

const registered: Partial<Record<ViewAction, () => unknown>> = {};

/** Views that own an action put it here (file and edit actions). */
export function registerAction(id: ViewAction, run: () => unknown): void {
  registered[id] = run;
}

const isOwn = (id: ActionId): id is OwnAction => (OWN_ACTIONS as readonly string[]).includes(id);

export function actionOf(id: ActionId): (() => unknown) | undefined {
  return isOwn(id) ? own[id] : registered[id];
}

/** Runs a registered action, logging its failure; false when no view has registered it. */
export function runAction(id: ActionId): boolean {
  const run = actionOf(id);
  if (!run) return false;
  try {
    const r = run();
    if (r instanceof Promise) r.catch((e) => console.error('[Tamrix] action', id, e));
  } catch (e) {
    console.error('[Tamrix] action', id, e);
  }
  return true;
}

let last: { id: ActionMark; at: number } | null = null;

export function markAction(id: ActionMark): void {
  last = { id, at: performance.now() };
}

export function actedRecently(id: ActionMark, windowMs = 500): boolean {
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
