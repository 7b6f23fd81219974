import { useLayoutEffect, type RefObject } from 'react';

// Fitting the top bar: try the levels 0 to 3 in turn and keep the first at which nothing overflows.
// Level 1 hides the folder chip, 2 shows the short labels, 3 hides the word of the play chip.

const SLACK = 1.5;

function overflows(bar: HTMLElement): boolean {
  if (bar.scrollWidth > bar.clientWidth + SLACK) return true;
  for (const label of bar.querySelectorAll<HTMLElement>('.mid .lbl')) {
    if (label.offsetParent !== null && label.scrollWidth > label.clientWidth + SLACK) return true;
  }
  return false;
}

export function fitLevel(bar: HTMLElement): number {
  for (let level = 0; level <= 3; level++) {
    bar.dataset.fit = String(level);
    if (!overflows(bar)) return level;
  }
  return 3;
}

/** Re-fits after every draw and on every size change of the bar, at most once per animation frame. */
export function useFit(ref: RefObject<HTMLElement | null>): void {
  useLayoutEffect(() => {
    const bar = ref.current;
    if (bar) fitLevel(bar);
  });
  useLayoutEffect(() => {
    const bar = ref.current;
    if (!bar || typeof ResizeObserver === 'undefined') return;
    let frame = 0;
    const observer = new ResizeObserver(() => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        fitLevel(bar);
      });
    });
    observer.observe(bar);
    return () => {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [ref]);
}
