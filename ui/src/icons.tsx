import { Fragment, type ReactNode } from 'react';

// The interface's symbols (arrows, triangles, the gear, the note, the few emoji) drawn as small vector
// icons of our own. The shipped faces hold Latin and Vietnamese letters only; every other character made
// the browser search the system's fonts for one that has it, which costs a font lookup per character on
// the first draw and draws differently on every machine. Each icon is drawn in a 16 x 16 box, in the
// text's own colour, one em high.

/** One stroke of an icon: a path, stroked (the default) or filled. */
interface IconPart {
  d: string;
  fill?: boolean;
}

const circle = (cx: number, cy: number, r: number) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0z`;
const stroke = (d: string): IconPart => ({ d });
const solid = (d: string): IconPart => ({ d, fill: true });

export const ICONS: Readonly<Record<string, readonly IconPart[]>> = {
  '↶': [stroke('M13 12.5V10a5 5 0 0 0-10 0v2'), stroke('M1 9.5l2 2.5 2-2.5')],
  '↷': [stroke('M3 12.5V10a5 5 0 0 1 10 0v2'), stroke('M11 9.5l2 2.5 2-2.5')],
  '⌨': [stroke('M1.5 4.5h13v7h-13z'), stroke('M4 7h1M7.5 7h1M11 7h1M4.5 9.5h7')],
  '⚙': [
    stroke('M8 1.5v2M8 12.5v2M1.5 8h2M12.5 8h2M3.4 3.4l1.4 1.4M11.2 11.2l1.4 1.4M3.4 12.6l1.4-1.4M11.2 4.8l1.4-1.4'),
    stroke(circle(8, 8, 4)),
    stroke(circle(8, 8, 1.5)),
  ],
  '✕': [stroke('M4 4l8 8M12 4l-8 8')],
  '●': [solid(circle(8, 8, 4.5))],
  '■': [solid('M3.5 3.5h9v9h-9z')],
  '▶': [solid('M4 2.5l9.5 5.5L4 13.5z')],
  '◀': [solid('M12 2.5L2.5 8l9.5 5.5z')],
  '▸': [solid('M5.5 4.5L11.5 8l-6 3.5z')],
  '▾': [solid('M4.5 6h7L8 11.5z')],
  '▼': [solid('M2.5 4h11L8 13z')],
  '↻': [stroke('M13 8a5 5 0 1 1-1.6-3.7'), stroke('M12 1.5v3.5H8.5')],
  '♪': [stroke('M9.5 11.5V2.5c.8 1.6 3.5 2.2 3.5 4.5'), solid(circle(7.2, 11.5, 2.3))],
  '⤢': [stroke('M9.5 2.5h4v4M13.5 2.5l-11 11M2.5 9.5v4h4')],
  '⇥': [stroke('M1.5 8h10M8 4.5l3.5 3.5L8 11.5M14 3v10')],
  '🎧': [stroke('M2.5 11V8.5a5.5 5.5 0 0 1 11 0V11'), solid('M1.5 9.5h3.2v4.5H1.5zM11.3 9.5h3.2v4.5h-3.2z')],
  '🔗': [stroke('M7 9a3 3 0 0 0 4.2.3l2-2a3 3 0 0 0-4.2-4.2l-1 1M9 7a3 3 0 0 0-4.2-.3l-2 2a3 3 0 0 0 4.2 4.2l1-1')],
  '✂': [stroke(circle(4, 4, 2)), stroke(circle(4, 12, 2)), stroke('M5.7 5.3L14 12.5M5.7 10.7L14 3.5')],
  '⌘': [stroke('M6 6V4.5A1.5 1.5 0 1 0 4.5 6h7A1.5 1.5 0 1 0 10 4.5v7a1.5 1.5 0 1 0 1.5-1.5h-7A1.5 1.5 0 1 0 6 11.5z')],
  '✎': [stroke('M3 13l1-3.5 7-7 2.5 2.5-7 7zM9.5 4l2.5 2.5')],
  '→': [stroke('M2 8h11M9.5 4.5L13 8l-3.5 3.5')],
  '📂': [stroke('M1.5 12.5v-9h4L7 5h5.5v2'), stroke('M1.5 12.5L4 7h11l-2.5 5.5z')],
  '📁': [stroke('M1.5 3.5h4L7 5h7.5v7.5h-13z')],
  '💾': [stroke('M2.5 2.5h9l2 2v9h-11z'), stroke('M5 2.5V6h5.5V2.5M5 13.5v-4h6v4')],
};

const ICON_CHARS = new RegExp('(' + Object.keys(ICONS).join('|') + ')', 'u');

/** True when the text holds a character drawn as an icon. */
export const hasIcon = (text: string): boolean => ICON_CHARS.test(text);

/**
 * One symbol as an icon. The character stays its accessible name, so a control's name reads as before.
 */
export function Icon({ ch, color }: { ch: string; color?: string }) {
  const parts = ICONS[ch];
  if (!parts) return <>{ch}</>;
  return (
    <svg className="ic" viewBox="0 0 16 16" role="img" aria-label={ch} style={color ? { color } : undefined}>
      {parts.map((p, i) => (p.fill ? <path key={i} d={p.d} fill="currentColor" /> : <path key={i} d={p.d} fill="none" stroke="currentColor" />))}
    </svg>
  );
}

/** A text with each of its symbols drawn as an icon in place (a translated text keeps its words). */
export function Marked({ text }: { text: string }): ReactNode {
  if (!hasIcon(text)) return text;
  // One span around it all: in a flex row the icons and the words stay one run of text, spaced as before.
  return (
    <span className="marked">
      {text.split(ICON_CHARS).map((piece, i) => (i % 2 === 1 ? <Icon key={i} ch={piece} /> : piece ? <Fragment key={i}>{piece}</Fragment> : null))}
    </span>
  );
}

const paths = new Map<string, { p: Path2D; fill: boolean }[]>();

/** Draws a symbol's icon into a canvas, `size` pixels high, with its top left at x, y. */
export function drawIcon(ctx: CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D, ch: string, x: number, y: number, size: number): void {
  const parts = ICONS[ch];
  if (!parts || typeof Path2D === 'undefined') return;
  let made = paths.get(ch);
  if (!made) {
    made = parts.map((p) => ({ p: new Path2D(p.d), fill: !!p.fill }));
    paths.set(ch, made);
  }
  ctx.save();
  ctx.translate(x, y);
  ctx.scale(size / 16, size / 16);
  ctx.strokeStyle = ctx.fillStyle;
  ctx.lineWidth = 1.6;
  ctx.lineCap = 'round';
  ctx.lineJoin = 'round';
  for (const part of made) {
    if (part.fill) ctx.fill(part.p);
    else ctx.stroke(part.p);
  }
  ctx.restore();
}
