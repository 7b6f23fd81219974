import { useUi } from '../state';
import { useTexts } from '../texts';

export function LowerPane() {
  const { t } = useTexts();
  const lowerH = useUi('lowerH');
  return (
    <section className="lower" style={lowerH !== null ? { height: lowerH } : undefined}>
      <div className="pads-grid">
        <div className="area-head">
          <span>{t('pads.title')}</span>
        </div>
      </div>
      <div className="pad-editor" />
    </section>
  );
}
