// Turning a recognition into a target, telling how a target is pressed, choosing the pad mode that
// fits a new target, and the display texts of parameters and MIDI keys.
import type { Snapshot } from '../model/types';
import { isRecognisedKind, targetsOf, type PadRec, type Target, type TargetKind } from '../model/target';
import { fallbackRecognition, normalizeAddress, type Param, type Recognition } from './recognize';

import type { PressKind } from '../model/picking';

/** A target candidate from a recognition (the fallback rules when there is none); no id or key yet. */
export function targetFromRecognition(address: unknown, recognition: Recognition | null | undefined, kind: TargetKind = 'osc'): Target {
  const r = recognition ?? fallbackRecognition(address);
  return {
    kind,
    name: r.name || String(address ?? ''),
    address: normalizeAddress(address),
    args: Array.isArray(r.args) ? r.args : [{ type: 'int', value: 1 }],
    upArgs: Array.isArray(r.upArgs) ? r.upArgs : [],
    host: '',
    port: 0,
    ptype: r.param?.ptype ?? '',
    piano: !!r.param?.piano,
  };
}

/** How a target is pressed: learned messages first, then the piano flag, then the parameter type. */
export function targetPressKind(target: Target | null | undefined): PressKind {
  if (!target) return 'trigger';
  if (Array.isArray(target.msgs) && target.msgs.length > 0) {
    if (target.msgs.some((m) => m?.kind === 'range')) return 'float';
    if (target.msgs.some((m) => m?.kind === 'hold' || m?.kind === 'toggle')) return 'piano';
    return 'trigger';
  }
  if (target.piano === true) return 'piano';
  if (target.ptype === 'range') return 'float';
  if (target.ptype === 'bool') return 'piano';
  return 'trigger';
}

/** The pad mode after a target of this press kind joined the pad (already in its list). */
export function padModeAfterTarget(pad: PadRec, kind: string): string {
  const base = kind === 'piano' ? 'flash' : kind === 'float' ? 'float' : 'trigger';
  if (targetsOf(pad).filter((t) => t.kind !== 'midi').length <= 1) return base;
  const mode = pad.mode ?? 'trigger';
  return mode === 'trigger' && kind === 'piano' ? 'flash' : mode;
}

/** The press kind a target gets under the pad's mode. */
export function pressKindUnderMode(mode: string | undefined, target: Target): PressKind {
  if (mode === 'float') return targetPressKind(target) === 'float' || target.kind === 'tc' ? 'float' : 'piano';
  if (mode === 'flash') return 'piano';
  return 'trigger';
}

const num = (v: number): string => {
  const r = Math.abs(v) >= 100 ? Math.round(v) : Math.round(v * 100) / 100;
  return String(Object.is(r, -0) ? 0 : r);
};
const isNum = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const withUnit = (text: string, unit: string | undefined) => (unit ? text + ' ' + unit : text);

/** "min … max unit", or the empty text without both ends. */
export function paramRangeText(param: Param | null | undefined): string {
  if (!param || !isNum(param.min) || !isNum(param.max)) return '';
  return withUnit(num(param.min) + ' … ' + num(param.max), param.unit);
}

/** The parameter's value at a fraction of its range (a percentage without a range). */
export function paramValueText(param: Param | null | undefined, fraction: number): string {
  if (!param || !isNum(param.min) || !isNum(param.max)) return Math.round(fraction * 100) + ' %';
  const f = Math.min(1, Math.max(0, fraction));
  return withUnit(num(param.min + f * (param.max - param.min)), param.unit);
}

/** The parameter type as shown. */
export function paramTypeText(recognition: Recognition | null | undefined, t: (key: string, vars?: Record<string, unknown>) => string): string {
  const p = recognition?.param ?? {};
  switch (p.ptype) {
    case 'range':
      return paramRangeText(p) || '0 … 1';
    case 'choice':
      return p.options && p.options.length > 0 ? t('ptype.choiceN', { n: p.options.length }) : t('ptype.choice');
    case 'bool':
      return t('ptype.bool');
    case 'event':
      return t(p.piano ? 'ptype.pianoClip' : p.toggle ? 'ptype.toggleClip' : 'ptype.event');
    default:
      return t('ptype.' + (p.ptype || 'unknown'));
  }
}

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

/** A MIDI key "n:CH:NOTE" as a note name with octave and channel; other texts as they are; none as "–". */
export function midiKeyText(key: unknown): string {
  const text = typeof key === 'string' ? key : '';
  const m = /^n:(\d+):(\d+)$/.exec(text);
  if (m) {
    const note = Number(m[2]);
    return NOTE_NAMES[note % 12] + (Math.floor(note / 12) - 1) + ' · ch' + m[1];
  }
  return text === '' ? '–' : text;
}

const hostForm = (h: unknown): string => {
  const s = String(h ?? '')
    .trim()
    .toLowerCase();
  return s === 'localhost' || s === '::1' ? '127.0.0.1' : s;
};

interface TcOut {
  host?: string;
  port?: number;
}

/** The destination of a target that the linked recorder has no OSC output for, or null. */
export function missingRecorderOutput(snapshot: Snapshot | null | undefined, target: Target): { host: string; port: number } | null {
  if (!isRecognisedKind(target.kind)) return null;
  const ownHost = String(target.host ?? '').trim();
  const ownPort = Number(target.port ?? 0);
  if (ownHost === '' && !(ownPort > 0)) return null;
  if (!snapshot?.link?.linked) return null;
  const res = (snapshot.settings?.resolume ?? {}) as { host?: string; oscPort?: number; oscFromTc?: boolean };
  const tc = (snapshot.tc ?? {}) as { outs?: TcOut[] };
  const outs = Array.isArray(tc.outs) ? tc.outs : [];
  let out: TcOut | null = null;
  if (res.oscFromTc !== false && outs.length > 0) out = outs.find((o) => hostForm(o.host) === hostForm(res.host)) ?? outs[0];
  let host: string;
  if (ownHost !== '') host = ownHost;
  else if (out) host = String(out.host ?? '');
  else host = String(res.host ?? '') || '127.0.0.1';
  let port: number;
  if (ownPort > 0) port = ownPort;
  else if (out) port = Number(out.port ?? 0);
  else port = Number(res.oscPort ?? 0) || 7000;
  if (outs.some((o) => hostForm(o.host) === hostForm(host) && Number(o.port) === port)) return null;
  return { host, port };
}
