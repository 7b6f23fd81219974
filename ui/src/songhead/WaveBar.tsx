import { SELECTION_COMMANDS, selectionCommand } from '../edit/presses';
import { uiStore, useUi } from '../state';
import { retargetPresses } from '../targets/spread';
import { useTexts } from '../texts';
import { zoomTimeline } from '../view';
import { LanesMenu } from './LanesMenu';
import { selectionEntryEnabled } from './rules';
import { ZoomControl } from './ZoomControl';
import { Icon, Marked } from '../icons';

/** The selection menu: its shown value is always the placeholder; choosing runs the entry. */
function SelectionMenu() {
  const { t } = useTexts();
  const sel = useUi('sel');
  return (
    <select
      className="sh-select"
      value=""
      title={t('sel.menuHint')}
      onChange={(e) => {
        const id = e.currentTarget.value;
        e.currentTarget.value = '';
        e.currentTarget.blur();
        if (id) selectionCommand(id);
      }}
    >
      <option value="" disabled hidden>
        {t('sel.menu')}
      </option>
      {SELECTION_COMMANDS.map((id) => (
        <option key={id} value={id} disabled={!selectionEntryEnabled(id, sel.length)}>
          {t('sel.' + id)}
        </option>
      ))}
    </select>
  );
}

function SelectionChips() {
  const { t } = useTexts();
  const sel = useUi('sel');
  if (sel.length === 0)
    return (
      <span className="note sh-hint" title={t('song.zoomHint')}>
        {t('song.zoomHint')}
      </span>
    );
  return (
    <>
      <span className="chip sh-sel-n">{t('sel.n', { n: sel.length })}</span>
      <button type="button" className="btn small" title={t('sel.assignHint')} onClick={() => retargetPresses(uiStore.getState(), sel)}>
        {t('sel.assign')}
      </button>
      <button type="button" className="btn small" onClick={() => uiStore.setState({ sel: [] })}>
        {t('sel.clear')}
      </button>
    </>
  );
}

/** The strip over the timeline: heard lanes, selection, zoom, whole song and follow. */
export function WaveBar() {
  const { t } = useTexts();
  const view = useUi('view');
  return (
    <div className="sh-wavebar">
      <LanesMenu />
      <span className="sh-spacer" />
      <SelectionMenu />
      <SelectionChips />
      <ZoomControl />
      <button type="button" className="btn small" aria-label={t('song.fit')} title={t('song.fit') + ' (0)'} onClick={() => zoomTimeline(0)}>
        <Icon ch="⤢" />
      </button>
      <button
        type="button"
        className={'btn small' + (view.follow ? ' on' : '')}
        onClick={() => uiStore.setState((s) => ({ view: { ...s.view, follow: !s.view.follow } }))}
      >
        <Marked text={'⇥ ' + t('song.follow')} />
      </button>
    </div>
  );
}
