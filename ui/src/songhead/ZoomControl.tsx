import { useUi } from '../state';
import { useTexts } from '../texts';
import { spanText } from './rules';
import { SPAN_MIN, setTimelineSpan, spanMax, zoomSliderPos, zoomSliderSpan, zoomTimeline } from '../view';

// Spans this close to a limit count as at it (the view clamp may leave a rounding crumb).
const AT_LIMIT = 1e-6;

/** Zoom out, the logarithmic slider, zoom in and the visible span. */
export function ZoomControl() {
  const { t } = useTexts();
  const view = useUi('view');
  const song = useUi('song');
  const d = Number(song?.analysis?.duration) || 0;
  const max = spanMax(d);
  return (
    <div className="sh-zoom">
      <button type="button" className="btn small" title={t('song.zoomOut')} disabled={view.span >= max - AT_LIMIT} onClick={() => zoomTimeline(1.5)}>
        −
      </button>
      <input
        type="range"
        min={0}
        max={1000}
        step={1}
        title={t('song.zoomSlider')}
        value={zoomSliderPos(view.span, d)}
        onChange={(e) => setTimelineSpan(zoomSliderSpan(Number(e.currentTarget.value), d))}
        onKeyDown={(e) => e.stopPropagation()}
      />
      <button
        type="button"
        className="btn small"
        title={t('song.zoomIn')}
        disabled={view.span <= SPAN_MIN + AT_LIMIT}
        onClick={() => zoomTimeline(1 / 1.5)}
      >
        +
      </button>
      <span className="chip sh-span mono">{t('song.zoomSpan', { s: spanText(view.span) })}</span>
    </div>
  );
}
