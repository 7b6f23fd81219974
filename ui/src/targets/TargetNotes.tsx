import { useUi } from '../state';
import { useTexts } from '../texts';
import { useRecognition } from '../recognize/recognize';
import { PressKindBadge } from '../recognize/PressKindBadge';
import { missingRecorderOutput, paramRangeText, paramValueText, pressKindUnderMode, targetPressKind } from '../recognize/targetHelpers';
import { isRecognisedKind, type PadRec, type Target } from '../model/target';

/** The first press-kind warning code that fits a target under its pad's mode, or null. */
export function pressKindWarning(pad: PadRec, target: Target): string | null {
  const own = targetPressKind(target);
  const mode = pad.mode ?? 'trigger';
  if (own === 'piano' && mode === 'trigger' && target.piano === true) return 'pianoTapped';
  if (own === 'piano' && mode === 'trigger') return 'heldTapped';
  const badge = pressKindUnderMode(mode, target);
  if (mode === 'float' && badge !== 'float' && !(Array.isArray(target.msgs) && target.msgs.length > 0) && target.kind !== 'tc') return 'floatHeld';
  return null;
}

/** The notes under one target of the pad editor: press kind, value range and warnings. */
export function TargetNotes({ pad, target }: { pad: PadRec; target: Target }) {
  const { t } = useTexts();
  const snapshot = useUi('snapshot');
  const recognised = isRecognisedKind(target.kind);
  const r = useRecognition(target.address ?? '', recognised);
  const mode = pad.mode ?? 'trigger';
  const param = r?.param;
  let range = '';
  if (param?.ptype === 'range') {
    range =
      mode === 'float'
        ? paramValueText(param, Number(pad.floatFrom ?? 1)) + ' → ' + paramValueText(param, Number(pad.floatTo ?? 0))
        : paramRangeText(param);
  }
  const warn = pressKindWarning(pad, target);
  const missing = missingRecorderOutput(snapshot, target);
  const have = r?.have && r.have.length > 0 ? r.have.slice(0, 12).join(', ') : '–';
  return (
    <span className="target-notes">
      <PressKindBadge kind={pressKindUnderMode(mode, target)} title={t('kind.' + targetPressKind(target) + 'Hint')} />
      {range ? <span className="range">{range}</span> : null}
      {warn ? <span className="warn">{'⚠ ' + t('kind.warn.' + warn)}</span> : null}
      {r?.warn === 'fxOn' ? <span className="note">{t('oscid.warn.fxOn')}</span> : null}
      {r?.warn && r.warn !== 'fxOn' && r.warn !== 'guess' ? <span className="warn">{'⚠ ' + t('oscid.warn.' + r.warn, { have })}</span> : null}
      {missing ? <span className="warn">{'⚠ ' + t('tgt.noTcOut', missing)}</span> : null}
    </span>
  );
}
