import { reanalyzeSong } from '../refused';
import { editDoc } from '../save';
import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';
import { timelineHooks } from '../gestureHooks';
import type { Analysis, SongDoc } from '../model/types';
import { patchSettings } from '../preview/preview';
import { bpmFromAnswer, isStraightGrid, scaledBpm, segmentLines, tempoSegments } from './tempo';
import { Icon, Marked } from '../icons';

/** The analysed tempo in large digits and the chip of the tempo grid's quality. */
export function TempoReadout({ analysis, doc }: { analysis: Analysis; doc: SongDoc }) {
  const { t } = useTexts();
  const segments = tempoSegments(analysis);
  const straight = isStraightGrid(segments);
  const bpm = Number(analysis.bpm) || 0;
  const perBar = Number(doc.beatsPerBar) || Number(analysis.beatsPerBar) || 4;
  const text =
    t(straight ? 'song.grid' : 'song.free') +
    (segments.length >= 2 ? ' · ' + t('song.tempoParts', { n: segments.length }) : '') +
    ' · ' +
    perBar +
    '/4';
  return (
    <>
      <span className="sh-bpm mono">
        {bpm.toFixed(2)}
        <small>BPM</small>
      </span>
      <span className="chip sh-grid" title={segmentLines(segments)}>
        <span className={'dot' + (straight ? ' on' : ' warn')} />
        {text}
      </span>
    </>
  );
}

/** Sets the document's tempo (null: find it again); the engine analyses the song again with it. */
const setBpm = (bpm: number | null) => editDoc((d) => ({ ...d, bpm }), true);

function askBpm(doc: SongDoc, question: string): void {
  const preset = typeof doc.bpm === 'number' && Number.isFinite(doc.bpm) ? String(doc.bpm) : '';
  const bpm = bpmFromAnswer(window.prompt(question, preset));
  if (bpm !== undefined) setBpm(bpm);
}

/** Moves the downbeat by whole beats; quick clicks join one undo step and one save. */
const shiftDownbeat = (by: number) => editDoc((d) => ({ ...d, downbeatShift: (Number(d.downbeatShift) || 0) + by }));

/** Listen, the fire-while-listening switch, the tempo tools, the downbeat shift and re-analysis. */
export function TempoTools({ analysis, doc, hash }: { analysis: Analysis | null | undefined; doc: SongDoc; hash: string }) {
  const { t } = useTexts();
  const preview = useUi('preview');
  const snapshot = useUi('snapshot');
  const off = !analysis;
  const bpm = Number(analysis?.bpm) || 0;
  const shift = Number(doc.downbeatShift) || 0;
  const fire = snapshot?.settings?.previewOsc !== false;
  const listen = preview.loading ? '…' : preview.playing ? '■ ' + t('song.stopListen') : '▶ ' + t('song.listen');
  return (
    <>
      <button
        type="button"
        className={'btn sh-listen' + (preview.playing ? ' primary' : '')}
        disabled={off}
        title={t('song.listenHint')}
        onClick={() => timelineHooks.togglePreview()}
      >
        <Marked text={listen} />
      </button>
      <label className="sh-fire" title={t('song.listenHint')}>
        <input
          type="checkbox"
          checked={fire}
          onChange={(e) => {
            patchSettings({ previewOsc: e.currentTarget.checked });
            if (uiStore.getState().preview.playing) timelineHooks.stopPreview(true);
          }}
        />
        <span>{t('song.listenFire')}</span>
      </label>
      <span className="sh-tools">
        <span className="sh-group">
          <button type="button" className="btn small" disabled={off} title={t('song.halfHint')} onClick={() => setBpm(scaledBpm(bpm, 0.5))}>
            {t('song.half')}
          </button>
          <button type="button" className="btn small" disabled={off} title={t('song.halfHint')} onClick={() => setBpm(scaledBpm(bpm, 2))}>
            {t('song.double')}
          </button>
          <button type="button" className="btn small" disabled={off} title={t('song.bpmPrompt')} onClick={() => askBpm(doc, t('song.bpmPrompt'))}>
            {t('song.bpmSet')}
          </button>
        </span>
        <span className="sh-group" title={t('song.shiftHint')}>
          <button type="button" className="btn small" aria-label="-1" onClick={() => shiftDownbeat(-1)}>
            <Icon ch="◀" />
          </button>
          <span className="sh-shift">{t('song.shift') + (shift > 0 ? ' +' + shift : shift < 0 ? ' ' + shift : '')}</span>
          <button type="button" className="btn small" aria-label="+1" onClick={() => shiftDownbeat(1)}>
            <Icon ch="▶" />
          </button>
        </span>
        <button type="button" className="btn small" title={t('song.reanalyze')} onClick={() => reanalyzeSong(hash)}>
          <Icon ch="↻" />
        </button>
      </span>
    </>
  );
}
