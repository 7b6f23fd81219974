import { useEffect, useRef, useState } from 'react';
import { shownHitLanes } from '../lanes';
import { useUi } from '../state';
import { useTexts } from '../texts';
import { hitLanes } from '../timeline/layout';
import { toggledLanes } from './rules';
import { patchSettings } from '../preview/preview';
import { Marked } from '../icons';

/** The heard-lanes button and its pop-up of check boxes, one per lane. */
export function LanesMenu() {
  const { t } = useTexts();
  const song = useUi('song');
  const snapshot = useUi('snapshot');
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  const shown = shownHitLanes({ song, snapshot });
  const on = hitLanes.filter((l) => shown.includes(l.id));
  useEffect(() => {
    if (!open) return;
    const away = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', away, true);
    return () => document.removeEventListener('pointerdown', away, true);
  }, [open]);
  const tip = t('song.lanes') + (on.length ? '\n♪ ' + on.map((l) => t(l.label)).join(' · ') : '');
  return (
    <div className="sh-lanes" ref={box}>
      <button type="button" className={'btn small' + (on.length > 0 ? ' on' : '')} title={tip} onClick={() => setOpen(!open)}>
        <Marked text={`♪ ${on.length}/${hitLanes.length} ▾`} />
      </button>
      {open ? (
        <div className="sh-pop" role="menu">
          <div className="note">{t('song.lanes')}</div>
          {hitLanes.map((l) => (
            <label key={l.id} className="sh-pop-row" data-lane={l.id}>
              <input type="checkbox" checked={shown.includes(l.id)} onChange={() => patchSettings({ showLanes: toggledLanes(shown, l.id) })} />
              <i className="sh-swatch" style={{ background: l.color }} />
              {t(l.label)}
            </label>
          ))}
        </div>
      ) : null}
    </div>
  );
}
