import { useEffect, useState, type ReactNode } from 'react';
import { numberFieldValue } from './parse';

/** A labelled row of controls with an optional hint under them. */
export function SettingsField(props: { label: string; hint?: ReactNode; children: ReactNode; testId?: string }) {
  return (
    <div className="set-field" data-testid={props.testId}>
      {props.label ? <label className="set-label">{props.label}</label> : null}
      <div className="set-controls">{props.children}</div>
      {props.hint ? <div className="note set-hint">{props.hint}</div> : null}
    </div>
  );
}

/** What a field's save gives: false (or a promise of it) when the value was not taken. */
type Saved = boolean | void | Promise<boolean | void>;

/** A save that was not taken shows the stored value again. */
function afterSave(saved: Saved, revert: () => void): void {
  void Promise.resolve(saved).then((taken) => {
    if (taken === false) revert();
  });
}

const shown = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

/**
 * The text of a field typed freely: it follows the value while not edited, and leaving an edited
 * field hands its text to `onLeave`, which gives the text to show afterwards (or null to keep it) and
 * may call `revert` later to show the value again (a save that was refused).
 */
function useFieldText(value: string, onLeave: (text: string, revert: () => void) => string | null) {
  const [text, setText] = useState(value);
  const [edited, setEdited] = useState(false);
  const [reverts, setReverts] = useState(0);
  useEffect(() => setText(value), [value, reverts]);
  const revert = () => setReverts((n) => n + 1);
  return {
    value: text,
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => {
      setText(e.target.value);
      setEdited(true);
    },
    onKeyDown: (e: React.KeyboardEvent<HTMLInputElement>) => {
      if (e.key === 'Enter') e.currentTarget.blur();
    },
    onBlur: () => {
      if (!edited) return;
      setEdited(false);
      const next = onLeave(text, revert);
      if (next !== null) setText(next);
    },
  };
}

/** A number typed freely; leaving an edited field saves its leading number or puts the shown value back. */
export function NumberInput(props: { value: unknown; onSave: (v: number) => Saved; step?: number; testId?: string }) {
  const field = useFieldText(shown(props.value), (text, revert) => {
    const v = numberFieldValue(text, props.step);
    if (v === null) return shown(props.value);
    afterSave(props.onSave(v), revert);
    return null;
  });
  return <input type="text" inputMode="decimal" className="num-input mono" data-testid={props.testId} {...field} />;
}

/** A text saved without its surrounding spaces when an edited field is left. */
export function TextInput(props: { value: unknown; onSave: (v: string) => Saved; testId?: string }) {
  const field = useFieldText(typeof props.value === 'string' ? props.value : '', (text, revert) => {
    afterSave(props.onSave(text.trim()), revert);
    return null;
  });
  return <input type="text" className="text-input" data-testid={props.testId} {...field} />;
}
