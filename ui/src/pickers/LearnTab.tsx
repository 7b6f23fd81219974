import { useTexts } from '../texts';
import type { OscArg, Target, TargetMsg } from '../model/target';
import { pressText } from './args';
import { isWaiting, stepValues, withStepValue, type LearnState } from './learn';
import './pickers.css';

/** The MIDI learn tab: the start button, what the run says, and the messages of a learned control. */
export function LearnTab({
  state,
  start,
  candidate,
  onCandidate,
}: {
  state: LearnState;
  start(): void;
  candidate: Target | null;
  onCandidate(t: Target | null): void;
}) {
  const { t } = useTexts();
  const waiting = isWaiting(state);
  const got = state && 'got' in state ? state.got : null;
  const skip = state && 'skip' in state ? state.skip : undefined;
  const error = waiting && state.error ? state.error : '';
  const missing = waiting ? state.missing : [];
  const msgs: TargetMsg[] = got ? ((candidate?.learned === got.name ? candidate?.msgs : got.msgs) ?? []) : [];
  return (
    <div className="learn-tab">
      <p className="note">{t('tgt.learnHint')}</p>
      <button type="button" className={'btn learn-start' + (waiting ? ' lit' : '')} onClick={start}>
        {t('tgt.learnStart')}
      </button>
      {waiting ? <p className="note learn-wait">{t('tgt.learnWait', { ports: state.ports || '–' })}</p> : null}
      {state && 'timeout' in state ? <p className="note warn learn-timeout">{t('tgt.learnTimeout')}</p> : null}
      {error ? <p className="note warn learn-nomap">{t('tgt.learnNoMap', { error })}</p> : null}
      {missing.length > 0 ? <p className="note warn learn-missing">{t('tgt.learnMissing', { devs: missing.join(', ') })}</p> : null}
      {waiting && skip ? (
        <p className="note warn learn-skip">{t(skip.ui === true ? 'tgt.learnSkipUi' : 'tgt.learnSkip', { name: skip.name ?? '' })}</p>
      ) : null}
      {got && msgs.length > 0 ? (
        <div className="learn-got">
          <div className="tree-heading">{t('tgt.learnGot', { name: got.name ?? '', n: msgs.length })}</div>
          {msgs.map((m, i) => {
            const args = (m.args as OscArg[] | undefined) ?? [];
            return (
              <div key={i} className="tree-row learn-msg">
                <span className="tag kind">{t('tgt.kind.' + (m.kind || 'event'))}</span>
                <span className="mono">{String(m.address ?? '')}</span>
                {m.kind === 'step' ? (
                  <select
                    className="step-value"
                    title={t('tgt.stepHint')}
                    value={String(Number(args[0]?.value ?? 0))}
                    onChange={(e) => onCandidate(withStepValue(candidate, got, i, Number(e.target.value)))}
                  >
                    {stepValues(m.choices).map((v) => (
                      <option key={v} value={String(v)}>
                        {t('tgt.stepOpt', { n: v })}
                      </option>
                    ))}
                  </select>
                ) : (
                  <span className="mono">{pressText(args, m.upArgs as OscArg[] | undefined)}</span>
                )}
              </div>
            );
          })}
        </div>
      ) : null}
      {got && msgs.length === 0 ? (
        <p className="note warn learn-none">
          {got.error ? t('tgt.learnNoMap', { error: got.error }) : t('tgt.learnNone', { preset: got.preset || '?' })}
        </p>
      ) : null}
    </div>
  );
}
