// The right click on a pad lane: the press under the pointer is found the way the timeline finds
// presses for every other gesture, then the chosen presses (or that press alone) get the picker.
import { nearestPress } from '../edit/presses';
import type { UiState } from '../state';
import { retargetAt } from '../targets/spread';

/** Retargets the press under the pointer at song time t on pad `padIndex` (see `retargetAt`). */
export function retargetAtPointer(state: UiState, padIndex: number, t: number): boolean {
  const hit = nearestPress(state, padIndex, t);
  // With the press already found, `retargetAt` is asked for exactly that time (reach 0), or for none.
  return hit ? retargetAt(state, padIndex, hit.t, 0) : retargetAt(state, padIndex, t, -1);
}
