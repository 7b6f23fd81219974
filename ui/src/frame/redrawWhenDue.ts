import { useEffect, useReducer } from 'react';

/** Draws the view again once a message that came at `at` (0: none) has been shown for `shownMs`. */
export function useRedrawWhenDue(at: number, shownMs: number): void {
  const [, tick] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    if (!at) return;
    const left = at + shownMs - Date.now();
    if (left <= 0) return;
    const id = setTimeout(tick, left + 20);
    return () => clearTimeout(id);
  }, [at, shownMs]);
}
