// What an OSC address drives in Resolume: the native recognition, cached per address text and shared
// while in flight, with a small rule set of the page's own when the native side gives no answer.
import { useEffect, useState } from 'react';
import { api } from '../api';
import { insideShell } from '../bridge';
import { uiStore, useUi } from '../state';
import type { OscArg } from '../model/target';

export interface Param {
  address?: string;
  ptype?: string;
  options?: string[];
  min?: number | null;
  max?: number | null;
  unit?: string;
  piano?: boolean;
  toggle?: boolean;
  exact?: boolean;
  guess?: boolean;
}

export interface Recognition {
  ok: boolean;
  param: Param;
  kind: string;
  args: OscArg[];
  upArgs: OscArg[];
  name: string;
  warn: string;
  have: string[];
}

const int = (value: number): OscArg => ({ type: 'int', value });
const float = (value: number): OscArg => ({ type: 'float', value });

const FLOAT_ENDINGS = ['opacity', 'master', 'volume', 'speed', 'position', 'scale', 'rotationz', 'phase', 'tempo'];

/** The page's own answer for an address the native side could not recognise. */
export function fallbackRecognition(address: unknown): Recognition {
  const t = String(address ?? '').trim();
  const base: Recognition = {
    ok: false,
    kind: 'trigger',
    args: [int(1)],
    upArgs: [],
    name: t,
    warn: '',
    have: [],
    param: { address: t.toLowerCase(), ptype: 'unknown', options: [] },
  };
  if (t === '' || t === '/composition/' || t === '/') return { ...base, warn: 'empty' };
  if (!t.startsWith('/')) return { ...base, warn: 'slash' };
  if (/[\s*?[\]{}#,]/.test(t)) return { ...base, warn: 'chars' };
  const r = t.toLowerCase();
  const segments = r.split('/').filter((s) => s !== '');
  const name = segments.slice(-3).join(' · ');
  const line = (kind: string, args: OscArg[], upArgs: OscArg[], ptype: string, warn = ''): Recognition => ({
    ...base,
    ok: true,
    kind,
    args,
    upArgs,
    name,
    warn,
    param: { ...base.param, address: r, ptype },
  });
  if (/\/clips\/\d+\/connect$/.test(r) || r.endsWith('/selectedclip/connect') || /\/columns\/\d+\/connect$/.test(r))
    return line('trigger', [int(1)], [int(0)], 'event');
  if (/\/effects\/[^/]+\/bypassed$/.test(r)) return line('piano', [int(0)], [int(1)], 'bool');
  if (r.endsWith('/bypassed') || r.endsWith('/solo')) return line('piano', [int(1)], [int(0)], 'bool');
  if (FLOAT_ENDINGS.some((e) => r.endsWith('/' + e))) return line('float', [float(1)], [float(0)], 'range');
  return line('trigger', [int(1)], [int(0)], 'event', r.startsWith('/composition/') ? '' : 'notComp');
}

/** Resolume addresses in lower case; addresses for other OSC hosts keep their case. */
export function normalizeAddress(text: unknown): string {
  const t = String(text ?? '').trim();
  return t.toLowerCase().startsWith('/composition/') ? t.toLowerCase() : t;
}

const cache = new Map<string, Recognition>();
const inFlight = new Map<string, Promise<Recognition>>();
let compSeen: unknown = undefined;

/** Empties the cache when the composition in the store is not the one seen last. */
export function forgetRecognitionsOnNewComposition(): void {
  const comp = uiStore.getState().comp;
  if (comp !== compSeen) {
    compSeen = comp;
    cache.clear();
  }
}

export function cachedRecognition(address: unknown): Recognition | null {
  forgetRecognitionsOnNewComposition();
  return cache.get(String(address ?? '')) ?? null;
}

const isRecognition = (r: unknown): r is Recognition =>
  !!r && typeof r === 'object' && !!(r as { param?: unknown }).param && typeof (r as { param?: unknown }).param === 'object';

/** The recognition of an address (never fails); one native request per address text at a time. */
export function recognizeAddress(address: unknown): Promise<Recognition> {
  forgetRecognitionsOnNewComposition();
  const key = String(address ?? '');
  const hit = cache.get(key);
  if (hit) return Promise.resolve(hit);
  const pending = inFlight.get(key);
  if (pending) return pending;
  const ask: Promise<unknown> = insideShell() ? api.recognizeOsc(key) : Promise.resolve(null);
  const p = ask
    .then(
      (reply) => (isRecognition(reply) ? reply : fallbackRecognition(key)),
      () => fallbackRecognition(key),
    )
    .then((r) => {
      cache.set(key, r);
      inFlight.delete(key);
      return r;
    });
  inFlight.set(key, p);
  return p;
}

/** How long typing must pause before an address is sent for recognition. */
export const TYPING_PAUSE_MS = 80;

/** The recognition of an address for a view, or null while unknown; `wanted` false asks nothing. */
export function useRecognition(address: unknown, wanted = true): Recognition | null {
  const key = String(address ?? '');
  const comp = useUi('comp');
  const [held, setHeld] = useState<{ key: string; r: Recognition } | null>(() => {
    const c = cachedRecognition(key);
    return c ? { key, r: c } : null;
  });
  useEffect(() => {
    if (!wanted) return;
    const c = cachedRecognition(key);
    if (c) {
      setHeld({ key, r: c });
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      void recognizeAddress(key).then((r) => {
        if (live) setHeld({ key, r });
      });
    }, TYPING_PAUSE_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [key, comp, wanted]);
  if (!wanted) return null;
  if (held && held.key === key) return held.r;
  return cachedRecognition(key);
}
