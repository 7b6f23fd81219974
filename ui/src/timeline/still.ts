// The timeline's still layer, kept so that scrolling costs copies instead of paintings. It is made of:
// - the fixed part (left column and overview strip), painted again only for a new size, song, pad, lane set
//   or language;
// - the time axis, painted in tiles of TILE device pixels on a grid of song time that depends only on the
//   window's scale; a scroll shifts the tiles, and tiles beyond the window (one window width either side)
//   are painted ahead while the page is idle, so that a scroll inside that range paints nothing;
// - the band (window box, sections and events), cheap, drawn for every window.
// Every painted frame puts these together into the canvas (copies of the cached parts), then draws the
// selection, the ghost and the hover line over them.
// During a wheel zoom the tiles of the old scale are drawn stretched until the wheel rests; then the axis
// is painted once at the new scale.
import type { View } from '../state';
import type { Press, SongData } from '../model/types';
import { AXIS_TOP, drawAxis, drawAxisLanes, drawBand, drawFixed } from './draw';
import { LEFT, type LaneBox, type TimelineLayout } from './layout';

/** Width of one tile of the time axis, in device pixels. */
export const TILE = 512;
/** How far beyond the window, in window widths either way, tiles are painted ahead and kept. */
const AHEAD = 1;
/** Longest stretch of painting ahead in one idle turn, in milliseconds. */
const AHEAD_BUDGET_MS = 4;

type Canvas2D = HTMLCanvasElement;

export interface StillStats {
  /** Frames in which some of the still layer had to be painted before the frame could show. */
  still: number;
  /** Axis tiles painted, in frames and ahead. */
  tiles: number;
  /** Axis tiles painted ahead of need, outside any frame. */
  ahead: number;
  /** Still layers put together from the cached parts. */
  composed: number;
  lastStillMs: number;
}

export interface StillInput {
  L: TimelineLayout;
  song: SongData;
  view: View;
  pad: number;
  ratio: number;
  /** Text language: the fixed part holds translated labels. */
  lang: string;
  /** True while a wheel zoom goes on: tiles of another scale may be stretched instead of painted. */
  zooming: boolean;
}

/**
 * One tile of the axis and the device pixels lo .. hi (exclusive) of it that are painted: a frame paints
 * only the part of a new tile that shows in the window, and the rest is painted ahead while idle.
 */
interface Tile {
  c: Canvas2D;
  lo: number;
  hi: number;
}

interface Axis {
  key: string;
  span: number;
  pxPerSec: number;
  tileSpan: number;
  tiles: Map<number, Tile>;
  input: StillInput;
}

const whole = (t: Tile | undefined) => t !== undefined && t.lo <= 0 && t.hi >= TILE;

const newCanvas = (w: number, h: number): Canvas2D => Object.assign(document.createElement('canvas'), { width: w, height: h });
/** Whether two press lists hold the same presses (time, strength and kind), in the same order. */
function samePresses(a: Press[] | undefined, b: Press[] | undefined): boolean {
  if (a === b) return true;
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x.t !== y.t || x.s !== y.s || !x.manual !== !y.manual) return false;
  }
  return true;
}

/** What the fixed part draws of each lane's pad: its name and colour. */
const fixedPadsSig = (L: TimelineLayout) => L.lanes.map((l) => l.pi + ':' + String(l.pad.color) + ':' + String(l.pad.name ?? '')).join('|');
/** What the axis draws of each lane's pad: its colour and its swaps. */
const axisPadsSig = (L: TimelineLayout) => L.lanes.map((l) => l.pi + ':' + String(l.pad.color) + ':' + JSON.stringify(l.pad.swaps ?? null)).join('|');
const laneSig = (L: TimelineLayout) => L.lanes.map((l) => l.pi + ':' + l.y + ':' + l.h).join(',');

export class StillLayer {
  private readonly fixed: Canvas2D = newCanvas(10, 10);
  private fixedKey = '';
  private fixedSong: SongData | null = null;
  private axis: Axis | null = null;
  private axisSong: SongData | null = null;
  private axisPads = '';
  private composedKey = '';
  private shown: { a: Axis; input: StillInput; stretch: boolean } | null = null;
  private pool: Canvas2D[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private want: { from: number; to: number } | null = null;

  constructor(private readonly stats: StillStats) {}

  /** Forgets every cached part: the next update paints all again. */
  drop(): void {
    this.fixedKey = '';
    this.fixedSong = null;
    if (this.axis) this.release(this.axis);
    this.axis = null;
    this.composedKey = '';
    this.shown = null;
  }

  dispose(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.drop();
    this.pool = [];
  }

  /** Tiles of the kept range not painted yet. */
  pending(): number {
    const a = this.axis;
    const w = this.want;
    if (!a || !w) return 0;
    let n = 0;
    for (let k = w.from; k <= w.to; k++) if (!whole(a.tiles.get(k))) n++;
    return n;
  }

  /**
   * Brings the still layer up to date for the input; a key of what it shows. Paints only the parts whose
   * inputs changed and the tiles the window needs that are not cached.
   */
  update(input: StillInput): string {
    const { L, song, view, ratio } = input;
    const pw = Math.round(L.W * ratio);
    const ph = Math.round(L.H * ratio);
    const t0 = performance.now();
    let painted = false;
    if (this.fixed.width !== pw || this.fixed.height !== ph) {
      this.fixed.width = pw;
      this.fixed.height = ph;
      this.fixedKey = '';
      if (this.axis) this.release(this.axis);
      this.axis = null;
    }

    // The fixed part draws the analysis (overview) and each lane's pad name and colour of the song: other
    // edits of the document keep it.
    const fixedKey = [L.W, L.H, ratio, input.pad, L.lanesOn.map((l) => l.id).join(','), laneSig(L), L.hidden, input.lang, fixedPadsSig(L)].join('|');
    if (fixedKey !== this.fixedKey || song.analysis !== this.fixedSong?.analysis) {
      const c = this.fixed.getContext('2d')!;
      c.setTransform(1, 0, 0, 1, 0, 0);
      c.clearRect(0, 0, pw, ph);
      c.setTransform(ratio, 0, 0, ratio, 0, 0);
      drawFixed(c, { L, song, pad: input.pad });
      this.fixedKey = fixedKey;
      this.fixedSong = song;
      painted = true;
    }

    const axisW = L.W - LEFT;
    const axisKey = [L.W, L.H, ratio, view.span, L.lanesOn.map((l) => l.id).join(','), laneSig(L), L.waveTop, L.waveH].join('|');
    let a = this.axis;
    const shows = this.axisShows(song, L);
    const sameSong = shows === true;
    // Only some lanes' presses changed (a hand edit, or the engine's lists after it): those rows of the
    // painted tiles are painted again, the rest is kept.
    const lanesOnly = Array.isArray(shows) && a !== null && a.key === axisKey ? shows : null;
    const current = a !== null && a.key === axisKey && (sameSong || lanesOnly !== null);
    const stretch = !current && a !== null && input.zooming && sameSong && a.span !== view.span && this.covers(a, input);
    if (!current && !stretch) {
      if (a) this.release(a);
      const pxPerSec = axisW / view.span;
      a = { key: axisKey, span: view.span, pxPerSec, tileSpan: TILE / ratio / pxPerSec, tiles: new Map(), input };
      this.axis = a;
    }
    this.axisSong = song;
    a = this.axis!;
    if (current) a.input = input;
    if (current && lanesOnly && lanesOnly.length > 0) {
      this.repaintLanes(a, lanesOnly);
      painted = true;
    }
    if (!stretch) {
      const [k0, k1] = this.visibleTiles(a, input);
      for (let k = k0; k <= k1; k++) {
        const [lo, hi] = this.shownPart(a, input, k);
        if (this.paintTile(a, k, lo, hi)) painted = true;
      }
      this.keep(a, input);
    } else this.want = null;

    this.shown = { a, input, stretch };
    if (painted) {
      this.stats.still++;
      this.stats.lastStillMs = performance.now() - t0;
    }
    return [fixedKey, axisKey, this.stats.tiles, view.start, view.span, stretch ? 'stretch' : ''].join('|');
  }

  /**
   * Whether the cached axis still shows this song: the axis draws only the analysis, the press lists and
   * each lane's pad colour and swaps, so an edit of anything else in the document (a name, a target, a
   * rule before its presses come back) keeps the painted tiles.
   */
  private axisShows(song: SongData, L: TimelineLayout): boolean | LaneBox[] {
    const old = this.axisSong;
    if (old === song) return true;
    const sig = axisPadsSig(L);
    const samePads = old !== null && old.analysis === song.analysis && sig === this.axisPads;
    this.axisPads = sig;
    if (!samePads) return false;
    if (old.presses === song.presses) return true;
    const before = old.presses ?? [];
    const now = song.presses ?? [];
    if (before.length !== now.length) return false;
    const lanes = L.lanes.filter((l) => !samePresses(before[l.pi], now[l.pi]));
    return lanes.length === 0 ? true : lanes;
  }

  /** Paints the rows of `lanes` again in every painted tile of the axis. */
  private repaintLanes(a: Axis, lanes: LaneBox[]): void {
    const { L, song, ratio } = a.input;
    for (const [k, tile] of a.tiles) {
      if (tile.hi <= tile.lo) continue;
      const ctx = tile.c.getContext('2d')!;
      ctx.save();
      ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
      drawAxisLanes(
        ctx,
        { L, song, t0: k * a.tileSpan, width: TILE / ratio, pxPerSec: a.pxPerSec, from: tile.lo / ratio, to: tile.hi / ratio },
        lanes,
      );
      ctx.restore();
      this.stats.tiles++;
    }
  }

  /** Puts the still layer of the last update together into ctx (device pixels, cleared by the caller). */
  drawTo(ctx: CanvasRenderingContext2D): void {
    const shown = this.shown;
    if (!shown) return;
    const { view } = shown.input;
    const key = view.start + '|' + view.span + '|' + shown.a.key;
    if (key !== this.composedKey) this.stats.composed++;
    this.composedKey = key;
    this.compose(ctx, shown.a, shown.input);
  }

  /**
   * Where the axis's tiles lie in the window, in device pixels: tile k starts at base + k x step. At the
   * axis's own scale base is a whole pixel, so tiles join exactly and show sharp.
   */
  private grid(a: Axis, { view, ratio }: StillInput): { base: number; step: number } {
    const scale = a.span / view.span;
    const origin = LEFT * ratio - view.start * a.pxPerSec * ratio * scale;
    return scale === 1 ? { base: Math.round(origin), step: TILE } : { base: origin, step: TILE * scale };
  }

  /** The tiles that show some of the device pixels x0 .. x1 (exclusive). */
  private tilesOver(a: Axis, input: StillInput, x0: number, x1: number): [number, number] {
    const { base, step } = this.grid(a, input);
    return [Math.floor((x0 - base) / step), Math.ceil((x1 - base) / step) - 1];
  }

  private visibleTiles(a: Axis, input: StillInput): [number, number] {
    return this.tilesOver(a, input, LEFT * input.ratio, input.L.W * input.ratio);
  }

  /** The device pixels of tile k (lo .. hi, exclusive, within 0 .. TILE) that show in the window. */
  private shownPart(a: Axis, input: StillInput, k: number): [number, number] {
    const { base, step } = this.grid(a, input);
    const x = base + k * step;
    const f = TILE / step;
    const lo = Math.floor((LEFT * input.ratio - x) * f);
    const hi = Math.ceil((input.L.W * input.ratio - x) * f);
    return [Math.max(0, lo), Math.min(TILE, hi)];
  }

  private covers(a: Axis, input: StillInput): boolean {
    const [k0, k1] = this.visibleTiles(a, input);
    for (let k = k0; k <= k1; k++) {
      const t = a.tiles.get(k);
      const [lo, hi] = this.shownPart(a, input, k);
      if (!t || t.lo > lo || t.hi < hi) return false;
    }
    return true;
  }

  /** Keeps the tiles of the window and one window width either side, drops the others, and paints the missing ones ahead. */
  private keep(a: Axis, input: StillInput): void {
    const axisW = (input.L.W - LEFT) * input.ratio;
    const [from, to] = this.tilesOver(a, input, LEFT * input.ratio - AHEAD * axisW, input.L.W * input.ratio + AHEAD * axisW);
    for (const [k, t] of a.tiles) {
      if (k < from - 1 || k > to + 1) {
        a.tiles.delete(k);
        this.pool.push(t.c);
      }
    }
    this.want = { from, to };
    if (this.pending() > 0) this.schedule();
  }

  private schedule(): void {
    if (this.timer !== null) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      const a = this.axis;
      const w = this.want;
      if (!a || !w) return;
      const t0 = performance.now();
      // Nearest to the window first: the middle of the kept range is the window.
      const mid = (w.from + w.to) / 2;
      const missing: number[] = [];
      for (let k = w.from; k <= w.to; k++) if (!whole(a.tiles.get(k))) missing.push(k);
      missing.sort((x, y) => Math.abs(x - mid) - Math.abs(y - mid));
      for (const k of missing) {
        if (performance.now() - t0 > AHEAD_BUDGET_MS) break;
        if (this.paintTile(a, k, 0, TILE)) this.stats.ahead++;
      }
      if (this.pending() > 0) this.schedule();
    }, 0);
  }

  /**
   * Makes device pixels lo .. hi of tile k painted: paints what of them is not, keeping the painted part
   * of the tile one run. True when it painted something.
   */
  private paintTile(a: Axis, k: number, lo: number, hi: number): boolean {
    if (hi <= lo) return false;
    let tile = a.tiles.get(k);
    if (tile && tile.lo <= lo && tile.hi >= hi) return false;
    const ph = this.fixed.height;
    if (!tile) {
      let c = this.pool.pop();
      if (!c) c = newCanvas(TILE, ph);
      else if (c.width !== TILE || c.height !== ph) {
        c.width = TILE;
        c.height = ph;
      } else c.getContext('2d')!.clearRect(0, 0, TILE, ph);
      tile = { c, lo, hi: lo };
      a.tiles.set(k, tile);
    }
    const from = Math.min(lo, tile.lo);
    const to = Math.max(hi, tile.hi);
    if (from < tile.lo) this.paintPart(a, k, tile.c, from, tile.lo);
    if (to > tile.hi) this.paintPart(a, k, tile.c, Math.max(from, tile.hi), to);
    tile.lo = from;
    tile.hi = to;
    this.stats.tiles++;
    return true;
  }

  /** Paints device pixels lo .. hi of tile k into c; pixels are painted only once, so they need no clearing. */
  private paintPart(a: Axis, k: number, c: Canvas2D, lo: number, hi: number): void {
    const { L, song, ratio } = a.input;
    const ctx = c.getContext('2d')!;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(lo, 0, hi - lo, c.height);
    ctx.clip();
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawAxis(ctx, { L, song, t0: k * a.tileSpan, width: TILE / ratio, pxPerSec: a.pxPerSec, from: lo / ratio, to: hi / ratio });
    ctx.restore();
  }

  private release(a: Axis): void {
    for (const t of a.tiles.values()) this.pool.push(t.c);
    a.tiles.clear();
    if (this.pool.length > 64) this.pool.length = 64;
  }

  private compose(ctx: CanvasRenderingContext2D, a: Axis, input: StillInput): void {
    const { L, song, view, ratio } = input;
    const pw = this.fixed.width;
    const ph = this.fixed.height;
    if (!song.analysis) return;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    const left = LEFT * ratio;
    const top = Math.ceil(AXIS_TOP * ratio);
    // The fixed part: the left column and the overview strip.
    const lw = Math.ceil(left);
    ctx.drawImage(this.fixed, 0, 0, lw, ph, 0, 0, lw, ph);
    if (pw > lw) ctx.drawImage(this.fixed, lw, 0, pw - lw, top, lw, 0, pw - lw, top);
    // The axis tiles, shifted (and stretched during a zoom) to the window.
    ctx.save();
    ctx.beginPath();
    ctx.rect(left, 0, pw - left, ph);
    ctx.clip();
    const { base, step } = this.grid(a, input);
    const [k0, k1] = this.visibleTiles(a, input);
    ctx.imageSmoothingEnabled = step !== TILE;
    for (let k = k0; k <= k1; k++) {
      const tile = a.tiles.get(k);
      if (tile) ctx.drawImage(tile.c, 0, 0, TILE, ph, base + k * step, 0, step, ph);
    }
    ctx.restore();
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    drawBand(ctx, { L, song, view });
  }
}
