import { isMac } from './platform';
import { actedRecently, actionOf, editAction, isActionId, markAction, type ActionId } from './actions';

export type MenuItem = { separator: true } | { native: string } | { id: ActionId; text: string; accel?: string };

export interface Submenu {
  title: string;
  items: MenuItem[];
}

const sep: MenuItem = { separator: true };
const nat = (native: string): MenuItem => ({ native });
const item = (id: ActionId, text: string, accel?: string): MenuItem => (accel ? { id, text, accel } : { id, text });

/** Six submenus; titles and custom texts are text keys ("Tamrix" is the product name). */
export function menuModel(): Submenu[] {
  return [
    {
      title: 'Tamrix',
      items: [
        nat('About'),
        sep,
        item('settings', 'menu.settings', 'CmdOrCtrl+,'),
        sep,
        nat('Services'),
        sep,
        nat('Hide'),
        nat('HideOthers'),
        nat('ShowAll'),
        sep,
        nat('Quit'),
      ],
    },
    {
      title: 'menu.file',
      items: [
        item('openAudio', 'menu.openAudio'),
        item('open', 'menu.open', 'CmdOrCtrl+O'),
        sep,
        item('save', 'menu.save', 'CmdOrCtrl+S'),
        item('saveAs', 'menu.saveAs', 'CmdOrCtrl+Shift+S'),
        sep,
        nat('CloseWindow'),
      ],
    },
    {
      title: 'menu.edit',
      items: [
        item('undo', 'menu.undo', 'CmdOrCtrl+Z'),
        item('redo', 'menu.redo', 'CmdOrCtrl+Shift+Z'),
        sep,
        nat('Cut'),
        nat('Copy'),
        nat('Paste'),
        nat('SelectAll'),
      ],
    },
    {
      title: 'menu.view',
      items: [
        item('uiIn', 'menu.uiIn', 'CmdOrCtrl+='),
        item('uiOut', 'menu.uiOut', 'CmdOrCtrl+-'),
        item('uiFit', 'menu.uiFit', 'CmdOrCtrl+0'),
        sep,
        item('tlIn', 'menu.tlIn'),
        item('tlOut', 'menu.tlOut'),
        item('tlAll', 'menu.tlAll'),
        sep,
        nat('Fullscreen'),
      ],
    },
    { title: 'menu.window', items: [nat('Minimize'), nat('Maximize'), sep, nat('BringAllToFront')] },
    { title: 'menu.help', items: [item('keys', 'menu.keys')] },
  ];
}

/** Runs a menu item's action unless the key handler just ran the same one. */
export function dispatchMenu(id: string): void {
  if (!isActionId(id) || actedRecently(id)) return;
  const edit = id === 'undo' || id === 'redo';
  const run = edit ? () => editAction(id) : actionOf(id);
  if (!run) return;
  markAction(id);
  try {
    const r = run();
    if (r instanceof Promise) r.catch((e) => console.error('[Tamrix] menu action', id, e));
  } catch (e) {
    console.error('[Tamrix] menu action', id, e);
  }
}

export { isMac };

declare global {
  interface Window {
    __TAMRIX_MENU__?: { model: () => Submenu[]; dispatch: (id: string) => void; isMac: boolean };
  }
}

/** Sets the automation hook; the native menus themselves are the shell's (built on a Mac only). */
export function startMenus(): void {
  window.__TAMRIX_MENU__ = { model: menuModel, dispatch: dispatchMenu, isMac: isMac() };
}
