import { answerConfirm } from './confirm';
import { closePicker, markAction } from './actions';
import { uiStore } from './state';
import { stepUiScale } from './uiSize';

const NOT_TYPING_INPUTS = new Set(['checkbox', 'radio', 'range', 'button', 'submit']);

/** The focus is in a field that takes typed keys. */
export function typingIn(el: Element | null, selectCounts = true): boolean {
  if (!el) return false;
  const tag = el.tagName;
  if (tag === 'TEXTAREA') return true;
  if (tag === 'SELECT') return selectCounts;
  if ((el as HTMLElement).isContentEditable) return true;
  return tag === 'INPUT' && !NOT_TYPING_INPUTS.has(((el as HTMLInputElement).type || 'text').toLowerCase());
}

/** The window's key handler: true when it handled the key (it then stopped the default where needed). */
export function handleKey(e: KeyboardEvent): boolean {
  const cmd = e.metaKey || e.ctrlKey;
  const alt = e.altKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const st = uiStore.getState();
  const stop = () => {
    e.preventDefault();
    return true;
  };

  if (cmd && !alt) {
    if (key === '+' || key === '=' || e.code === 'Equal' || e.code === 'NumpadAdd') {
      markAction('uiIn');
      stepUiScale(1);
      return stop();
    }
    if (key === '-' || key === '_' || e.code === 'Minus' || e.code === 'NumpadSubtract') {
      markAction('uiOut');
      stepUiScale(-1);
      return stop();
    }
    if (key === '0' || e.code === 'Digit0' || e.code === 'Numpad0') {
      markAction('uiFit');
      stepUiScale(0);
      return stop();
    }
  }

  if (st.confirm) {
    if (key === 'Escape') {
      answerConfirm(false);
      return stop();
    }
    if (key === 'Enter' && !cmd) {
      answerConfirm(true);
      return stop();
    }
    return false;
  }

  if (key === 'Escape') {
    const typing = typingIn(document.activeElement);
    if (st.keysOpen) {
      uiStore.setState({ keysOpen: false });
      return true;
    }
    if (st.picker) {
      closePicker();
      return true;
    }
    if (st.settingsOpen) return false;
    if (typing) {
      (document.activeElement as HTMLElement | null)?.blur();
      return true;
    }
    if (st.sel.length > 0) {
      uiStore.setState({ sel: [] });
      return true;
    }
    return false;
  }
  return false;
}
