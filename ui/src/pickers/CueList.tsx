import { useUi } from '../state';
import { useTexts } from '../texts';
import { PressKindBadge } from '../recognize/PressKindBadge';
import { midiKeyText } from '../recognize/targetHelpers';
import type { Target } from '../model/target';
import type { PickHandlers } from './ResolumeTab';
import { cuePressKind, inFolder, listedCues, type TcCue } from './tree';
import './pickers.css';

const cueTarget = (c: TcCue): Target => ({ kind: 'tc', cueId: c.id, name: c.name ?? '' });

/** The recorder's cues: the current folder's first, each pressed as its own mode says. */
export function CueList({ search, pick }: { search: string; pick: PickHandlers }) {
  const { t } = useTexts();
  const snapshot = useUi('snapshot');
  const tc = snapshot?.tc as { cues?: TcCue[]; folder?: unknown } | null | undefined;
  const cues = listedCues(tc, search);
  return (
    <div className="cue-tab">
      <p className="note">{t('tgt.tcHint')}</p>
      {cues.length === 0 ? <p className="note warn cue-none">{t('tgt.tcNone')}</p> : null}
      <div className="cue-list">
        {cues.map((c, i) => {
          const marked = pick.candidate?.kind === 'tc' && String(pick.candidate.cueId) === String(c.id);
          return (
            <div
              key={String(c.id) + ':' + i}
              className={'tree-row cue' + (marked ? ' marked' : '')}
              onClick={() => pick.onPick(cueTarget(c))}
              onDoubleClick={() => pick.onUse(cueTarget(c))}
            >
              <PressKindBadge kind={cuePressKind(c.mode)} />
              <span className="cue-colour" style={{ background: c.color || 'transparent' }} />
              <b className="label">{c.name ?? ''}</b>
              {inFolder(c, tc?.folder) ? <span className="tag here">▶</span> : null}
              {c.midiKey ? <span className="mono key">{midiKeyText(c.midiKey)}</span> : null}
              <span className="mono">{c.address || '—'}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}
