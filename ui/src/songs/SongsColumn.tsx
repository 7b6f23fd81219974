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

function SongRow({ song, open, far }: { song: SnapSong; open: boolean; far: boolean }) {
  const { t } = useTexts();
  const placed = isPlaced(song);
  const total = pressTotal(song);
  const here = Array.isArray(song.placed) && song.placed.some((p) => p?.here === true);
  const state = song.status?.state ?? 'analyzing';
  const pct = Math.round((Number(song.status?.progress) || 0) * 100);
  const bpm = typeof song.bpm === 'number' && Number.isFinite(song.bpm) ? song.bpm.toFixed(2) : '—';
  return (
    <li className={'song-row' + (open ? ' open' : '') + (far ? ' far' : '')} data-hash={song.hash} onClick={() => openSong(song.hash)}>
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

// The first frame holds only the rows that can be in sight (a ready row steps down at least ROW_STEP
// pixels, and the list starts below the top bar); a longer list gets the rest in a background render right
// after, so a library of hundreds of songs does not hold back the first frame of the window.
const ROW_STEP = 52;

/** Rows that can show in a window of the given height (CSS pixels), one more than fit; 30 without one. */
function rowsInSight(height: number): number {
  return Number.isFinite(height) && height > 0 ? Math.ceil(height / ROW_STEP) + 1 : 30;
}

/**
 * How many rows to draw (those that can be in sight until the first frame has been drawn, then all), and
 * how many of them were in the first frame.
 */
function useRowLimit(total: number): { limit: number; first: number } {
  const [first] = useState(() => rowsInSight(typeof window !== 'undefined' ? window.innerHeight : NaN));
  const [all, setAll] = useState(false);
  useEffect(() => {
    if (!all && total > first) startTransition(() => setAll(true));
  }, [all, first, total]);
  return { limit: all ? Infinity : first, first };
}

export function SongsColumn() {
  const { t } = useTexts();
  const snapshot = useUi('snapshot');
  const hash = useUi('hash');
  const msg = useUi('songMsg');
  const songs = songsInListOrder({ snapshot });
  const fetching = fetchingItems({ snapshot });
  const { limit, first: inSight } = useRowLimit(songs.length);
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
              {first.map((s, i) => (
                <SongRow key={s.hash} song={s} open={s.hash === hash} far={i >= inSight} />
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
              {second.map((s, i) => (
                <SongRow key={s.hash} song={s} open={s.hash === hash} far={first.length + i >= inSight} />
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
