import { useUi } from '../state';
import { useTexts } from '../texts';
import { SoloBar } from '../preview/SoloBar';
import { PadsFilePanel } from '../songhead/PadsFilePanel';
import { Progress } from '../songhead/Progress';
import { TempoReadout, TempoTools } from '../songhead/TempoTools';
import { WaveBar } from '../songhead/WaveBar';
import { Timeline } from '../timeline/Timeline';
import '../songhead/songhead.css';

/**
 * The song head and the song area under it: the wave bar, the solo bar and the timeline, or the analysis
 * progress while the song has none. The song area carries the class "wave-area" because the split bar
 * measures it: everything in it beside the canvas counts as the waveform's extra height.
 */
export function SongHead() {
  const { t } = useTexts();
  const hash = useUi('hash');
  const song = useUi('song');
  const analysis = song?.analysis;
  const doc = song?.doc;
  return (
    <>
      <section className="song-head">
        {hash && doc ? (
          <>
            <h2 className="song-name" title={doc.name ?? ''}>
              {doc.name ?? ''}
            </h2>
            <PadsFilePanel doc={doc} />
            {analysis ? <TempoReadout analysis={analysis} doc={doc} /> : null}
            <span className="sh-spacer" />
            <TempoTools analysis={analysis} doc={doc} hash={hash} />
          </>
        ) : (
          <p className="song-name muted empty">{t('song.none')}</p>
        )}
      </section>
      <div className="song-area wave-area">
        {analysis ? <WaveBar /> : null}
        {analysis ? <SoloBar /> : null}
        {song && !analysis ? <Progress status={song.status} /> : <Timeline />}
      </div>
    </>
  );
}
