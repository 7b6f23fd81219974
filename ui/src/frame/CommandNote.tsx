import { useEffect, useReducer } from 'react';
import { useUi } from '../state';
import { useTexts } from '../texts';

/** How long the note of a refused command stays. */
export const CMD_MSG_MS = 8000;

/** The note of the last refused command, while it is fresh (a newer refusal takes its place). */
export function CommandNote() {
  const { t } = useTexts();
  const msg = useUi('cmdMsg');
  const [, tick] = useReducer((n: number) => n + 1, 0);
  const at = msg?.at ?? 0;
  // Draw again when the note is due to go.
  useEffect(() => {
    if (!at) return;
    const left = at + CMD_MSG_MS - Date.now();
    if (left <= 0) return;
    const id = setTimeout(tick, left + 20);
    return () => clearTimeout(id);
  }, [at]);
  if (!msg || Date.now() - msg.at >= CMD_MSG_MS) return null;
  const text = t(msg.key, { e: msg.e });
  return (
    <span className="cmd-msg" role="alert" data-testid="cmd-msg" title={text}>
      ⚠ {text}
    </span>
  );
}
