import { editDoc } from '../save';
import { uiStore } from '../state';
import type { Pad } from '../model/types';

type Swap = { at?: unknown[]; targets?: unknown[] };

const emptyTimedSwap = (s: Swap) => Array.isArray(s?.at) && s.at.length > 0 && !(Array.isArray(s.targets) && s.targets.length > 0);

/** Closes the target picker and drops the per-press swaps it left without targets. */
export function closePicker(): void {
  uiStore.setState({ picker: null });
  const pads = uiStore.getState().song?.doc?.pads ?? [];
  const has = pads.some((p) => Array.isArray(p?.swaps) && (p.swaps as Swap[]).some(emptyTimedSwap));
  if (!has) return;
  editDoc(
    (doc) => ({
      ...doc,
      pads: (doc.pads ?? []).map((p: Pad) => (Array.isArray(p.swaps) ? { ...p, swaps: (p.swaps as Swap[]).filter((s) => !emptyTimedSwap(s)) } : p)),
    }),
    false,
    'merge',
  );
}
