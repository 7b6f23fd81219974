import { answerConfirm } from '../confirm';
import { markAction, runAction, typingIn, type ActionId } from '../actions';
import { closePicker } from '../targets/closePicker';
import {
  addPressAt,
  copyPresses,
  cutPresses,
  duplicatePresses,
  hasClipboard,
  neighbourPress,
  nudgeSelection,
  pastePresses,
  removePresses,
  selectAllPads,
  selectPad,
  setSelection,
} from '../edit/presses';
import { openSong } from '../events';
import { gridStep } from '../edit/grid';
import { askRemoveSong, revealSong, songsInListOrder } from '../songs/songs';
import { uiStore, type UiState } from '../state';
import { translate } from '../texts';
import { timelineHooks } from '../gestureHooks';
import { stepUiScale } from '../uiSize';
import { keepInView, playPosition, redBarTime, seekTo } from '../view';

export { typingIn };

type Step = 'handled' | 'stop' | 'pass' | 'skip';

const blurActive = () => (document.activeElement as HTMLElement | null)?.blur?.();

/** Runs an action a view registered, marked for the menus; without one the key is left alone. */
function viewAction(id: ActionId): Step {
  markAction(id);
  return runAction(id) ? 'stop' : 'pass';
}

/** The size keys work everywhere, typing or not. */
function sizeKey(e: KeyboardEvent, key: string): Step {
  if (key === '+' || key === '=' || e.code === 'Equal' || e.code === 'NumpadAdd') {
    markAction('uiIn');
    stepUiScale(1);
    return 'stop';
  }
  if (key === '-' || key === '_' || e.code === 'Minus' || e.code === 'NumpadSubtract') {
    markAction('uiOut');
    stepUiScale(-1);
    return 'stop';
  }
  if (key === '0' || e.code === 'Digit0' || e.code === 'Numpad0') {
    markAction('uiFit');
    stepUiScale(0);
    return 'stop';
  }
  return 'skip';
}

function fileKey(shift: boolean, key: string): Step {
  if (key === 's') {
    blurActive();
    return viewAction(shift ? 'saveAs' : 'save');
  }
  if (key === 'o' && !shift) return viewAction('open');
  return 'skip';
}

function escapeKey(typing: boolean): Step {
  const st = uiStore.getState();
  if (st.keysOpen) {
    uiStore.setState({ keysOpen: false });
    return 'handled';
  }
  if (st.picker) {
    closePicker();
    return 'handled';
  }
  if (st.settingsOpen) return 'pass';
  if (typing) {
    blurActive();
    return 'handled';
  }
  if (st.sel.length > 0) {
    uiStore.setState({ sel: [] });
    return 'handled';
  }
  return 'pass';
}

function historyKey(shift: boolean, key: string): Step {
  if (key === 'z') return viewAction(shift ? 'redo' : 'undo');
  if (key === 'y') return viewAction('redo');
  return 'skip';
}

/** The songs list, once clicked: Up/Down open the neighbouring song, Delete asks to remove the open one. */
function songsListKey(key: string): Step {
  const st = uiStore.getState();
  if (key === 'Delete' || key === 'Backspace') {
    if (!st.hash) return 'pass';
    markAction('songRemove');
    askRemoveSong(st.hash, translate);
    return 'stop';
  }
  if (key === 'ArrowUp' || key === 'ArrowDown') {
    const list = songsInListOrder(st);
    if (list.length === 0) return 'pass';
    const at = list.findIndex((s) => s.hash === st.hash);
    const next = at < 0 ? 0 : Math.min(list.length - 1, Math.max(0, at + (key === 'ArrowUp' ? -1 : 1)));
    markAction(key === 'ArrowUp' ? 'songUp' : 'songDown');
    openSong(list[next].hash);
    revealSong(list[next].hash);
    return 'stop';
  }
  return 'skip';
}

/** The time the grid keys and Tab start from: what is heard while previewing, else the red bar. */
const editTime = (st: UiState): number => redBarTime(st);

/** Beats per bar for the grid keys: the document's, else the analysis's, else 4 (at least 1). */
function beatsPerBarOf(st: UiState): number {
  const n = Number(st.song?.doc?.beatsPerBar) || Number(st.song?.analysis?.beatsPerBar) || 4;
  return Math.max(1, n);
}

/** A focused button would otherwise take Enter as its own click (and a check box Space). */
const blurButton = (checkBoxToo = false) => {
  const el = document.activeElement as HTMLElement | null;
  const box = checkBoxToo && el?.tagName === 'INPUT' && (el as HTMLInputElement).type === 'checkbox';
  if (el?.tagName === 'BUTTON' || box) el!.blur();
};

/** Tab: the next (previous with shift) press of the selected pad becomes the selection. */
function tabKey(st: UiState, pads: number, back: boolean): Step {
  const pi = Math.min(st.pad, pads - 1);
  const times = st.sel.map((s) => s.t);
  const start = times.length > 0 ? (back ? Math.min(...times) : Math.max(...times)) : editTime(st);
  const p = neighbourPress(st, pi, start, back ? -1 : 1);
  if (p) {
    setSelection([{ pi, t: p.t }]);
    if (!st.preview.playing) timelineHooks.previewSeek(p.t);
    keepInView(p.t);
  }
  return 'stop';
}

/** Cmd with a letter: selecting every press and the press clipboard. */
function clipKey(st: UiState, pads: number, key: string, shift: boolean): Step {
  if (key === 'a') {
    if (shift) selectAllPads();
    else selectPad(Math.min(st.pad, pads - 1), 'new');
    return 'stop';
  }
  const withSel: Record<string, (items: UiState['sel']) => number> = { c: copyPresses, x: cutPresses, d: duplicatePresses };
  if (withSel[key]) {
    if (st.sel.length === 0) return 'pass';
    withSel[key](st.sel);
    return 'stop';
  }
  if (key === 'v') {
    if (!hasClipboard()) return 'pass';
    const at = playPosition(st).t;
    pastePresses(at);
    keepInView(at);
    return 'stop';
  }
  return 'skip';
}

/** Keys of the open song: presses, pads, view and the actions the timeline view registers. */
function songKey(e: KeyboardEvent, key: string, cmd: boolean, alt: boolean): Step {
  const st = uiStore.getState();
  if (!st.song?.analysis) return 'pass';
  const pads = st.song.doc?.pads?.length ?? 0;
  if (key === ' ' && !cmd) {
    blurButton(true);
    timelineHooks.togglePreview();
    return 'stop';
  }
  if ((key === 'Enter' || key === 'b') && !cmd) {
    blurButton();
    if (pads > 0) {
      const here = playPosition(st);
      addPressAt(Math.min(st.pad, pads - 1), here.t, alt);
      if (here.from === 'cursor') keepInView(here.t);
    }
    return 'stop';
  }
  if ((key === 'Delete' || key === 'Backspace') && !cmd) {
    if (st.sel.length === 0) return 'pass';
    removePresses(st.sel);
    return 'stop';
  }
  if (key === 'ArrowLeft' || key === 'ArrowRight') {
    const dir = key === 'ArrowLeft' ? -1 : 1;
    if (alt) nudgeSelection(dir, e.shiftKey);
    else seekTo(gridStep(st.song.analysis, editTime(st), dir, e.shiftKey ? 'bar' : 'beat', beatsPerBarOf(st)));
    return 'stop';
  }
  if ((key === ',' || key === '.') && !cmd) {
    seekTo(gridStep(st.song.analysis, editTime(st), key === ',' ? -1 : 1, '16', beatsPerBarOf(st)));
    return 'stop';
  }
  if (key === 'Home' || key === 'End') {
    seekTo(key === 'Home' ? 0 : Number(st.song.analysis.duration) || 0);
    return 'stop';
  }
  if ((key === 'ArrowUp' || key === 'ArrowDown') && !cmd && !alt) {
    if (pads === 0) return 'pass';
    const at = Math.min(st.pad, pads - 1) + (key === 'ArrowUp' ? -1 : 1);
    uiStore.setState({ pad: Math.min(pads - 1, Math.max(0, at)) });
    return 'stop';
  }
  if (/^[1-9]$/.test(key) && !cmd && !alt) {
    const i = Number(key) - 1;
    if (i >= pads) return 'pass';
    uiStore.setState({ pad: i });
    return 'stop';
  }
  if (key === 'Tab' && !cmd) return pads > 0 ? tabKey(st, pads, e.shiftKey) : 'pass';
  if (cmd && !alt) {
    const step = clipKey(st, pads, key, e.shiftKey);
    if (step !== 'skip') return step;
  }
  if (!cmd && (key === '+' || key === '=')) return viewAction('tlIn');
  if (!cmd && (key === '-' || key === '_')) return viewAction('tlOut');
  if (!cmd && !alt && key === '0') return viewAction('tlAll');
  if (!cmd && !alt && key === 'f') {
    uiStore.setState((s) => ({ view: { ...s.view, follow: !s.view.follow } }));
    return 'stop';
  }
  return 'pass';
}

function toggleKeysHelp(): Step {
  uiStore.setState((s) => ({ keysOpen: !s.keysOpen }));
  return 'stop';
}

const RANGE_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

/** A focused slider moves itself with these keys; the red bar and the pad choice must not move too. */
function sliderKeeps(el: Element | null, key: string): boolean {
  return el?.tagName === 'INPUT' && (el as HTMLInputElement).type === 'range' && RANGE_KEYS.has(key);
}

/** The window's key handler: true when it handled the key (it then stopped the default where needed). */
export function handleKey(e: KeyboardEvent): boolean {
  // A control that used the key (a field's Enter) has said so; the window's keys leave it alone.
  if (e.defaultPrevented) return false;
  const cmd = e.metaKey || e.ctrlKey;
  const alt = e.altKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const st = uiStore.getState();
  const typing = typingIn(document.activeElement);
  const rules: (() => Step)[] = [
    () => (cmd && !alt ? sizeKey(e, key) : 'skip'),
    () => (cmd && !alt ? fileKey(e.shiftKey, key) : 'skip'),
    () => {
      if (!st.confirm) return 'skip';
      if (key === 'Escape') answerConfirm(false);
      else if (key === 'Enter' && !cmd) answerConfirm(true);
      else return 'pass';
      return 'stop';
    },
    () => (key === 'Escape' ? escapeKey(typing) : 'skip'),
    () => (typing || st.picker || st.settingsOpen ? 'pass' : 'skip'),
    () => (sliderKeeps(document.activeElement, key) ? 'pass' : 'skip'),
    () => (key === '?' || key === 'F1' || (e.shiftKey && e.code === 'Slash') ? toggleKeysHelp() : 'skip'),
    () => (st.keysOpen ? 'pass' : 'skip'),
    () => (cmd && !alt ? historyKey(e.shiftKey, key) : 'skip'),
    () => (st.area === 'songs' && !cmd && !alt ? songsListKey(key) : 'skip'),
    () => songKey(e, key, cmd, alt),
  ];
  for (const rule of rules) {
    const step = rule();
    if (step === 'skip') continue;
    if (step === 'stop') e.preventDefault();
    return step !== 'pass';
  }
  return false;
}
