import { useSyncExternalStore } from 'react';

export type Listener<T> = (state: T, prev: T) => void;

export interface Store<T extends object> {
  getState(): T;
  /** Shallow patch of top-level fields; a function gets the current state. Unchanged fields notify nobody. */
  setState(patch: Partial<T> | ((state: T) => Partial<T> | null | undefined) | null | undefined): void;
  subscribe(listener: Listener<T>): () => void;
  /** Calls the listener only when one of the named fields changed (by identity). */
  subscribeKeys(keys: readonly (keyof T)[], listener: Listener<T>): () => void;
}

export function createStore<T extends object>(initial: T): Store<T> {
  let state = initial;
  const listeners = new Set<Listener<T>>();
  const store: Store<T> = {
    getState: () => state,
    setState(patch) {
      const p = typeof patch === 'function' ? patch(state) : patch;
      if (!p || typeof p !== 'object') return;
      let changed = false;
      for (const k of Object.keys(p) as (keyof T)[]) {
        if (!Object.is(state[k], p[k])) {
          changed = true;
          break;
        }
      }
      if (!changed) return;
      const prev = state;
      state = { ...state, ...p };
      for (const l of [...listeners]) {
        try {
          l(state, prev);
        } catch (e) {
          console.error('[Tamrix] store listener', e);
        }
      }
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    subscribeKeys(keys, listener) {
      // A plain loop: every view's field runs this on every change of the store (the recorder's clock ten
      // times a second among them), and a callback or an iterator per call would be garbage each time.
      return store.subscribe((s, prev) => {
        for (let i = 0; i < keys.length; i++) {
          if (!Object.is(s[keys[i]], prev[keys[i]])) {
            listener(s, prev);
            return;
          }
        }
      });
    },
  };
  return store;
}

/** A view reads one field of a store and re-draws only when that field changes. */
export function useField<T extends object, K extends keyof T>(store: Store<T>, key: K): T[K] {
  return useSyncExternalStore(
    (cb) => store.subscribeKeys([key], cb),
    () => store.getState()[key],
  );
}
