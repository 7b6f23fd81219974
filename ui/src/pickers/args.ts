// OSC argument values as the pickers and the press panel print them.
import type { OscArg } from '../model/target';

/** The values joined by blanks. */
export const argsText = (args: OscArg[] | undefined | null): string => (Array.isArray(args) ? args : []).map((a) => String(a?.value ?? '')).join(' ');

/** The press values, then " → " and the release values when there are any. */
export const pressText = (args: OscArg[] | undefined | null, upArgs: OscArg[] | undefined | null): string =>
  argsText(args) + (Array.isArray(upArgs) && upArgs.length > 0 ? ' → ' + argsText(upArgs) : '');
