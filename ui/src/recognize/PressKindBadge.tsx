import { useTexts } from '../texts';

/** A small badge of a press kind, coloured per kind, with the kind's explanation as its tooltip. */
export function PressKindBadge({ kind, title }: { kind?: string; title?: string }) {
  const { t } = useTexts();
  const k = kind || 'trigger';
  return (
    <span className={'kind-badge kind-' + k} title={title ?? t('kind.' + k + 'Hint')}>
      {t('kind.' + k)}
    </span>
  );
}
