// Painting the timeline: the still layer (everything fixed for a song, view, pads, lanes and size) and the
// frame on top of it (selection, drag ghost, selection box, resize handle, hover line).
import { translate } from '../texts';
import type { PressRef, Press, SongData } from '../model/types';
import type { View } from '../state';
import { LEFT, HIT_LANE_H, formatSongTime, overviewX, parseColor, rgba, timeToX, type LaneBox, type TimelineLayout } from './layout';
import { drawIcon } from '../icons';

type Ctx = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
type Obj = Record<string, unknown>;

const SECTION_COLORS: Record<string, string> = {
  intro: '#3a6df0',
  verse: '#5d6175',
  build: '#ffb020',
  drop: '#ff2d55',
  break: '#2bcbba',
  outro: '#3a6df0',
};
// The page's text face (style.css): Montserrat, then our file of the symbols the canvas writes (the pad
// heading's "▼", the section strength "▮"), so none of them sends the browser searching the system's fonts.
const TEXT_FACE = "Montserrat, 'Tamrix Marks', sans-serif";

const sectionColor = (kind: unknown) => SECTION_COLORS[String(kind)] ?? '#5d6175';

const arr = <T = Obj>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);
const num = (v: unknown, d = 0): number => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export interface Swapish {
  at?: number[];
  from?: number;
  to?: number;
  targets?: unknown[];
}

/** True when a swap of the pad (one with targets) covers song time t. */
export function swapCovers(swaps: Swapish[], t: number): boolean {
  for (const s of swaps) {
    if (!s || !Array.isArray(s.targets) || s.targets.length === 0) continue;
    if (Array.isArray(s.at) && s.at.length > 0) {
      if (s.at.some((a) => Math.abs(a - t) <= 0.02)) return true;
    } else if (num(s.from) <= t && t < num(s.to)) return true;
  }
  return false;
}

/** First index in a time-sorted list whose `t` (or value) is at least t. */
export function lowerBound<T>(list: T[], t: number, key: (v: T) => number): number {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (key(list[mid]) < t) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

const byT = (v: { t: number }) => v.t;

/** Top of the part of the time axis that moves with the window (the overview strip lies above it). */
export const AXIS_TOP = 30;

// Marks near the edge of a piece of the time axis reach over it: a press shape up to 11 px either way, a
// bar number up to about 30 px to the right of its line. A piece paints the marks within these margins
// so that neighbouring pieces join without a seam.
const REACH_LEFT = 40;
const REACH_RIGHT = 14;

export interface FixedInput {
  L: TimelineLayout;
  song: SongData;
  pad: number;
}

/**
 * The part of the still layer that does not move with the window: the left column (lane names, the pad
 * heading, lane stripes) and the overview strip without its window box. Left-column marks stay left of the
 * time axis.
 */
export function drawFixed(ctx: Ctx, { L, song, pad }: FixedInput): void {
  const { W, H } = L;
  const an = song.analysis as Obj | null | undefined;
  if (!an) return;
  const duration = num(an.duration, 0) || 1;
  ctx.fillStyle = 'rgba(0,0,0,0.25)';
  ctx.fillRect(0, 0, LEFT, H);
  ctx.fillRect(LEFT, 0, W - LEFT, AXIS_TOP);
  ctx.fillStyle = 'rgba(255,255,255,0.025)';
  ctx.fillRect(0, 0, LEFT, H);

  const sections = arr(an.sections);
  // Overview: sections, then the whole song's peaks (the window box is drawn with the band).
  for (const s of sections) {
    const x0 = overviewX(num(s.start), duration, W);
    const x1 = overviewX(num(s.end), duration, W);
    ctx.fillStyle = rgba(sectionColor(s.kind), 0.12 + 0.06 * num(s.level, 3));
    ctx.fillRect(x0, 3, Math.max(1, x1 - x0), 22);
  }
  const peak = arr<number>(((an.wave ?? {}) as Obj).peak);
  const ovW = W - LEFT - 8;
  if (peak.length > 0) {
    const cols = Math.max(1, Math.floor(ovW));
    const r = peak.length / cols;
    ctx.fillStyle = 'rgba(255,255,255,0.55)';
    for (let n = 0; n < cols; n++) {
      const a = Math.floor(n * r);
      const b = Math.min(peak.length, Math.floor((n + 1) * r) + 1);
      let m = 0;
      for (let i = a; i < b; i++) if (peak[i] > m) m = peak[i];
      const h = Math.max(0.5, (m / 255) * 20);
      ctx.fillRect(LEFT + n, 14 - h / 2, 1, h);
    }
  }

  ctx.save();
  ctx.beginPath();
  ctx.rect(0, 0, LEFT, H);
  ctx.clip();
  ctx.font = `700 10px ${TEXT_FACE}`;
  ctx.textBaseline = 'middle';
  L.lanesOn.forEach((lane, li) => {
    ctx.fillStyle = '#7d8197';
    const y = L.lanesTop + li * HIT_LANE_H + 7;
    drawIcon(ctx, '♪', 7, y - 5, 10);
    ctx.fillText(translate(lane.label), 20, y);
  });
  if (L.padHead > 0) {
    ctx.fillStyle = 'rgba(255,255,255,0.14)';
    ctx.fillRect(0, padHeadY(L) + 2, LEFT, 1);
  }
  for (const lane of L.lanes) {
    const { y, h, pad: p } = lane;
    const selected = lane.pi === pad;
    ctx.fillStyle = selected ? rgba(p.color, 0.12) : 'rgba(255,255,255,0.025)';
    ctx.fillRect(0, y, LEFT, h - 2);
    ctx.fillStyle = rgba(p.color, 1);
    ctx.fillRect(0, y, 3, h - 2);
    ctx.fillStyle = 'rgba(255,255,255,0.07)';
    ctx.fillRect(3, y + h - 1, 100, 1);
    const name = (p.name ? String(p.name) : 'Pad ' + (lane.pi + 1)).slice(0, 15);
    ctx.fillStyle = '#f4f5fb';
    ctx.font = `${selected ? 800 : 700} ${h >= 34 ? 11 : 10}px ${TEXT_FACE}`;
    ctx.fillText(name, 8, y + Math.min(h / 2 - 1, 11));
  }
  ctx.restore();
  ctx.fillStyle = 'rgba(255,255,255,0.08)';
  ctx.fillRect(103, AXIS_TOP, 1, H - AXIS_TOP);
}

const padHeadY = (L: TimelineLayout) => L.lanesTop + L.lanesOn.length * HIT_LANE_H;

export interface AxisInput {
  L: TimelineLayout;
  song: SongData;
  /** Song time at x = 0 of ctx. */
  t0: number;
  /** Width to paint, CSS pixels from x = 0. */
  width: number;
  /** The window's scale. */
  pxPerSec: number;
  /**
   * The part of 0 .. width that is to be painted (CSS pixels; the caller clips to it): only the marks that
   * can reach into it are drawn. The whole width when left out.
   */
  from?: number;
  to?: number;
}

/**
 * Paints the moving part of the time axis below the overview for the times t0 .. t0 + width / pxPerSec,
 * with x = 0 at t0: the ruler, the waveform (darkened under cuts), the hit lanes and the pad lanes with
 * their presses. Everything here depends on the window only through its scale, so a piece painted once
 * serves every window start that shows it.
 */
export function drawAxis(ctx: Ctx, { L, song, t0, width, pxPerSec, from = 0, to = width }: AxisInput): void {
  const { H } = L;
  const an = song.analysis as Obj | null | undefined;
  if (!an) return;
  const tx = (t: number) => (t - t0) * pxPerSec;
  const reachL = t0 + (from - REACH_LEFT) / pxPerSec;
  const reachR = t0 + (to + REACH_RIGHT) / pxPerSec;

  ctx.fillStyle = 'rgba(0,0,0,0.25)';
  ctx.fillRect(0, AXIS_TOP, width, H - AXIS_TOP);
  // Ruler with bar numbers and beat lines.
  ctx.fillStyle = 'rgba(255,255,255,0.03)';
  ctx.fillRect(0, 30, width, 20);
  ctx.font = '600 10px JetBrains Mono, monospace';
  ctx.textBaseline = 'middle';
  const numbers = drawBeatLines(ctx, an, H, tx, reachL, reachR, pxPerSec);
  ctx.fillStyle = '#c3c6d6';
  for (const n of numbers) ctx.fillText(n.text, n.x, 40);

  // Waveform coloured by band: one pixel column per CSS pixel, written into an image and laid in with
  // one copy (a fill per column costs too much on dense windows).
  const wave = (an.wave ?? {}) as Obj;
  const waveH = L.waveH;
  const dt = num(wave.dt, 0.01) || 0.01;
  const waveArea = { x: 0, y: L.waveTop, w: width, h: waveH, from, to };
  drawWave(ctx, waveArea, t0, 1 / pxPerSec, dt, arr<number>(wave.peak), arr<number>(wave.low), arr<number>(wave.mid), arr<number>(wave.high));
  // A cut darkens the waveform under it (its mark in the band is drawn with the band).
  for (const e of arr(an.events)) {
    if (e.kind !== 'cut') continue;
    const e0 = Math.max(reachL, num(e.start));
    const e1 = Math.min(reachR, num(e.end));
    if (e1 < e0) continue;
    const x0 = tx(e0);
    ctx.fillStyle = 'rgba(0,0,0,0.45)';
    ctx.fillRect(x0, L.waveTop, Math.max(2, tx(e1) - x0), waveH);
  }

  // Hit lanes.
  const hits = arr(an.hits);
  const h0 = lowerBound(hits, reachL, (h) => num(h.t));
  ctx.fillStyle = 'rgba(255,255,255,0.03)';
  L.lanesOn.forEach((_, li) => ctx.fillRect(0, L.lanesTop + li * HIT_LANE_H, width, 12));
  const hitMarks = new MarkBatch();
  for (let i = h0; i < hits.length; i++) {
    const hit = hits[i];
    const t = num(hit.t);
    if (t > reachR) break;
    L.lanesOn.forEach((lane, li) => {
      if (hit.kind !== lane.kind) return;
      const value = num(hit[lane.key]);
      if (value < lane.min) return;
      const v = Math.min(1, value);
      const bh = 10 * (0.35 + 0.65 * v);
      hitMarks.add(fillStylesOf(lane.color), 0.25 + 0.75 * v, tx(t) - 0.5, L.lanesTop + li * HIT_LANE_H + 6 - bh / 2, 1, bh / 2);
    });
  }
  hitMarks.fill(ctx, 'rect');

  if (L.padHead > 0) {
    ctx.fillStyle = 'rgba(255,255,255,0.14)';
    ctx.fillRect(0, padHeadY(L) + 2, width, 1);
  }
  const presses = song.presses ?? [];
  drawPadLanes(ctx, L.lanes, presses, { tx, width, from: reachL, to: reachR });
}

/** The selected pad's lane tinted in its colour across the time axis (CSS pixels). */
export function drawSelectedLane(ctx: Ctx, L: TimelineLayout, pad: number): void {
  const lane = L.lookup.get(pad);
  if (!lane) return;
  ctx.fillStyle = rgba(lane.pad.color, 0.12);
  ctx.fillRect(LEFT, lane.y, L.W - LEFT, lane.h - 2);
}

/** The beat and bar lines of the axis, each in one fill; gives the bar numbers to write over them. */
function drawBeatLines(
  ctx: Ctx,
  an: Obj,
  H: number,
  tx: (t: number) => number,
  reachL: number,
  reachR: number,
  pxPerSec: number,
): { text: string; x: number }[] {
  const beats = arr(an.beats);
  const pxBeat = beats.length >= 2 ? (pxPerSec * (num(beats[beats.length - 1].t) - num(beats[0].t))) / (beats.length - 1) : 50;
  const every = 4 * pxBeat < 26 ? (16 * pxBeat < 26 ? 16 : 4) : 1;
  const barLines = new Path2D();
  const beatLines = new Path2D();
  const numbers: { text: string; x: number }[] = [];
  for (let i = lowerBound(beats, reachL, (b) => num(b.t)); i < beats.length; i++) {
    const b = beats[i];
    const t = num(b.t);
    if (t > reachR) break;
    const x = Math.round(tx(t));
    if (num(b.n) === 1) {
      barLines.rect(x, 30, 1, H - 30);
      const bar = num(b.bar);
      if (bar % every === 0) numbers.push({ text: String(bar + 1), x: x + 3.5 });
    } else if (pxBeat > 6) beatLines.rect(x, 44, 1, H - 44);
  }
  ctx.fillStyle = 'rgba(255,255,255,0.06)';
  ctx.fill(beatLines);
  ctx.fillStyle = 'rgba(255,255,255,0.20)';
  ctx.fill(barLines);
  return numbers;
}

/**
 * Paints again, over a piece of the axis that drawAxis painted, only the rows of the given pad lanes
 * (after an edit of their presses): the rows are cleared and get what drawAxis lays there, in its order
 * (the axis ground, the beat and bar lines, the lane stripe and the marks), so they come out as a
 * painting of the whole piece would.
 */
export function drawAxisLanes(ctx: Ctx, { L, song, t0, width, pxPerSec, from = 0, to = width }: AxisInput, lanes: LaneBox[]): void {
  const an = song.analysis as Obj | null | undefined;
  if (!an || lanes.length === 0) return;
  const tx = (t: number) => (t - t0) * pxPerSec;
  const reachL = t0 + (from - REACH_LEFT) / pxPerSec;
  const reachR = t0 + (to + REACH_RIGHT) / pxPerSec;
  ctx.save();
  ctx.beginPath();
  for (const lane of lanes) ctx.rect(from, lane.y, to - from, lane.h);
  ctx.clip();
  for (const lane of lanes) ctx.clearRect(from, lane.y, to - from, lane.h);
  ctx.fillStyle = 'rgba(0,0,0,0.25)';
  ctx.fillRect(0, AXIS_TOP, width, L.H - AXIS_TOP);
  drawBeatLines(ctx, an, L.H, tx, reachL, reachR, pxPerSec);
  drawPadLanes(ctx, lanes, song.presses ?? [], { tx, width, from: reachL, to: reachR });
  ctx.restore();
}

interface Span {
  tx: (t: number) => number;
  width: number;
  from: number;
  to: number;
}

// Hit and press marks are gathered by fill (colour and opacity) over all lanes and filled together: a
// dense window shows about a thousand presses on 32 lanes, and a fill or a copy costs the same whether it
// holds one mark or fifty. Opacities are kept in steps of 1/64, finer than the eye tells apart on marks
// this small. Lanes do not overlap, so the order of the fills does not show.
const MARK_ALPHA_STEPS = 64;

/** A colour's fills at every opacity step, made once: a frame sets hundreds of fills. */
const fillStyles = new Map<string, string[]>();

function fillStylesOf(color: unknown): string[] {
  const key = String(color);
  let list = fillStyles.get(key);
  if (!list) {
    if (fillStyles.size > 256) fillStyles.clear();
    const [r, g, b] = parseColor(color);
    list = Array.from({ length: MARK_ALPHA_STEPS + 1 }, (_, i) => `rgba(${r},${g},${b},${i / MARK_ALPHA_STEPS})`);
    fillStyles.set(key, list);
  }
  return list;
}

/** Marks of one fill: four numbers each (x, y, half width, half height). */
type MarkGroup = { style: string; marks: number[] };

class MarkBatch {
  private readonly groups = new Map<string, MarkGroup>();
  /** Adds a mark in one of the fills of fillStylesOf(colour) at the given opacity. */
  add(styles: string[], alpha: number, x: number, y: number, hw: number, hh: number): void {
    const style = styles[Math.round(Math.min(1, Math.max(0, alpha)) * MARK_ALPHA_STEPS)];
    let g = this.groups.get(style);
    if (!g) {
      g = { style, marks: [] };
      this.groups.set(style, g);
    }
    g.marks.push(x, y, hw, hh);
  }
  /** One fill per group: diamonds around (x, y), or rectangles from (x, y) of size 2hw x 2hh. */
  fill(ctx: Ctx, shape: 'diamond' | 'rect'): void {
    for (const { style, marks } of this.groups.values()) {
      ctx.fillStyle = style;
      ctx.beginPath();
      for (let i = 0; i < marks.length; i += 4) {
        const x = marks[i];
        const y = marks[i + 1];
        const hw = marks[i + 2];
        const hh = marks[i + 3];
        if (shape === 'rect') ctx.rect(x, y, 2 * hw, 2 * hh);
        else {
          ctx.moveTo(x, y - hh);
          ctx.lineTo(x + hw, y);
          ctx.lineTo(x, y + hh);
          ctx.lineTo(x - hw, y);
          ctx.closePath();
        }
      }
      ctx.fill();
    }
  }
}

function drawPadLanes(ctx: Ctx, lanes: LaneBox[], presses: Press[][], span: Span): void {
  // Lane stripes share one fill; the selected lane's tint is laid over the axis with each frame
  // (drawSelectedLane), so that choosing another pad paints none of the axis again.
  ctx.beginPath();
  for (const lane of lanes) ctx.rect(0, lane.y, span.width, lane.h - 2);
  ctx.fillStyle = 'rgba(255,255,255,0.025)';
  ctx.fill();

  const diamonds = new MarkBatch();
  const swapMarks = new MarkBatch();
  const white = fillStylesOf('#ffffff');
  // Manual presses are dots with a white ring, copied from one painted image: they are few, and a ring
  // filled over its dot at part opacity would show the dot's colour through it.
  const dots: { sp: Sprite; x: number; y: number; alpha: number }[] = [];
  const ratio = Math.abs(ctx.getTransform().a) || 1;
  for (const lane of lanes) {
    const list = presses[lane.pi] ?? [];
    const first = lowerBound(list, span.from, byT);
    if (first >= list.length || list[first].t > span.to) continue;
    const { y, h, pad } = lane;
    const color = pad.color;
    const styles = fillStylesOf(color);
    const cy = y + h / 2 - 1;
    const b = Math.max(3, (h - 7) / 2);
    const w = Math.max(4, Math.min(9, 0.55 * b));
    const tall = h >= 28;
    const swaps = (Array.isArray(pad.swaps) ? pad.swaps : []) as Swapish[];
    const hasSwaps = swaps.some((s) => s && Array.isArray(s.targets) && s.targets.length > 0);
    let dot: Sprite | null = null;
    for (let i = first; i < list.length; i++) {
      const p = list[i];
      if (p.t > span.to) break;
      const x = span.tx(p.t);
      const s = typeof p.s === 'number' && Number.isFinite(p.s) ? Math.min(1, Math.max(0, p.s)) : 1;
      const alpha = 0.55 + 0.45 * s;
      if (hasSwaps && swapCovers(swaps, p.t)) swapMarks.add(white, alpha, x - w + 1, y + h - 4, w - 1, 1);
      if (p.manual) {
        dot ??= dotSprite(color, Math.min(b, tall ? 6.5 : 4.5), ratio);
        dots.push({ sp: dot, x: x - dot.cx, y: cy - dot.cy, alpha });
      } else diamonds.add(styles, alpha, x, cy, w, tall ? b * (0.45 + 0.55 * s) : b);
    }
  }
  swapMarks.fill(ctx, 'rect');
  diamonds.fill(ctx, 'diamond');
  const alpha0 = ctx.globalAlpha;
  for (const d of dots) {
    ctx.globalAlpha = alpha0 * d.alpha;
    ctx.drawImage(d.sp.img, d.x, d.y, d.sp.w, d.sp.h);
  }
  ctx.globalAlpha = alpha0;
}

export interface BandInput {
  L: TimelineLayout;
  song: SongData;
  view: View;
}

/**
 * Paints what belongs to the window itself over the fixed part and the axis: the window box in the
 * overview, and the section and event band, whose labels stay at the window's left edge when a section
 * began before it.
 */
export function drawBand(ctx: Ctx, { L, song, view }: BandInput): void {
  const { W } = L;
  const an = song.analysis as Obj | null | undefined;
  if (!an) return;
  const duration = num(an.duration, 0) || 1;
  const start = view.start;
  const end = view.start + view.span;
  const tx = (t: number) => timeToX(t, view, W);
  {
    const x0 = overviewX(start, duration, W);
    const x1 = overviewX(end, duration, W);
    const w = Math.max(3, x1 - x0);
    ctx.fillStyle = 'rgba(255,45,85,0.08)';
    ctx.fillRect(x0, 2, w, 24);
    ctx.strokeStyle = 'rgba(255,45,85,0.9)';
    ctx.lineWidth = 1.5;
    ctx.strokeRect(x0, 2, w, 24);
  }
  ctx.font = `800 9px ${TEXT_FACE}`;
  ctx.textBaseline = 'middle';
  for (const s of arr(an.sections)) {
    const s0 = Math.max(start, num(s.start));
    const s1 = Math.min(end, num(s.end));
    if (s1 <= s0) continue;
    const x0 = tx(s0);
    const w = tx(s1) - x0 - 1;
    const level = num(s.level, 3);
    ctx.fillStyle = rgba(sectionColor(s.kind), 0.25 + 0.08 * level);
    ctx.fillRect(x0, 52, Math.max(0, w), 12);
    if (w > 40) {
      ctx.fillStyle = '#ffffff';
      ctx.fillText(translate('sec.' + String(s.kind)) + ' ' + '▮'.repeat(Math.max(0, Math.min(5, Math.round(level)))), x0 + 4, 58);
    }
  }
  for (const e of arr(an.events)) {
    const e0 = Math.max(start, num(e.start));
    const e1 = Math.min(end, num(e.end));
    if (e1 < e0) continue;
    const x0 = tx(e0);
    const x1 = tx(e1);
    if (e.kind === 'build') {
      const g = ctx.createLinearGradient(tx(num(e.start)), 0, tx(num(e.end)), 0);
      g.addColorStop(0, 'rgba(255,176,32,0.15)');
      g.addColorStop(1, 'rgba(255,176,32,0.95)');
      ctx.fillStyle = g;
      ctx.fillRect(x0, 61, x1 - x0, 4);
    } else if (e.kind === 'cut') {
      const w = Math.max(2, x1 - x0);
      ctx.fillStyle = 'rgba(0,0,0,0.85)';
      ctx.fillRect(x0, 51, w, 14);
      if (w > 14) {
        ctx.fillStyle = '#ffffff';
        drawIcon(ctx, '✂', x0 + 3, 53, 10);
      }
    } else if (e.kind === 'fill') {
      ctx.fillStyle = '#ffd32a';
      ctx.fillRect(x0, 51, Math.max(2, x1 - x0), 3);
    }
  }
  drawPadHeading(ctx, L);
}

/**
 * The pad heading's text, over the left column and the axis alike: with the hidden-pad count it is wider
 * than the left column, and it stays put while the window scrolls.
 */
function drawPadHeading(ctx: Ctx, L: TimelineLayout): void {
  if (L.padHead <= 0) return;
  ctx.font = `800 8.5px ${TEXT_FACE}`;
  ctx.fillStyle = '#9aa0b8';
  ctx.textBaseline = 'middle';
  const head = translate('pads.head') + (L.hidden > 0 ? ' · ' + translate('pads.hidden', { n: L.hidden }) : '');
  ctx.fillText(head, 8, padHeadY(L) + L.padHead / 2 + 2);
}

interface Sprite {
  img: HTMLCanvasElement | OffscreenCanvas;
  w: number;
  h: number;
  cx: number;
  cy: number;
}

// The manual press's dot painted once per colour, size and pixel ratio and then copied. Sizes are kept
// in quarter pixels.
const sprites = new Map<string, Sprite>();

function dotSprite(color: unknown, radius: number, ratio: number): Sprite {
  const r = Math.round(radius * 4) / 4;
  const key = String(color) + '|' + r + '|' + ratio;
  const hit = sprites.get(key);
  if (hit) return hit;
  if (sprites.size > 4000) sprites.clear();
  const half = r + 2;
  const w = 2 * half;
  const pw = Math.max(1, Math.ceil(w * ratio));
  const img = Object.assign(document.createElement('canvas'), { width: pw, height: pw });
  const c = img.getContext('2d')!;
  c.setTransform(pw / w, 0, 0, pw / w, 0, 0);
  c.fillStyle = rgba(color, 1);
  c.beginPath();
  c.arc(half, half, r, 0, Math.PI * 2);
  c.fill();
  c.strokeStyle = '#ffffff';
  c.lineWidth = 1.5;
  c.stroke();
  const sp = { img, w, h: w, cx: half, cy: half };
  sprites.set(key, sp);
  return sp;
}

let waveCanvas: OffscreenCanvas | HTMLCanvasElement | null = null;
let waveImage: ImageData | null = null;

function drawWave(
  ctx: Ctx,
  area: { x: number; y: number; w: number; h: number; from: number; to: number },
  t0: number,
  secPerPx: number,
  dt: number,
  peak: number[],
  low: number[],
  mid: number[],
  high: number[],
): void {
  const w = Math.max(1, Math.ceil(area.w));
  const h = Math.max(1, Math.round(area.h));
  if (!waveImage || waveImage.width !== w || waveImage.height !== h) {
    waveImage = new ImageData(w, h);
    waveCanvas =
      typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(w, h) : Object.assign(document.createElement('canvas'), { width: w, height: h });
  } else waveImage.data.fill(0);
  const data = waveImage.data;
  const cy = h / 2;
  const half = h / 2 - 2;
  // Only the columns of the painted part (and one more either side, which an upscaled copy may sample).
  const i0 = Math.max(0, Math.floor(area.from) - 1);
  const i1 = Math.min(w, Math.ceil(area.to) + 1);
  for (let i = i0; i < i1; i++) {
    const c0 = t0 + i * secPerPx;
    const a = Math.max(0, Math.floor(c0 / dt));
    const b = Math.min(peak.length, Math.ceil((c0 + secPerPx) / dt));
    if (b <= a) continue;
    let m = 0;
    let sl = 0;
    let sm = 0;
    let sh = 0;
    for (let k = a; k < b; k++) {
      if (peak[k] > m) m = peak[k];
      sl += low[k] ?? 0;
      sm += mid[k] ?? 0;
      sh += high[k] ?? 0;
    }
    const n = b - a;
    const Lm = sl / n;
    const Mm = sm / n;
    const Hm = sh / n;
    const v = Lm + Mm + Hm + 1;
    const red = Math.round((255 * Lm + 255 * Mm + 42 * Hm) / v);
    const green = Math.round((45 * Lm + 211 * Mm + 212 * Hm) / v);
    const blue = Math.round((85 * Lm + 42 * Mm + 255 * Hm) / v);
    const ext = Math.max(0.5, (m / 255) * half);
    const top = Math.max(0, Math.round(cy - ext));
    const bottom = Math.min(h, Math.max(top + 1, Math.round(cy + ext)));
    for (let yy = top; yy < bottom; yy++) {
      const o = (yy * w + i) * 4;
      data[o] = red;
      data[o + 1] = green;
      data[o + 2] = blue;
      data[o + 3] = 255;
    }
  }
  const wc = waveCanvas!;
  (wc.getContext('2d') as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D).putImageData(waveImage, 0, 0);
  const smooth = ctx.imageSmoothingEnabled;
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(wc, area.x, area.y, w, h);
  ctx.imageSmoothingEnabled = smooth;
}

/** A grid sign "⌗" 7 px square with its left edge at x, centred on y, in the current fill colour. */
export function drawSnapMark(ctx: Ctx, x: number, y: number): void {
  const s = 7;
  const top = Math.round(y - s / 2);
  const left = Math.round(x);
  ctx.fillRect(left + 2, top, 1, s);
  ctx.fillRect(left + s - 3, top, 1, s);
  ctx.fillRect(left, top + 2, s, 1);
  ctx.fillRect(left, top + s - 3, s, 1);
}

export interface Ghost {
  items: PressRef[];
  dt: number;
  at: number;
  free: boolean;
}

export interface SelBox {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  mode: 'new' | 'add' | 'sub';
}

export interface FrameInput {
  L: TimelineLayout;
  view: View;
  sel: PressRef[];
  ghost: Ghost | null;
  box: SelBox | null;
  handle: LaneBox | null;
  hoverX: number | null;
}

/** Paints what moves with the pointer over a copy of the still layer. */
export function drawFrame(ctx: Ctx, { L, view, sel, ghost, box, handle, hoverX }: FrameInput): void {
  const { W, H } = L;
  const end = view.start + view.span;
  for (const s of sel) {
    const lane = L.lookup.get(s.pi);
    if (!lane || s.t < view.start || s.t > end) continue;
    const x = timeToX(s.t, view, W);
    const r = Math.max(6.5, Math.min(12, 0.3 * lane.h));
    ctx.save();
    ctx.strokeStyle = '#ffffff';
    ctx.lineWidth = 2;
    ctx.shadowColor = '#ffffff';
    ctx.shadowBlur = 6;
    ctx.beginPath();
    ctx.arc(x, lane.y + lane.h / 2 - 1, r, 0, Math.PI * 2);
    ctx.stroke();
    ctx.restore();
  }
  if (ghost) {
    ctx.save();
    ctx.setLineDash([3, 2]);
    for (const it of ghost.items) {
      const lane = L.lookup.get(it.pi);
      if (!lane) continue;
      const cy = lane.y + lane.h / 2 - 1;
      const x0 = timeToX(it.t, view, W);
      const x1 = timeToX(it.t + ghost.dt, view, W);
      ctx.strokeStyle = 'rgba(255,255,255,0.95)';
      ctx.lineWidth = 1.5;
      ctx.beginPath();
      ctx.moveTo(x0, cy);
      ctx.lineTo(x1, cy);
      ctx.stroke();
      ctx.fillStyle = 'rgba(255,255,255,0.25)';
      ctx.beginPath();
      ctx.arc(x1, cy, 5.5, 0, Math.PI * 2);
      ctx.fill();
      ctx.stroke();
    }
    ctx.restore();
    const nt = ghost.at + ghost.dt;
    const ms = Math.round(ghost.dt * 1000);
    const label = formatSongTime(nt) + '  ' + (ms >= 0 ? '+' : '') + ms + ' ms';
    ctx.font = '700 10px JetBrains Mono, monospace';
    ctx.fillStyle = '#ffffff';
    ctx.textBaseline = 'middle';
    const lx = Math.min(W - 150, timeToX(nt, view, W) + 8);
    const ly = Math.max(60, L.padsTop - 3);
    ctx.fillText(label, lx, ly);
    // The snap mark (a small grid sign) is drawn, not written: no face on hand has its character.
    if (!ghost.free) drawSnapMark(ctx, lx + ctx.measureText(label + ' ').width, ly);
  }
  if (box) {
    const x = Math.min(box.x0, box.x1);
    const y = Math.min(box.y0, box.y1);
    const w = Math.abs(box.x1 - box.x0);
    const h = Math.abs(box.y1 - box.y0);
    const sub = box.mode === 'sub';
    ctx.save();
    ctx.fillStyle = sub ? 'rgba(255,70,70,0.10)' : 'rgba(255,255,255,0.07)';
    ctx.fillRect(x, y, w, h);
    ctx.setLineDash([4, 3]);
    ctx.lineWidth = 1;
    ctx.strokeStyle = sub ? 'rgba(255,110,110,0.95)' : 'rgba(255,255,255,0.85)';
    ctx.strokeRect(x + 0.5, y + 0.5, w, h);
    ctx.restore();
    if (box.mode !== 'new') {
      ctx.font = `800 12px ${TEXT_FACE}`;
      ctx.fillStyle = sub ? '#ff8080' : '#ffffff';
      ctx.fillText(sub ? '−' : '+', x + w + 4, y + h + 2);
    }
  }
  if (handle) {
    const bottom = handle.y + handle.h - 1;
    ctx.fillStyle = 'rgba(255,255,255,0.75)';
    ctx.fillRect(3, bottom - 0.5, 100, 2);
    ctx.font = '700 9px JetBrains Mono, monospace';
    ctx.fillText('↕', 92, bottom - 7);
  }
  if (hoverX !== null && hoverX >= LEFT) {
    ctx.fillStyle = 'rgba(255,255,255,0.12)';
    ctx.fillRect(Math.round(hoverX), 50, 1, H - 50);
    ctx.font = '600 10px JetBrains Mono, monospace';
    ctx.fillStyle = '#c3c6d6';
    ctx.textBaseline = 'middle';
    const t = view.start + ((hoverX - LEFT) / (W - LEFT)) * view.span;
    ctx.fillText(formatSongTime(t), Math.min(W - 60, hoverX + 4), 76);
  }
}
