import { answerConfirm } from './confirm';
import { closePicker, markAction, runAction, typingIn } from './actions';
import { uiStore } from './state';
import { stepUiScale } from './uiSize';

export { typingIn };

type Step = 'handled' | 'stop' | 'pass' | 'skip';

const blurActive = () => (document.activeElement as HTMLElement | null)?.blur?.();

/** Runs an action a view registered, marked for the menus; without one the key is left alone. */
function viewAction(id: string, markAs = id): Step {
  markAction(markAs);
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

/** Keys of the open song: pads, view and the actions the timeline and editing views register. */
function songKey(e: KeyboardEvent, key: string, cmd: boolean, alt: boolean): Step {
  if (cmd && !alt && key === 'z') return viewAction(e.shiftKey ? 'redo' : 'undo');
  if (cmd && !alt && key === 'y') return viewAction('redo');
  const st = uiStore.getState();
  if (!st.song?.analysis) return 'pass';
  const pads = st.song.doc?.pads?.length ?? 0;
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

/** The window's key handler: true when it handled the key (it then stopped the default where needed). */
export function handleKey(e: KeyboardEvent): boolean {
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
    () => (key === '?' || key === 'F1' || (e.shiftKey && e.code === 'Slash') ? toggleKeysHelp() : 'skip'),
    () => (st.keysOpen ? 'pass' : 'skip'),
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
