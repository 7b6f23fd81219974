// Settings changed from the song head: merged into the snapshot at once, so the controls follow without
// waiting for the next snapshot, and sent to the engine (a failure is ignored: the next snapshot shows the
// state the engine kept).
import { api } from '../api';
import { uiStore } from '../state';

export function sendSettingsPatch(patch: Record<string, unknown>): void {
  uiStore.setState((s) => (s.snapshot ? { snapshot: { ...s.snapshot, settings: { ...s.snapshot.settings, ...patch } } } : null));
  api.setSettings(patch).catch(() => {});
}
