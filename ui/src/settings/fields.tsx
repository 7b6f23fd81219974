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

const shown = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

const blurOnEnter = (e: React.KeyboardEvent<HTMLInputElement>) => {
  if (e.key === 'Enter') e.currentTarget.blur();
};

/** A number typed freely; leaving an edited field saves its leading number or puts the shown value back. */
export function NumberInput(props: { value: unknown; onSave: (v: number) => void; step?: number; testId?: string }) {
  const [text, setText] = useState(shown(props.value));
  const [edited, setEdited] = useState(false);
  useEffect(() => setText(shown(props.value)), [props.value]);
  return (
    <input
      type="text"
      inputMode="decimal"
      className="num-input mono"
      data-testid={props.testId}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        setEdited(true);
      }}
      onKeyDown={blurOnEnter}
      onBlur={() => {
        if (!edited) return;
        setEdited(false);
        const v = numberFieldValue(text, props.step);
        if (v === null) setText(shown(props.value));
        else props.onSave(v);
      }}
    />
  );
}

/** A text saved without its surrounding spaces when an edited field is left. */
export function TextInput(props: { value: unknown; onSave: (v: string) => void; testId?: string }) {
  const value = typeof props.value === 'string' ? props.value : '';
  const [text, setText] = useState(value);
  const [edited, setEdited] = useState(false);
  useEffect(() => setText(value), [value]);
  return (
    <input
      type="text"
      className="text-input"
      data-testid={props.testId}
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        setEdited(true);
      }}
      onKeyDown={blurOnEnter}
      onBlur={() => {
        if (!edited) return;
        setEdited(false);
        props.onSave(text.trim());
      }}
    />
  );
}
