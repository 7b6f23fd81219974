import type { ReactNode } from 'react';

/** A panel over a dimmed backdrop: a press on the backdrop (not on the panel) closes it. */
export function Overlay(props: {
  className?: string;
  onBackdrop: () => void;
  header: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
  label?: string;
}) {
  return (
    <div
      className="overlay"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) props.onBackdrop();
      }}
    >
      <div className={'panel ' + (props.className ?? '')} role="dialog" aria-modal="true" aria-label={props.label}>
        <div className="panel-head">{props.header}</div>
        <div className="panel-body">{props.children}</div>
        {props.footer ? <div className="panel-foot">{props.footer}</div> : null}
      </div>
    </div>
  );
}
