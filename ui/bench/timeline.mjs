// Timeline drawing speed in headless chromium against the built dist/: a 10-minute song with 32 pads
// and about 20,000 presses. Measures full frames (the still layer painted again, as when the window
// scrolls or zooms) and frames where only the markers and the hover line move (the still layer kept).
// Run: node bench/timeline.mjs [frames]
import { startHarness } from '../tests/page/harness.mjs';
import { timelineFixtures } from '../tests/page/timelineFixtures.mjs';

const frames = Math.max(10, Number(process.argv[2]) || 120);
const { fixtures } = timelineFixtures({ duration: 600, pads: 32, total: 20000, showLanes: ['accent', 'hit', 'kick', 'snare', 'clap', 'hat', 'bass', 'vocal'] });

const h = await startHarness();
try {
  const { page, close } = await h.open({ fixtures, width: 1600, height: 1000 });
  await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song && document.fonts.status === 'loaded');
  await page.evaluate(() => window.__TAMRIX_STORE__.setState({ lowerH: 120 }));
  const result = await page.evaluate(async (n) => {
    const store = window.__TAMRIX_STORE__;
    const stats = window.__TAMRIX_TIMELINE__.stats;
    const canvas = document.querySelector('.timeline-canvas');
    const next = () => new Promise((r) => requestAnimationFrame(() => r()));
    await next();
    await next();
    const full = [];
    const light = [];
    // Scrolling: every step a new window start, so each frame paints the still layer and the frame.
    for (let i = 0; i < n; i++) {
      const v = store.getState().view;
      store.setState({ view: { ...v, start: (i * 3.7) % 560, follow: false } });
      const before = stats.still;
      await next();
      if (stats.still === before + 1) full.push(stats.lastTotalMs);
    }
    // The playhead moving and the pointer hovering: the still layer stays.
    const stillBefore = stats.still;
    const r = canvas.getBoundingClientRect();
    for (let i = 0; i < n; i++) {
      store.setState({ cursor: store.getState().view.start + (i % 30) });
      canvas.dispatchEvent(new PointerEvent('pointermove', { clientX: r.left + 200 + (i % 50) * 10, clientY: r.top + 200, bubbles: true }));
      await next();
      light.push(stats.lastTotalMs);
    }
    const layout = window.__TAMRIX_TIMELINE__.layout();
    const presses = store.getState().song.presses.reduce((a, l) => a + l.length, 0);
    return { full, light, stillRedrawnWhileHovering: stats.still - stillBefore, lanes: layout.lanes.length, presses, span: store.getState().view.span };
  }, frames);
  const q = (list, p) => {
    const s = [...list].sort((a, b) => a - b);
    return s[Math.min(s.length - 1, Math.floor(p * s.length))];
  };
  const ms = (v) => (v ?? NaN).toFixed(2) + ' ms';
  console.log(`song: 600 s, ${result.lanes} pad lanes, ${result.presses} presses, window ${result.span.toFixed(1)} s, 1600x1000`);
  console.log(`full frame (still layer painted): median ${ms(q(result.full, 0.5))}, p95 ${ms(q(result.full, 0.95))}, max ${ms(q(result.full, 1))} over ${result.full.length}`);
  console.log(`marker / hover frame: median ${ms(q(result.light, 0.5))}, p95 ${ms(q(result.light, 0.95))}, max ${ms(q(result.light, 1))}; still layer painted ${result.stillRedrawnWhileHovering} times`);
  await close();
} finally {
  await h.stop();
}
