// The bar of separated tracks the preview can play alone, shown under the song head.
import { clearSolo, requestStems, setFollowPads, toggleSolo } from './preview';
import { sendSettings } from '../refused';
import { useUi } from '../state';
import { useTexts } from '../texts';
import { followsPads, stemNames, wantedStems } from './wanted';
import './solo.css';
import { Marked } from '../icons';

function SplitStatus({ hash, wanted }: { hash: string; wanted: boolean }) {
  const { t } = useTexts();
  const stems = useUi('stems');
  const preview = useUi('preview');
  const st = stems[hash] ?? { state: 'none' };
  const state = st.state ?? 'none';
  const error = st.error ?? '';
  const p = Math.round(Number(st.progress ?? 0) * 100) || 0;
  if (state === 'queued' || state === 'working')
    return (
      <span className="solo-status busy">
        {state === 'queued' ? t('solo.queued') : t('solo.working', { p })}
        <span className="solo-progress">
          <span style={{ width: Math.max(0, Math.min(100, p)) + '%' }} />
        </span>
      </span>
    );
  if (state === 'ready') {
    const heard = (preview.heard ?? []).length > 0;
    const text = wanted ? (heard ? t('solo.heard') : t('solo.ready')) : t('solo.readyIdle');
    return <span className={'solo-status ready' + (heard ? ' heard' : '')}>{text}</span>;
  }
  if (state === 'error' || (state === 'none' && error))
    return (
      <span className="solo-status err" title={error}>
        {error === 'no model' ? t('solo.noModel') : t('solo.error', { e: error })}
      </span>
    );
  if (!wanted) return <span className="solo-status">{t('solo.none')}</span>;
  return (
    <span className="solo-status">
      <button type="button" className="chip solo-make" title={t('solo.makeHint')} onClick={() => void requestStems(hash)}>
        <Marked text={'✂ ' + t('stems.make')} />
      </button>{' '}
      {t('solo.noneFollow')}
    </span>
  );
}

/** The clicks switch: it follows the engine's settings once the next snapshot comes (a refusal is said). */
export function ClickToggle() {
  const { t } = useTexts();
  const snapshot = useUi('snapshot');
  const on = snapshot?.settings?.previewClick !== false;
  return (
    <label className="chip solo-click" title={t('song.clickHint')}>
      <input type="checkbox" checked={on} onChange={(e) => void sendSettings({ previewClick: e.target.checked })} />
      {' ' + t('song.click')}
    </label>
  );
}

export function SoloBar() {
  const { t } = useTexts();
  const hash = useUi('hash');
  const song = useUi('song');
  const snapshot = useUi('snapshot');
  const solo = useUi('solo');
  if (!hash || !song?.analysis) return null;
  const wanted = wantedStems({ snapshot, song, solo });
  const follow = followsPads({ snapshot });
  return (
    <div className="solo-bar" title={t('solo.hint')} data-testid="solo-bar">
      <span className="solo-title">
        <Marked text={'🎧 ' + t('solo.title')} />
      </span>
      <label className={'chip solo-follow' + (follow ? ' lit' : '')} title={t('solo.followHint')}>
        <input type="checkbox" checked={follow} onChange={(e) => setFollowPads(e.target.checked)} />
        <Marked text={' 🔗 ' + t('solo.follow')} />
      </label>
      {stemNames.map((name) => (
        <button
          key={name}
          type="button"
          className={'chip solo-stem' + (wanted.includes(name) ? ' lit' : '')}
          data-stem={name}
          onClick={() => toggleSolo(name)}
        >
          {t('solo.' + name)}
        </button>
      ))}
      <button type="button" className={'chip solo-all' + (wanted.length ? '' : ' lit')} onClick={clearSolo}>
        {t('solo.all')}
      </button>
      <SplitStatus hash={hash} wanted={wanted.length > 0} />
      <ClickToggle />
    </div>
  );
}
