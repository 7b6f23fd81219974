// Timeline drawing speed in headless chromium against the built dist/: a 10-minute song with 32 pads
// and about 20,000 presses at 1600x1000 (and smaller songs and windows, to see that the cost grows with
// the work). Measures:
// - full frames: the still layer painted anew (a new song, size or scale);
// - scroll frames: the window moved by a drag-like step each frame; the still layer's cached tiles are
//   shifted, and the paintings a step needs before it can show are counted (0 inside the painted range);
// - wheel-zoom frames: the cached axis stretched until the wheel rests, then one painting;
// - marker / hover frames: only the markers and the hover line move.
// Prints the machine's load first: the figures are only comparable at a similar load.
// Run: node bench/timeline.mjs [frames]
import { loadavg } from 'node:os';
import { startHarness } from '../tests/page/harness.mjs';
import { timelineFixtures } from '../tests/page/timelineFixtures.mjs';

const frames = Math.max(10, Number(process.argv[2]) || 120);
const LANES = ['accent', 'hit', 'kick', 'snare', 'clap', 'hat', 'bass', 'vocal'];
const cases = [
  { name: 'main', duration: 600, pads: 32, total: 20000, width: 1600, height: 1000, frames },
  { name: 'quarter presses', duration: 600, pads: 32, total: 5000, width: 1600, height: 1000, frames: Math.ceil(frames / 2) },
  { name: 'quarter window', duration: 600, pads: 32, total: 20000, width: 800, height: 500, frames: Math.ceil(frames / 2) },
];

async function measure(h, c) {
  const { fixtures } = timelineFixtures({ duration: c.duration, pads: c.pads, total: c.total, showLanes: LANES });
  const { page, close } = await h.open({ fixtures, width: c.width, height: c.height });
  try {
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song && document.fonts.status === 'loaded');
    await page.evaluate(() => window.__TAMRIX_STORE__.setState({ lowerH: 120 }));
    return await page.evaluate(async (n) => {
      const store = window.__TAMRIX_STORE__;
      const tl = window.__TAMRIX_TIMELINE__;
      const stats = tl.stats;
      const canvas = document.querySelector('.timeline-canvas');
      const next = () => new Promise((r) => requestAnimationFrame(() => r()));
      const idle = async () => {
        for (let i = 0; i < 400 && tl.pending() > 0; i++) await new Promise((r) => setTimeout(r, 5));
      };
      const setStart = (start) => store.setState({ view: { ...store.getState().view, start, follow: false } });
      await next();
      await next();
      // Full frames: every step drops the cache and moves the window somewhere new.
      const full = [];
      for (let i = 0; i < n; i++) {
        tl.repaint();
        setStart((i * 3.7) % 560);
        const before = stats.still;
        await next();
        if (stats.still === before + 1) full.push(stats.lastTotalMs);
      }
      // Scroll frames: drag-like steps of 0.4 % to 4 % of the window, back and forth, with the page idle
      // between gestures as between a user's drags.
      setStart(200);
      await next();
      await idle();
      const scroll = [];
      let stepsPainting = 0;
      let tilesInFrames = 0;
      const aheadBefore = stats.ahead;
      for (let i = 0; i < n; i++) {
        const v = store.getState().view;
        const dir = Math.floor(i / 40) % 2 === 0 ? 1 : -1;
        const step = v.span * (0.004 + (0.036 * ((i * 7) % 10)) / 9);
        const stillBefore = stats.still;
        const tilesBefore = stats.tiles;
        const aheadNow = stats.ahead;
        setStart(v.start + dir * step);
        await next();
        const painted = stats.still - stillBefore;
        if (painted > 0) stepsPainting++;
        tilesInFrames += stats.tiles - tilesBefore - (stats.ahead - aheadNow);
        scroll.push(stats.lastTotalMs);
      }
      const aheadTiles = stats.ahead - aheadBefore;
      // Wheel zoom: a gesture of 6 steps a frame apart; then the wheel rests and the axis is painted once.
      await idle();
      const r = canvas.getBoundingClientRect();
      const zoom = [];
      let zoomPaintsDuring = 0;
      for (let g = 0; g < Math.max(2, Math.floor(n / 30)); g++) {
        const s0 = stats.still;
        for (let i = 0; i < 6; i++) {
          canvas.dispatchEvent(
            new WheelEvent('wheel', {
              clientX: r.left + r.width / 2,
              clientY: r.top + 150,
              deltaY: g % 2 ? -40 : 40,
              bubbles: true,
              cancelable: true,
            }),
          );
          await next();
          zoom.push(stats.lastTotalMs);
        }
        zoomPaintsDuring += stats.still - s0;
        const t0 = performance.now();
        while (stats.still === s0 + zoomPaintsDuring && performance.now() - t0 < 2000) await next();
        await idle();
      }
      // The playhead moving and the pointer hovering: the still layer stays.
      const stillBefore = stats.still;
      const light = [];
      for (let i = 0; i < n; i++) {
        store.setState({ cursor: store.getState().view.start + (i % 30) });
        canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: r.left + 200 + (i % 50) * 10, clientY: r.top + 200, bubbles: true }));
        await next();
        light.push(stats.lastTotalMs);
      }
      const layout = tl.layout();
      const presses = store.getState().song.presses.reduce((a, l) => a + l.length, 0);
      return {
        full,
        scroll,
        stepsPainting,
        tilesInFrames,
        aheadTiles,
        zoom,
        zoomPaintsDuring,
        light,
        stillRedrawnWhileHovering: stats.still - stillBefore,
        lanes: layout.lanes.length,
        presses,
        span: store.getState().view.span,
      };
    }, c.frames);
  } finally {
    await close();
  }
}

const q = (list, p) => {
  const s = [...list].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};
const ms = (v) => (v ?? NaN).toFixed(2) + ' ms';
const line = (list) =>
  `min ${ms(q(list, 0))}, p10 ${ms(q(list, 0.1))}, median ${ms(q(list, 0.5))}, p95 ${ms(q(list, 0.95))}, max ${ms(q(list, 1))} over ${list.length}`;

console.log(
  `load average ${loadavg()
    .map((x) => x.toFixed(2))
    .join(' ')}`,
);
const h = await startHarness();
try {
  const results = [];
  for (const c of cases) {
    const r = await measure(h, c);
    results.push([c, r]);
    console.log(`\n[${c.name}] song ${c.duration} s, ${r.lanes} pad lanes, ${r.presses} presses, ${c.width}x${c.height}`);
    console.log(`full frame (still layer painted): ${line(r.full)}`);
    console.log(
      `scroll frame: ${line(r.scroll)}; steps that painted before showing ${r.stepsPainting} of ${r.scroll.length} (tiles ${r.tilesInFrames}), tiles painted ahead while idle ${r.aheadTiles}`,
    );
    console.log(`wheel-zoom frame: ${line(r.zoom)}; paintings during the gestures ${r.zoomPaintsDuring}`);
    console.log(`marker / hover frame: ${line(r.light)}; still layer painted ${r.stillRedrawnWhileHovering} times`);
  }
  const [main, fewer, small] = results.map(([, r]) => q(r.full, 0.5));
  console.log(
    `\nfull frame against the work: quarter presses ${(fewer / main).toFixed(2)} of main, quarter window ${(small / main).toFixed(2)} of main`,
  );
  console.log(`goal: full frame < 16 ms (with a fifth of margin: < 12.8 ms): main median ${ms(main)}`);
} finally {
  await h.stop();
}
