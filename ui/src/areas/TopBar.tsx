import { useUi } from '../state';
import { useTexts } from '../texts';

/** The brand at the left of the top bar; the chips and switches follow it once there is a snapshot. */
export function TopBar() {
  const { t } = useTexts();
  const linked = useUi('snapshot')?.link?.linked === true;
  return (
    <header className="top-bar">
      <div className="brand">
        <img src="/logo.svg" alt="" width={34} height={34} />
        {linked ? null : (
          <div className="brand-text">
            <div className="brand-name">
              Tam<b>rix</b>
            </div>
            <div className="tagline">{t('app.tagline')}</div>
          </div>
        )}
      </div>
      <div className="top-fill" />
    </header>
  );
}
