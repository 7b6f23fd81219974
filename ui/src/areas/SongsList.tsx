import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';

export function SongsList() {
  const { t } = useTexts();
  const songs = useUi('snapshot')?.songs;
  const count = Array.isArray(songs) ? songs.length : 0;
  return (
    <aside className="songs" onPointerDown={() => uiStore.setState({ area: 'songs' })}>
      <div className="area-head">
        <span>{t('songs.title')}</span>
        <span className="mono dim">{count}</span>
      </div>
      {count === 0 ? <p className="note empty">{t('songs.none')}</p> : null}
    </aside>
  );
}
