// What Resolume does with the program's MIDI keys: one shared, periodically refreshed reply.
import { useEffect, useState } from 'react';
import { api, orNull } from '../api';
import type { PadRec, Target } from '../model/target';

export interface Reach {
  midiOut?: boolean;
  heard?: boolean | null;
  mapped?: Record<string, string[]>;
  port?: string;
  inputs?: string[];
}

const REUSE_MS = 4000;
const POLL_MS = 5000;
let held: Reach | null = null;
let startedAt = -Infinity;
const views = new Set<(r: Reach | null) => void>();

/** The MIDI reach record; calls within 4 s of the last one that has a reply share that reply. */
export async function fetchReach(): Promise<Reach | null> {
  const now = Date.now();
  if (held && now - startedAt < REUSE_MS) return held;
  startedAt = now;
  const r = await orNull(api.midiReach());
  held = r && typeof r === 'object' && Object.keys(r).length > 0 ? (r as Reach) : null;
  for (const v of [...views]) v(held);
  return held;
}

/** The current reach record for a view; asks at once and then every 5 s while the view exists. */
export function useReach(): Reach | null {
  const [r, setR] = useState<Reach | null>(held);
  useEffect(() => {
    views.add(setR);
    void fetchReach();
    const timer = setInterval(() => void fetchReach(), POLL_MS);
    return () => {
      views.delete(setR);
      clearInterval(timer);
    };
  }, []);
  return r;
}

export type Fate = 'off' | 'deaf' | 'unmapped' | 'ok';

/** What happens in Resolume with a MIDI-key target, or null when that is unknown. */
export function midiTargetFate(target: Target, reach: Reach | null): Fate | null {
  if (target.kind !== 'midi' || !reach) return null;
  if (reach.midiOut === false) return 'off';
  if (reach.heard === false) return 'deaf';
  if (reach.heard === true) {
    const what = reach.mapped?.[String(target.key ?? '')];
    return Array.isArray(what) && what.length > 0 ? 'ok' : 'unmapped';
  }
  return null;
}

/** True when every target of the pad only sends a MIDI key that Resolume does nothing with. */
export function padUnheard(pad: PadRec, reach: Reach | null): boolean {
  const targets = pad.targets ?? [];
  if (targets.length === 0) return false;
  return targets.every((t) => {
    const f = midiTargetFate(t, reach);
    return f === 'off' || f === 'deaf' || f === 'unmapped';
  });
}
