import { useUi } from '../state';
import { useTexts } from '../texts';
import { SoloBar } from '../preview/SoloBar';

export function SongHead() {
  const { t } = useTexts();
  const hash = useUi('hash');
  const song = useUi('song');
  return (
    <div className="song-top">
      <section className="song-head">
        {hash ? <h2 className="song-name">{song?.doc?.name ?? ''}</h2> : <p className="note empty">{t('song.none')}</p>}
      </section>
      <SoloBar />
    </div>
  );
}
