import { useLayoutEffect, useRef, type RefObject } from 'react';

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

/**
 * Re-fits after every draw, on every size change of the bar and when web fonts arrive, at most once per
 * animation frame: measuring forces a layout of the whole page, so it waits for the frame, where the
 * browser lays the page out anyway, instead of running after each draw of the bar.
 */
export function useFit(ref: RefObject<HTMLElement | null>): void {
  const frame = useRef(0);
  const refit = useRef(() => {
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      if (ref.current) fitLevel(ref.current);
    });
  });
  useLayoutEffect(() => refit.current());
  useLayoutEffect(() => {
    const bar = ref.current;
    const fit = refit.current;
    const observer = bar && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(fit) : null;
    if (bar) observer?.observe(bar);
    const fonts = typeof document !== 'undefined' ? document.fonts : undefined;
    fonts?.addEventListener?.('loadingdone', fit);
    return () => {
      observer?.disconnect();
      fonts?.removeEventListener?.('loadingdone', fit);
      if (frame.current) cancelAnimationFrame(frame.current);
      frame.current = 0;
    };
  }, [ref]);
}
