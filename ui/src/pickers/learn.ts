// MIDI learn in the target picker: the state of one learn run, what the native side's reply and events
// do to it, and the candidate a learned control gives.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api, orNull } from '../api';
import { listenEvent } from '../bridge';
import type { OscArg, Target, TargetMsg } from '../model/target';

export interface LearnSkip {
  name?: string;
  ui?: boolean;
}

export interface LearnResult {
  name?: string;
  msgs?: TargetMsg[];
  mode?: string;
  error?: string | null;
  preset?: string;
  [key: string]: unknown;
}

export interface Waiting {
  waiting: true;
  ports: string;
  missing: string[];
  error?: string;
  skip?: LearnSkip;
}

export type LearnState = null | Waiting | { got: LearnResult } | { timeout: true; skip?: LearnSkip };

const isObj = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.map(String) : []);

export const isWaiting = (s: LearnState): s is Waiting => !!s && 'waiting' in s;

/** The waiting state after the `midi_learn` reply (null for a failed call). */
export function waitingAfterReply(reply: unknown): Waiting {
  const r = isObj(reply) ? reply : null;
  const ports = texts(r?.ports).join(', ');
  const missing = texts(r?.missing);
  const error = typeof r?.error === 'string' ? r.error : '';
  if (error && !(Number(r?.mapped) > 0)) return { waiting: true, ports, error, missing };
  return { waiting: true, ports, missing };
}

/** The candidate a learned control gives: its first message pressed, all of them kept, its mode proposed. */
export function learnedCandidate(result: LearnResult): Target | null {
  const msgs = Array.isArray(result.msgs) ? result.msgs : [];
  if (msgs.length === 0) return null;
  const first = msgs[0];
  return {
    kind: 'res',
    name: result.name ?? '',
    address: String(first.address ?? ''),
    args: (first.args as OscArg[] | undefined) ?? [],
    upArgs: (first.upArgs as OscArg[] | undefined) ?? [],
    msgs,
    learned: result.name ?? '',
    _mode: result.mode,
  };
}

/** What a "midi-learned" payload does: the next state, and the candidate when it brought messages. */
export function afterLearned(state: LearnState, payload: unknown): { state: LearnState; candidate: Target | null } | null {
  if (!isObj(payload) || Object.keys(payload).length === 0) return null;
  if (payload.timeout === true) {
    const skip = state && 'skip' in state ? state.skip : undefined;
    return { state: skip ? { timeout: true, skip } : { timeout: true }, candidate: null };
  }
  const got = payload as LearnResult;
  return { state: { got }, candidate: learnedCandidate(got) };
}

/** A "midi-learn-skip" is kept only while waiting; after a result or a time-out it changes nothing. */
export function afterSkip(state: LearnState, payload: unknown): LearnState {
  if (!isWaiting(state) || !isObj(payload)) return state;
  return { ...state, skip: payload as LearnSkip };
}

/** The values a "step" message may set: 0 up to max(2, choices) - 1. */
export function stepValues(choices: unknown): number[] {
  const n = Math.max(2, Number(choices) || 2);
  return Array.from({ length: n }, (_, i) => i);
}

/** The candidate with one learned message set to a step value (the rows come from `result` when needed). */
export function withStepValue(candidate: Target | null, result: LearnResult, index: number, value: number): Target | null {
  const base = candidate && candidate.learned === result.name ? candidate : learnedCandidate(result);
  if (!base) return candidate;
  const msgs = (base.msgs ?? []).map((m, i) => (i === index ? { ...m, args: [{ type: 'int', value }] } : m));
  return { ...base, msgs };
}

/**
 * The learn run of an open picker: the state, reset at each opening, and the start button. The
 * events are heard for as long as the dialog is open, whatever tab is shown.
 */
export function useLearn(open: boolean, openKey: unknown, setCandidate: (c: Target) => void) {
  const [state, setState] = useState<LearnState>(null);
  const current = useRef<LearnState>(null);
  const runs = useRef(0);
  const put = useCallback((s: LearnState) => {
    current.current = s;
    setState(s);
  }, []);
  useEffect(() => {
    runs.current += 1;
    put(null);
    if (!open) return;
    const offs = [
      listenEvent('midi-learned', (p) => {
        const next = afterLearned(current.current, p);
        if (!next) return;
        put(next.state);
        if (next.candidate) setCandidate(next.candidate);
      }),
      listenEvent('midi-learn-skip', (p) => put(afterSkip(current.current, p))),
    ];
    return () => offs.forEach((off) => off());
  }, [open, openKey, put, setCandidate]);
  const start = useCallback(() => {
    const run = ++runs.current;
    put({ waiting: true, ports: '', missing: [] });
    void orNull(api.midiLearn(true)).then((reply) => {
      // A result or a time-out that came first stays; a skip heard meanwhile is kept.
      const now = current.current;
      if (run !== runs.current || !isWaiting(now)) return;
      const next = waitingAfterReply(reply);
      put(now.skip ? { ...next, skip: now.skip } : next);
    });
  }, [put]);
  return { state, start };
}
