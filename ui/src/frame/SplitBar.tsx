import { useEffect, useRef } from 'react';
import { MIN_LOWER_H, setLowerHeight, shownHitLanes, padLanes, timelineMinHeight } from '../lanes';
import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';

const BAR_H = 7;

/** The largest lower pane that leaves the song area its minimum height. */
export function lowerMax(m: { centre: number | null; head: number | null; waveExtra: number | null; timelineMin: number }): number {
  if (!m.centre) return 600;
  const max = m.centre - (m.head ?? 50) - BAR_H - (m.waveExtra ?? 80) - Math.max(170, m.timelineMin);
  return Math.max(MIN_LOWER_H, max);
}

export function clampLower(h: number, max: number): number {
  return Math.min(max, Math.max(MIN_LOWER_H, h));
}

function measure(bar: HTMLElement | null): number {
  const centre = bar?.closest('.centre') as HTMLElement | null;
  const head = centre?.querySelector('.song-head') as HTMLElement | null;
  const wave = centre?.querySelector('.wave-area') as HTMLElement | null;
  const canvas = wave?.querySelector('canvas') as HTMLElement | null;
  return lowerMax({
    centre: centre && centre.clientHeight > 0 ? centre.clientHeight : null,
    head: head ? head.offsetHeight : null,
    waveExtra: wave && canvas ? wave.offsetHeight - canvas.offsetHeight : null,
    timelineMin: timelineMinHeight(uiStore.getState()),
  });
}

function currentLower(bar: HTMLElement | null): number {
  const lower = bar?.nextElementSibling as HTMLElement | null;
  return lower ? lower.offsetHeight : (uiStore.getState().lowerH ?? 300);
}

/** Shrinks a stored height that no longer fits. */
function shrinkToFit(bar: HTMLElement | null): void {
  const h = uiStore.getState().lowerH;
  if (h === null) return;
  const max = measure(bar);
  if (h > max) setLowerHeight(max);
}

export function SplitBar() {
  const ref = useRef<HTMLDivElement>(null);
  const drag = useRef<{ y: number; h: number; max: number; id: number } | null>(null);
  const { t } = useTexts();
  const hash = useUi('hash');
  const song = useUi('song');
  const snapshot = useUi('snapshot');
  const lanes = padLanes({ song }).length;
  const hits = shownHitLanes({ song, snapshot }).length;
  const hasAnalysis = !!song?.analysis;

  useEffect(() => {
    const first = setTimeout(() => shrinkToFit(ref.current), 300);
    let frame = 0;
    const onResize = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        shrinkToFit(ref.current);
      });
    };
    window.addEventListener('resize', onResize);
    return () => {
      clearTimeout(first);
      if (frame) cancelAnimationFrame(frame);
      window.removeEventListener('resize', onResize);
    };
  }, []);

  useEffect(() => {
    shrinkToFit(ref.current);
  }, [hash, hasAnalysis, lanes, hits]);

  const end = () => {
    drag.current = null;
    ref.current?.classList.remove('dragging');
  };

  return (
    <div
      ref={ref}
      className="split-bar"
      title={t('split.bar')}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        drag.current = { y: e.clientY, h: currentLower(ref.current), max: measure(ref.current), id: e.pointerId };
        ref.current?.classList.add('dragging');
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          /* a made-up press cannot be captured; the drag still follows the bar */
        }
        e.preventDefault();
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        setLowerHeight(clampLower(d.h - (e.clientY - d.y), d.max));
      }}
      onPointerUp={end}
      onPointerCancel={end}
      onLostPointerCapture={end}
      onDoubleClick={() => setLowerHeight(null)}
    >
      <span className="grip" />
    </div>
  );
}
