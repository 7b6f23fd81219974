import { uiStore, type UiState } from './state';
import { editDoc, flushSave, saveBusy } from './save';
import { previewTicks, wantedStems } from './preview';

declare global {
  interface Window {
    __TAMRIX_STORE__?: {
      getState(): UiState;
      setState(patch: Partial<UiState>): void;
      subscribe(listener: (state: UiState, prev: UiState) => void): () => void;
    };
    __TAMRIX_PREVIEW__?: { ticks: { t: number; kind: string }[]; heard(): string[] };
    __TAMRIX_EDIT__?: { editDoc: typeof editDoc; flushSave: typeof flushSave; busy: typeof saveBusy };
  }
}

/** The page's automation hooks (their shapes are written down in ui/README.md). */
export function exposeHooks(): void {
  window.__TAMRIX_STORE__ = {
    getState: uiStore.getState,
    setState: (patch) => uiStore.setState(patch),
    subscribe: uiStore.subscribe,
  };
  window.__TAMRIX_PREVIEW__ = { ticks: previewTicks, heard: () => wantedStems(uiStore.getState()) };
  window.__TAMRIX_EDIT__ = { editDoc, flushSave, busy: saveBusy };
}
