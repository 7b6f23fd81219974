import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { openSong } from '../events';
import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';
import type { SnapSong } from '../model/types';
import {
  SONG_MSG_MS,
  askRemoveSong,
  displayName,
  fetchingItems,
  formatDuration,
  inRecorderGroup,
  isPlaced,
  pressTotal,
  onRevealSong,
  songsInListOrder,
} from './songs';
import { keepRowGap, keepRowHeight, rowGap, rowHeight, rowLook, rowWindow, type RowWindow } from './window';
import { openAudio } from '../edit/files';
import '../edit/register';
import './songs.css';
import { Icon } from '../icons';

function SongRow({ song, open, measure }: { song: SnapSong; open: boolean; measure: (el: HTMLLIElement | null) => void | (() => void) }) {
  const { t } = useTexts();
  const placed = isPlaced(song);
  const total = pressTotal(song);
  const here = Array.isArray(song.placed) && song.placed.some((p) => p?.here === true);
  const state = song.status?.state ?? 'analyzing';
  const pct = Math.round((Number(song.status?.progress) || 0) * 100);
  const bpm = typeof song.bpm === 'number' && Number.isFinite(song.bpm) ? song.bpm.toFixed(2) : '—';
  return (
    <li
      ref={measure}
      className={'song-row' + (open ? ' open' : '')}
      data-hash={song.hash}
      data-look={rowLook(song)}
      onClick={() => openSong(song.hash)}
    >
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

/** A gap element: stands for the rows of a list left out of the document, with their gaps. */
function RowGap({ height }: { height: number }) {
  return height > 0 ? <li className="song-gap" aria-hidden="true" style={{ height }} /> : null;
}

// The list holds only the rows that meet a band around the part in sight (rowWindow): a library of
// hundreds of songs costs the first frame, and every redraw of the column, only the rows that can show.
// The first frame's band is the window's height from the list's top (the list starts lower, so it
// reaches past the column's bottom); once the column scrolls, the band reaches a column's height above
// and below what shows, and moves on when what shows comes within half of that of its end.
const HEADING = 26;
const LIST_MARGIN = 10;

interface Band {
  top: number;
  bottom: number;
}

const firstBand = (): Band => ({ top: 0, bottom: typeof window !== 'undefined' && window.innerHeight > 0 ? window.innerHeight : 1200 });

/** The effective CSS zoom of an element: its boxes are measured in zoomed pixels, its styles are not. */
const zoomOf = (el: Element): number => (el as Element & { currentCSSZoom?: number }).currentCSSZoom ?? 1;

/** The part of the list in sight, in the list's own pixels (0 at its top). */
function inSight(column: HTMLElement, list: HTMLElement): Band {
  const top = (column.getBoundingClientRect().top - list.getBoundingClientRect().top) / zoomOf(list);
  return { top, bottom: top + column.clientHeight };
}

/**
 * The band of rows in the document; `grow` says whether it may take its margin (on a scroll) or only
 * has to cover what shows (a change of size, whose first report comes with the first frame).
 */
function nextBand(band: Band, sight: Band, grow: boolean): Band {
  const margin = sight.bottom - sight.top;
  const need = grow
    ? { top: Math.max(0, sight.top - margin / 2), bottom: sight.bottom + margin / 2 }
    : { top: Math.max(0, sight.top), bottom: sight.bottom };
  if (need.top >= band.top && need.bottom <= band.bottom) return band;
  return { top: Math.max(0, sight.top - margin), bottom: sight.bottom + margin };
}

/** Measures the rows as they are laid out; a look whose height was not the one used draws the list again. */
function useRowMeasure(): (el: HTMLLIElement | null) => void | (() => void) {
  const [, setVersion] = useState(0);
  const observer = useRef<ResizeObserver | null>(null);
  return useCallback((el: HTMLLIElement | null) => {
    if (!el || typeof ResizeObserver === 'undefined') return;
    observer.current ??= new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const row = entry.target as HTMLElement;
        if (!row.isConnected) continue;
        const box = row.getBoundingClientRect();
        const z = zoomOf(row);
        changed = keepRowHeight(row.dataset.look ?? '', box.height / z) || changed;
        const next = row.nextElementSibling;
        if (next?.classList.contains('song-row')) changed = keepRowGap((next.getBoundingClientRect().top - box.bottom) / z) || changed;
      }
      // In the same frame: the gaps follow before the frame is painted.
      if (changed) flushSync(() => setVersion((v) => v + 1));
    });
    const ro = observer.current;
    ro.observe(el);
    return () => ro.unobserve(el);
  }, []);
}

/** The rows of one group in the document, with the gaps standing for the others. */
function groupRows(songs: SnapSong[], band: Band, top: number): { shown: SnapSong[]; win: RowWindow; height: number } {
  const heights = songs.map((s) => rowHeight(rowLook(s)));
  const win = rowWindow(heights, band.top - top, band.bottom - top);
  const height = heights.reduce((a, h) => a + h + rowGap(), 0);
  return { shown: songs.slice(win.from, win.to), win, height };
}

export function SongsColumn() {
  const { t } = useTexts();
  const snapshot = useUi('snapshot');
  const hash = useUi('hash');
  const msg = useUi('songMsg');
  const songs = songsInListOrder({ snapshot });
  const fetching = fetchingItems({ snapshot });
  const column = useRef<HTMLElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const [band, setBand] = useState(firstBand);
  const measure = useRowMeasure();
  const reveal = useRef<string | null>(null);
  const recorder = songs.filter(inRecorderGroup);
  const local = songs.filter((s) => !inRecorderGroup(s));
  const showGroupTc = recorder.length > 0 || fetching.length > 0;
  const tcTop = showGroupTc ? HEADING : 0;
  const tc = groupRows(recorder, band, tcTop);
  const localTop = (showGroupTc ? tcTop + tc.height + fetching.length * (rowHeight('busy') + rowGap()) + LIST_MARGIN : 0) + HEADING;
  const lo = groupRows(local, band, localTop);
  const showMsg = msg && Date.now() - msg.at < SONG_MSG_MS;

  // The band follows the scroll, and covers what shows when the column changes size.
  useEffect(() => {
    const col = column.current;
    if (!col) return;
    const follow = (grow: boolean) => {
      if (list.current) {
        const sight = inSight(col, list.current);
        setBand((b) => nextBand(b, sight, grow));
      }
    };
    const onScroll = () => follow(true);
    col.addEventListener('scroll', onScroll, { passive: true });
    const sized = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => follow(false)) : null;
    sized?.observe(col);
    return () => {
      col.removeEventListener('scroll', onScroll);
      sized?.disconnect();
    };
  }, []);

  // Up and Down move the open song through the list: its row is brought into sight.
  useEffect(
    () =>
      onRevealSong((h) => {
        const col = column.current;
        const at = (rows: SnapSong[], top: number) => {
          const i = rows.findIndex((s) => s.hash === h);
          return i < 0 ? null : top + rows.slice(0, i).reduce((a, s) => a + rowHeight(rowLook(s)) + rowGap(), 0);
        };
        const y = at(recorder, tcTop) ?? at(local, localTop);
        if (!col || !list.current || y === null) return;
        reveal.current = h;
        const sight = inSight(col, list.current);
        setBand((b) => nextBand(b, { top: y - (sight.bottom - sight.top) / 2, bottom: y + (sight.bottom - sight.top) / 2 }, true));
      }),
    [recorder, local, tcTop, localTop],
  );
  useLayoutEffect(() => {
    const h = reveal.current;
    const col = column.current;
    if (!h || !col) return;
    const row = col.querySelector<HTMLElement>(`.song-row[data-hash="${CSS.escape(h)}"]`);
    if (!row) return;
    reveal.current = null;
    const r = row.getBoundingClientRect();
    const c = col.getBoundingClientRect();
    const z = zoomOf(col);
    if (r.top < c.top) col.scrollTop -= (c.top - r.top) / z;
    else if (r.bottom > c.top + col.clientHeight * z) col.scrollTop += (r.bottom - c.top - col.clientHeight * z) / z;
  });

  return (
    <aside ref={column} className="songs" onPointerDown={() => uiStore.setState({ area: 'songs' })}>
      <div className="area-head">
        <span>{t('songs.title')}</span>
        <span className="mono dim">{songs.length}</span>
      </div>
      {showMsg ? <p className="note warn song-msg">{msg.text}</p> : null}
      <div ref={list} className="song-list">
        {songs.length === 0 && fetching.length === 0 ? <p className="note empty">{t('songs.none')}</p> : null}
        {showGroupTc ? (
          <>
            <h3 className="song-group tc">{t('songs.fromTc')}</h3>
            <ul>
              <RowGap height={tc.win.before} />
              {tc.shown.map((s) => (
                <SongRow key={s.hash} song={s} open={s.hash === hash} measure={measure} />
              ))}
              <RowGap height={tc.win.after} />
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
        {local.length > 0 ? (
          <>
            <h3 className="song-group local">{t('songs.local')}</h3>
            <ul>
              <RowGap height={lo.win.before} />
              {lo.shown.map((s) => (
                <SongRow key={s.hash} song={s} open={s.hash === hash} measure={measure} />
              ))}
              <RowGap height={lo.win.after} />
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
