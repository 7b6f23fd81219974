import { useEffect, useState } from 'react';

export interface NumberFieldProps {
  value: number | null | undefined;
  onChange: (v: number) => void;
  min?: number;
  max?: number;
  step?: number;
  width?: number;
  title?: string;
  className?: string;
}

const textOf = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

/** The number a typed text stands for (the first "," as the decimal point), clamped and rounded, or null. */
export function readNumber(text: string, min?: number, max?: number, step = 1): number | null {
  const t = text.trim().replace(',', '.');
  if (t === '') return null;
  let v = Number(t);
  if (!Number.isFinite(v)) return null;
  if (min !== undefined) v = Math.max(min, v);
  if (max !== undefined) v = Math.min(max, v);
  if (step >= 1) v = Math.round(v);
  return v;
}

/** A number input that commits on leaving the field (or Enter) and restores its value on bad text. */
export function NumberField({ value, onChange, min, max, step = 1, width = 64, title, className }: NumberFieldProps) {
  const [text, setText] = useState(textOf(value));
  useEffect(() => setText(textOf(value)), [value]);
  const commit = () => {
    const v = readNumber(text, min, max, step);
    if (v === null) setText(textOf(value));
    else {
      setText(String(v));
      if (v !== value) onChange(v);
    }
  };
  return (
    <input
      className={'num-field' + (className ? ' ' + className : '')}
      type="text"
      inputMode="decimal"
      style={{ width }}
      title={title}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onBlur={commit}
      onKeyDown={(e) => {
        // Enter only leaves the field (which commits it): it must not go on to the window's keys, which
        // would take it as "add a press" once the field no longer has the focus.
        if (e.key !== 'Enter') return;
        e.preventDefault();
        e.stopPropagation();
        e.currentTarget.blur();
      }}
    />
  );
}
