import { CommandNote } from '../frame/CommandNote';
import { useUi } from '../state';
import { useTexts } from '../texts';
import { playWarning } from '../presslog/log';
import { entryTip, lateText, pressedAgain } from '../presslog/entry';
import type { LogEntry } from '../model/types';
import '../presslog/presslog.css';
import { Icon } from '../icons';

const SHOWN = 14;

// Each entry keeps one key for as long as it is shown, so a new press adds one row and drops the
// oldest instead of rewriting the text of every row.
const keys = new WeakMap<LogEntry, number>();
let lastKey = 0;
function keyOf(e: LogEntry): number {
  let k = keys.get(e);
  if (k === undefined) {
    k = ++lastKey;
    keys.set(e, k);
  }
  return k;
}

/** The press log at the foot of the window: a refused command's note, the newest presses, newest first, and the counts. */
export function StatusBar() {
  const { t } = useTexts();
  const log = useUi('log');
  const fired = useUi('fired');
  const snapshot = useUi('snapshot');
  const events = Number(snapshot?.schedule?.events) || 0;
  const count = Math.max(fired ?? 0, Number(snapshot?.fired) || 0);
  const warn = playWarning(snapshot);
  // While the settings panel is open its foot carries the note of a refused command instead.
  const settingsOpen = useUi('settingsOpen');
  return (
    <footer className="status-bar">
      <b className="log-title">{t('log.title')}</b>
      {settingsOpen ? null : <CommandNote />}
      {warn ? (
        <span className="log-warn" data-testid="play-warning" title={t('warn.play')}>
          ⚠ {t('warn.play')}
        </span>
      ) : null}
      <div className="log-entries">
        {log.length === 0 && !warn ? <span className="note">{t('log.empty')}</span> : null}
        {log.slice(0, SHOWN).map((e) => (
          <span
            className="log-entry"
            key={keyOf(e)}
            title={pressedAgain(e) ? entryTip(e) + ' · ' + t('log.againHint', { ms: lateText(e.lateMs) }) : entryTip(e)}
          >
            <Icon ch="●" color={e.color} /> {e.pad ?? ''} {e.rec ? t('log.rec') : ''}
            {e.rec && e.live ? '+' : ''}
            {e.live ? t('log.live') : ''}
            {e.live ? ' ' + (pressedAgain(e) ? t('log.again') : lateText(e.lateMs)) : ''}
          </span>
        ))}
      </div>
      <span className="mono counts" data-testid="log-counts">
        {events} <Icon ch="●" /> · {count}
      </span>
    </footer>
  );
}
