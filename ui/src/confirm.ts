import { uiStore } from './state';
import type { Confirm } from './model/types';

export function askConfirm(request: Confirm): void {
  uiStore.setState({ confirm: request });
}

/** Closes the confirmation; a yes runs its action after the overlay is gone. */
export function answerConfirm(ok: boolean): void {
  const request = uiStore.getState().confirm;
  if (!request) return;
  uiStore.setState({ confirm: null });
  if (!ok || !request.onOk) return;
  setTimeout(() => {
    Promise.resolve()
      .then(() => request.onOk())
      .catch((e) => console.error('[Tamrix] confirm', e));
  }, 0);
}
