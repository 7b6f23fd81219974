// The records of pads, swaps and targets as the pad views read and write them. Every field is
// optional: a missing field reads as its default.
import type { Pad, PadRule } from './types';

/** How a target reaches its receiver: a recorder cue, a recognised Resolume parameter, a typed OSC
 * address, or the MIDI output. */
export const TARGET_KINDS = ['tc', 'res', 'osc', 'midi'] as const;
export type TargetKind = (typeof TARGET_KINDS)[number];

const knownKinds: ReadonlySet<string> = new Set(TARGET_KINDS);
export const isTargetKind = (v: unknown): v is TargetKind => typeof v === 'string' && knownKinds.has(v);

/** The kinds sent as OSC to an address the recognition reads (their host and port may be their own). */
const RECOGNISED: Record<TargetKind, boolean> = { tc: false, res: true, osc: true, midi: false };
export const isRecognisedKind = (kind: unknown): boolean => isTargetKind(kind) && RECOGNISED[kind];

export interface OscArg {
  type?: string;
  value?: unknown;
}

export interface TargetMsg {
  address?: string;
  kind?: string;
  [key: string]: unknown;
}

export interface Target {
  id?: string;
  key?: string;
  kind?: TargetKind;
  name?: string;
  address?: string;
  args?: OscArg[];
  upArgs?: OscArg[];
  host?: string;
  port?: number;
  cueId?: string;
  ptype?: string;
  piano?: boolean;
  msgs?: TargetMsg[];
  learned?: string;
  _mode?: string;
  _own?: boolean;
  [key: string]: unknown;
}

export interface Swap {
  id?: string;
  from?: number;
  to?: number;
  at?: number[];
  targets?: Target[];
}

export interface PadRec extends Pad {
  rule?: PadRule;
  mode?: string;
  flashMs?: number;
  holdBeats?: number;
  floatFrom?: number;
  floatTo?: number;
  targets?: Target[];
  swaps?: Swap[];
  all?: boolean;
  spread?: string;
  spreadBars?: number;
}

export const targetsOf = (p: PadRec | undefined | null): Target[] => (Array.isArray(p?.targets) ? p.targets : []);
export const swapsOf = (p: PadRec | undefined | null): Swap[] => (Array.isArray(p?.swaps) ? p.swaps : []);
export const swapTargets = (s: Swap | undefined | null): Target[] => (Array.isArray(s?.targets) ? s.targets : []);
export const swapTimes = (s: Swap | undefined | null): number[] => (Array.isArray(s?.at) ? s.at : []);

/** A deep copy of a plain JSON record. */
export const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

/** Rounds to a number of decimals. */
export const roundTo = (v: number, decimals: number): number => {
  const f = 10 ** decimals;
  return Math.round(v * f) / f;
};

/** "t" followed by six base-36 digits of a random fraction. */
export function newTargetId(): string {
  let digits = '';
  while (digits.length < 6) digits += Math.random().toString(36).slice(2);
  return 't' + digits.slice(0, 6);
}
