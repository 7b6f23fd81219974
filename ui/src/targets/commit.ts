// Committing the target picker's candidate into a pad's target list or a swap's.
import { editDoc } from '../save';
import { uiStore } from '../state';
import type { Snapshot } from '../model/types';
import { normalizeAddress } from '../recognize/recognize';
import { padModeAfterTarget, targetPressKind } from '../recognize/targetHelpers';
import type { ModeNote, PickerRec, PressKind } from '../model/picking';
import { clone, newTargetId, swapTargets, targetsOf, type PadRec, type Target } from '../model/target';

export type { ModeNote, PickerRec } from '../model/picking';

const same = (a: Target | undefined, b: Target) =>
  !!a && (['kind', 'address', 'cueId', 'learned'] as const).every((k) => String(a[k] ?? '') === String(b[k] ?? ''));

/** The press kind a committed target brings: a recorder cue's from its mode, else from the target. */
export function committedKind(snapshot: Snapshot | null, c: Target): PressKind {
  if (c.kind === 'tc') {
    const cues = ((snapshot?.tc as { cues?: { id?: string; mode?: string }[] } | null)?.cues ?? []) as { id?: string; mode?: string }[];
    const cue = cues.find((q) => String(q.id) === String(c.cueId));
    if (cue) return cue.mode === 'hold' ? 'piano' : cue.mode === 'float' ? 'float' : 'trigger';
  }
  return targetPressKind(c);
}

/** The edited list of a picker: the pad's targets or those of one of its swaps. */
export function pickedList(pad: PadRec | undefined, picker: PickerRec): Target[] {
  if (!pad) return [];
  if (picker.swap != null) return swapTargets(pad.swaps?.[picker.swap]);
  return targetsOf(pad);
}

const place = (list: Target[], index: number | null | undefined, c: Target): Target[] | null => {
  if (index == null) return [...list, c];
  if (index < 0 || index >= list.length) return null;
  return list.map((x, i) => (i === index ? c : x));
};

/** Puts the candidate into the document, adapts the pad's mode and name, and closes the picker. */
export function commitTarget(picker: PickerRec, candidate: Target): void {
  const state = uiStore.getState();
  const c: Target = clone(candidate);
  const m = c._mode;
  delete c._mode;
  delete c._own;
  if (c.address) c.address = normalizeAddress(c.address);
  const pads = (state.song?.doc?.pads ?? []) as PadRec[];
  const edited = picker.target == null ? undefined : pickedList(pads[picker.pad], picker)[picker.target];
  if (edited && same(edited, c)) {
    c.id = edited.id;
    c.key = edited.key;
  } else {
    c.id = newTargetId();
    c.key = '';
  }
  const k = committedKind(state.snapshot, c);
  let note: ModeNote | null = null;
  editDoc((doc) => {
    const dp = (doc.pads ?? []) as PadRec[];
    const pad = dp[picker.pad];
    if (!pad) return null;
    if (picker.swap != null) {
      const sw = pad.swaps?.[picker.swap];
      if (!sw) return null;
      const next = place(swapTargets(sw), picker.target, c);
      if (!next) return null;
      sw.targets = next;
      for (const a of picker.also ?? []) {
        const other = dp[a.pad]?.swaps?.[a.swap];
        if (!other) continue;
        const copied = place(swapTargets(other), picker.target, { ...clone(c), id: newTargetId(), key: '' });
        if (copied) other.targets = copied;
      }
      return doc;
    }
    const list = targetsOf(pad);
    let next: Target[] | null;
    if (picker.target == null && list.length === 1 && list[0].kind === 'midi' && c.kind !== 'midi') next = [c];
    else next = place(list, picker.target, c);
    if (!next) return null;
    pad.targets = next;
    const before = pad.mode ?? 'trigger';
    if (c.learned && m) pad.mode = m;
    else if (c.kind !== 'midi') pad.mode = padModeAfterTarget(pad, k);
    if (pad.mode !== 'trigger' && !pad.flashMs) pad.flashMs = 120;
    if ((pad.mode ?? 'trigger') !== before) note = { pad: picker.pad, mode: pad.mode ?? 'trigger', why: k, at: Date.now() };
    if ((!pad.name || /^Pad \d+$/.test(pad.name)) && c.name) pad.name = c.name;
    return doc;
  }, true);
  uiStore.setState({ picker: null, sel: [], ...(note ? { modeNote: note } : {}) });
}
