import { useTexts } from '../texts';
import type { Status } from '../model/types';

/** The centred analysis progress shown in place of the timeline until the song has its analysis. */
export function Progress({ status }: { status: Status | undefined }) {
  const { t } = useTexts();
  const p = Math.max(0, Math.min(100, Math.round((Number(status?.progress) || 0) * 100)));
  const failed = status?.state === 'error';
  return (
    <div className="sh-progress">
      <div className={'sh-progress-text' + (failed ? ' err' : '')}>
        {failed ? t('songs.error') + ': ' + (status?.error ?? '') : t('songs.analyzing') + '… ' + p + '%'}
      </div>
      <div className="sh-progress-bar">
        <i style={{ width: p + '%' }} />
      </div>
    </div>
  );
}
