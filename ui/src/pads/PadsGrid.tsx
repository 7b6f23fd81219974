import { useEffect, useRef } from 'react';
import { api, orNull } from '../api';
import { editDoc } from '../save';
import { uiStore, useUi } from '../state';
import { useTexts } from '../texts';
import type { PadRec } from '../model/target';
import { MAX_PADS, newPad, withPadSet } from './newPad';
import { padUnheard, useReach } from './reach';
import './pads.css';

const FLASH_MS = 220;
// A lit glow stays just under full opacity: a layer going between opacity 1 and below 1 becomes
// another kind of layer for the web engine, which then paints the tile again, and presses come many
// times a second while playing. Between 0 and 0.99 only the layer's opacity changes.
const LIT = '0.99';

/** Adds a pad set to the open document, or puts it in place of its pads (one undo step). */
export function applyPadSet(pads: PadRec[], how: 'add' | 'replace'): void {
  editDoc((doc) => withPadSet(doc, pads, how), true);
  uiStore.setState({ pad: 0, sel: [] });
}

export function PadSetMenu() {
  const { t } = useTexts();
  const song = useUi('song');
  const full = (song?.doc?.pads?.length ?? 0) >= MAX_PADS;
  const choose = async (value: string) => {
    if (!value) return;
    const reply = await orNull(api.padPreset(value === 'classic' ? 'classic' : 'layers'));
    if (!Array.isArray(reply) || reply.length === 0) return;
    applyPadSet(reply as PadRec[], value === 'add' ? 'add' : 'replace');
  };
  return (
    <select className="pad-sets" title={t('sets.hint')} value="" onChange={(e) => void choose(e.target.value)}>
      <option value="">{t('sets.title')}</option>
      <option value="add" disabled={full}>
        {t('sets.add')}
      </option>
      <option value="layers">{t('sets.layers')}</option>
      <option value="classic">{t('sets.classic')}</option>
    </select>
  );
}

/**
 * Lights the tile of the pad the newest fired press belongs to, for a moment. Presses arrive many
 * times a second while playing, so the log is followed outside of rendering and the flash only sets
 * the opacity of the tile's glow layer (its own compositing layer): a flash redraws and lays out
 * nothing, and the tiles are not rendered again.
 */
function useFlash(tiles: React.RefObject<HTMLDivElement | null>): void {
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null;
    let glow: HTMLElement | null = null;
    let last: unknown = uiStore.getState().log[0] ?? null;
    const unlight = () => {
      if (glow) glow.style.opacity = '';
      glow = null;
    };
    const stop = uiStore.subscribeKeys(['log'], (s) => {
      const e = s.log[0];
      const song = s.song;
      if (!e || e === last || !song || e.song !== song.doc?.hash) return;
      last = e;
      const i = (song.doc.pads ?? []).findIndex((p) => p.name === e.pad && p.color === e.color);
      const el = i < 0 ? null : tiles.current?.querySelector<HTMLElement>(`.pad-tile[data-pad="${i}"] > .pad-glow`);
      if (!el) return;
      if (el !== glow) unlight();
      glow = el;
      el.style.opacity = LIT;
      if (timer) clearTimeout(timer);
      timer = setTimeout(unlight, FLASH_MS);
    });
    return () => {
      stop();
      if (timer) clearTimeout(timer);
      unlight();
    };
  }, [tiles]);
}

export function PadsGrid() {
  const { t } = useTexts();
  const song = useUi('song');
  const sel = useUi('pad');
  const reach = useReach();
  const tiles = useRef<HTMLDivElement>(null);
  useFlash(tiles);
  if (!song) return <div className="pads-grid" />;
  const pads = (song.doc.pads ?? []) as PadRec[];
  const a = song.analysis as { vocals?: boolean } | null | undefined;
  const add = () => {
    const n = pads.length;
    editDoc((doc) => ((doc.pads?.length ?? 0) >= MAX_PADS ? null : { ...doc, pads: [...(doc.pads ?? []), newPad(doc)] }), true);
    uiStore.setState({ pad: n });
  };
  return (
    <div className="pads-grid">
      <div className="area-head">
        <span>{t('pads.title')}</span>
        <PadSetMenu />
      </div>
      <div className="pad-tiles" ref={tiles}>
        {pads.map((p, i) => {
          const on = p.enabled !== false;
          const src = p.rule?.source;
          const needsStems = on && (src === 'bass' || src === 'vocal') && !a?.vocals;
          return (
            <button
              type="button"
              key={(p.id ?? '') + ':' + i}
              className={'pad-tile' + (on ? '' : ' off') + (i === sel ? ' selected' : '')}
              style={{ '--pad': p.color ?? '#888' } as React.CSSProperties}
              data-pad={i}
              onClick={() => uiStore.setState({ pad: i })}
              onDoubleClick={() =>
                editDoc((doc) => {
                  const dp = doc.pads?.[i];
                  if (!dp) return null;
                  dp.enabled = dp.enabled === false;
                  return doc;
                })
              }
            >
              <span className="pad-glow" aria-hidden="true">
                <span className="pad-glow-light" />
              </span>
              <span className="pad-light" />
              <span className="pad-name">{p.name || 'Pad ' + (i + 1)}</span>
              <span className={'pad-count' + (needsStems ? ' warn' : '')}>
                {on ? t('pads.presses', { n: song.presses?.[i]?.length ?? 0 }) : t('pads.off')}
              </span>
              {on && padUnheard(p, reach) ? (
                <span className="pad-unheard" title={t('reach.tile')}>
                  !
                </span>
              ) : null}
            </button>
          );
        })}
        {pads.length < MAX_PADS ? (
          <button type="button" className="pad-tile add" onClick={add}>
            +
          </button>
        ) : null}
      </div>
      <p className="note">{t('pads.hint')}</p>
    </div>
  );
}
