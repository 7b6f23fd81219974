import { startTransition, useEffect, useState } from 'react';
import { openSong } from '../events';
import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';
import type { SnapSong } from '../types';
import {
  SONG_MSG_MS,
  askRemoveSong,
  displayName,
  fetchingItems,
  formatDuration,
  inRecorderGroup,
  isPlaced,
  pressTotal,
  songsInListOrder,
} from './songs';
import { openAudio } from '../edit/files';
import '../edit/register';
import './songs.css';
import { Icon } from '../icons';

function SongRow({ song, open }: { song: SnapSong; open: boolean }) {
  const { t } = useTexts();
  const placed = isPlaced(song);
  const total = pressTotal(song);
  const here = Array.isArray(song.placed) && song.placed.some((p) => p?.here === true);
  const state = song.status?.state ?? 'analyzing';
  const pct = Math.round((Number(song.status?.progress) || 0) * 100);
  const bpm = typeof song.bpm === 'number' && Number.isFinite(song.bpm) ? song.bpm.toFixed(2) : '—';
  return (
    <li className={'song-row' + (open ? ' open' : '')} data-hash={song.hash} onClick={() => openSong(song.hash)}>
      <div className="song-line">
        <span className="song-title" title={displayName(song)}>
          {displayName(song)}
        </span>
        <button
          type="button"
          className={'song-remove' + (placed ? ' placed' : '')}
          title={t(placed ? 'songs.removePlaced' : 'songs.remove')}
          onClick={(e) => {
            e.stopPropagation();
            askRemoveSong(song.hash, t);
          }}
        >
          <Icon ch="✕" />
        </button>
      </div>
      <div className="song-meta mono">
        <span>{bpm} BPM</span>
        <span>{formatDuration(song.duration)}</span>
        {total > 0 ? (
          <span className="song-presses">
            · {total}
            <Icon ch="●" />
          </span>
        ) : null}
        {here ? (
          <span className="song-here" title={t('songs.here')}>
            <Icon ch="▶" />
          </span>
        ) : null}
      </div>
      {state !== 'ready' ? (
        <>
          <div className="song-bar">
            <i style={{ width: Math.max(0, Math.min(100, pct)) + '%' }} />
          </div>
          {state === 'error' ? (
            <p className="note err song-state">
              {t('songs.error')}: {song.status?.error ?? ''}
            </p>
          ) : (
            <p className="note song-state">
              {t('songs.analyzing')}… {pct}%
            </p>
          )}
        </>
      ) : null}
    </li>
  );
}

// Rows drawn with the first frame; a longer list gets the rest in a background render right after, so a
// library of hundreds of songs does not hold back the first frame of the window.
export const FIRST_ROWS = 30;

/** How many rows to draw: FIRST_ROWS until the first frame has been drawn, then all of them. */
function useRowLimit(total: number): number {
  const [all, setAll] = useState(false);
  useEffect(() => {
    if (!all && total > FIRST_ROWS) startTransition(() => setAll(true));
  }, [all, total]);
  return all ? Infinity : FIRST_ROWS;
}

export function SongsColumn() {
  const { t } = useTexts();
  const snapshot = useUi('snapshot');
  const hash = useUi('hash');
  const msg = useUi('songMsg');
  const songs = songsInListOrder({ snapshot });
  const fetching = fetchingItems({ snapshot });
  const limit = useRowLimit(songs.length);
  const first = songs.filter(inRecorderGroup).slice(0, limit);
  const second = songs.filter((s) => !inRecorderGroup(s)).slice(0, Math.max(0, limit - first.length));
  const showMsg = msg && Date.now() - msg.at < SONG_MSG_MS;
  return (
    <aside className="songs" onPointerDown={() => uiStore.setState({ area: 'songs' })}>
      <div className="area-head">
        <span>{t('songs.title')}</span>
        <span className="mono dim">{songs.length}</span>
      </div>
      {showMsg ? <p className="note warn song-msg">{msg.text}</p> : null}
      <div className="song-list">
        {songs.length === 0 && fetching.length === 0 ? <p className="note empty">{t('songs.none')}</p> : null}
        {first.length > 0 || fetching.length > 0 ? (
          <>
            <h3 className="song-group tc">{t('songs.fromTc')}</h3>
            <ul>
              {first.map((s) => (
                <SongRow key={s.hash} song={s} open={s.hash === hash} />
              ))}
              {fetching.map((f, i) => (
                <li key={'f' + String(f.clip) + ':' + i} className="song-row fetching">
                  <div className="song-line">
                    <span className="song-title">{f.name}</span>
                  </div>
                  <p className="note song-state">{t('songs.fetching')}…</p>
                </li>
              ))}
            </ul>
          </>
        ) : null}
        {second.length > 0 ? (
          <>
            <h3 className="song-group local">{t('songs.local')}</h3>
            <ul>
              {second.map((s) => (
                <SongRow key={s.hash} song={s} open={s.hash === hash} />
              ))}
            </ul>
          </>
        ) : null}
      </div>
      <button type="button" className="song-open" onClick={() => void openAudio().catch((e) => console.error('[Tamrix] open', e))}>
        {t('songs.open')}
      </button>
    </aside>
  );
}
