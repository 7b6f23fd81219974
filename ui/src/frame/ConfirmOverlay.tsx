import { useEffect, useRef } from 'react';
import { answerConfirm } from '../confirm';
import { useUi } from '../state';
import { useTexts } from '../texts';
import { Overlay } from './Overlay';

export function ConfirmOverlay() {
  const confirm = useUi('confirm');
  const { t } = useTexts();
  const okRef = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (confirm) okRef.current?.focus();
  }, [confirm]);
  if (!confirm) return null;
  return (
    <Overlay
      className="confirm"
      label={confirm.title}
      onBackdrop={() => answerConfirm(false)}
      header={<h2>{confirm.title}</h2>}
      footer={
        <>
          <button type="button" className="btn" onClick={() => answerConfirm(false)}>
            {t('confirm.cancel')}
          </button>
          <button type="button" ref={okRef} className={'btn' + (confirm.danger ? ' primary' : '')} onClick={() => answerConfirm(true)}>
            {confirm.ok}
          </button>
        </>
      }
    >
      <p className="confirm-text">{confirm.text}</p>
    </Overlay>
  );
}
