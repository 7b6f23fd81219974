// The target picker's shapes in the page's store, and the press kinds a target can bring; kept apart
// from the picker's code so the store can name them without importing it.

/** How a press of a target behaves: one trigger, held like a piano key, or a float that follows. */
export type PressKind = 'trigger' | 'piano' | 'float';

/** The note under the pad's mode after a new target changed it: to which mode, and the target's press kind. */
export interface ModeNote {
  pad: number;
  mode: string;
  why: PressKind;
  at: number;
}

export interface PickerRec {
  pad: number;
  target?: number | null;
  swap?: number | null;
  also?: { pad: number; swap: number }[];
  n?: number;
}
