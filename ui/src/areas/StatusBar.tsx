import { useUi } from '../state';
import { useTexts } from '../texts';

const SHOWN = 14;

export function StatusBar() {
  const { t } = useTexts();
  const log = useUi('log');
  const fired = useUi('fired');
  const snapshot = useUi('snapshot');
  const events = Number(snapshot?.schedule?.events) || 0;
  const count = Math.max(fired ?? 0, Number(snapshot?.fired) || 0);
  return (
    <footer className="status-bar">
      <b className="log-title">{t('log.title')}</b>
      <div className="log-entries">
        {log.length === 0 ? <span className="note">{t('log.empty')}</span> : null}
        {log.slice(0, SHOWN).map((e, i) => (
          <span className="log-entry" key={i} title={`${e.label ?? ''} · ${(Number(e.tSong) || 0).toFixed(3)} s · frame ${(Number(e.frame) || 0).toFixed(2)}`}>
            <span style={{ color: e.color }}>●</span> {e.pad ?? ''}{' '}
            {e.rec ? t('log.rec') : ''}
            {e.rec && e.live ? '+' : ''}
            {e.live ? t('log.live') : ''}
            {e.live ? ` ${(Number(e.lateMs) || 0) >= 0 ? '+' : ''}${(Number(e.lateMs) || 0).toFixed(1)}ms` : ''}
          </span>
        ))}
      </div>
      <span className="mono counts">
        {events} ● · {count}
      </span>
    </footer>
  );
}
