import { useUi } from '../state';
import { useTexts } from '../texts';
import { useRedrawWhenDue } from './redrawWhenDue';

/** How long the note of a refused command stays. */
export const CMD_MSG_MS = 8000;

/** The note of the last refused command, while it is fresh (a newer refusal takes its place). */
export function CommandNote() {
  const { t } = useTexts();
  const msg = useUi('cmdMsg');
  useRedrawWhenDue(msg?.at ?? 0, CMD_MSG_MS);
  if (!msg || Date.now() - msg.at >= CMD_MSG_MS) return null;
  const text = t(msg.key, { e: msg.e });
  return (
    <span className="cmd-msg" role="alert" data-testid="cmd-msg" title={text}>
      ⚠ {text}
    </span>
  );
}
