// The timeline's cached still layer: what a scroll, a wheel zoom or an edit shows from the cache must be
// what a fresh painting of the same window shows.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { timelineFixtures } from './timelineFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const run = (page, fn, arg) => page.evaluate(fn, arg);
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const stats = (page) => run(page, () => ({ ...window.__TAMRIX_TIMELINE__.stats }));
// The painting ahead runs in small steps between frames; on a loaded machine that takes a while.
const settled = (page) => page.waitForFunction(() => window.__TAMRIX_TIMELINE__.pending() === 0, undefined, { timeout: 30000 });
const setView = (page, v) => run(page, (x) => window.__TAMRIX_STORE__.setState({ view: x }), v);

/** Keeps the canvas's pixels in the page. */
const keepShot = (page) =>
  run(page, () => {
    const c = document.querySelector('.timeline-canvas');
    window.__shot = c.getContext('2d').getImageData(0, 0, c.width, c.height);
  });

/** Pixels of the canvas that differ from the kept ones by more than `tol` in some channel. */
const differing = (page, tol = 8) =>
  run(
    page,
    (t) => {
      const c = document.querySelector('.timeline-canvas');
      const now = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      const was = window.__shot.data;
      if (was.length !== now.length) return { n: -1, total: now.length / 4 };
      let n = 0;
      for (let i = 0; i < now.length; i += 4) {
        if (
          Math.abs(now[i] - was[i]) > t ||
          Math.abs(now[i + 1] - was[i + 1]) > t ||
          Math.abs(now[i + 2] - was[i + 2]) > t ||
          Math.abs(now[i + 3] - was[i + 3]) > t
        )
          n++;
      }
      return { n, total: now.length / 4 };
    },
    tol,
  );

/** The kept frame against a fresh painting of the same window: at most 0.1 % of the pixels may differ. */
async function assertSameAsFresh(page, what) {
  await keepShot(page);
  const before = (await stats(page)).still;
  await run(page, () => window.__TAMRIX_TIMELINE__.repaint());
  await nextFrames(page);
  assert.equal((await stats(page)).still, before + 1, 'the fresh frame was painted anew');
  const d = await differing(page);
  assert.ok(d.n >= 0 && d.n <= d.total * 0.001, `${what}: ${d.n} of ${d.total} pixels differ from a fresh painting`);
}

/**
 * Checks that every downbeat of the window has its line (the brightest marks of the ruler's lowest rows)
 * within a pixel of where its time lies, so that the cached axis is shifted to the right place.
 */
async function assertDownbeatsInPlace(page, beats, what) {
  const { row, W, view } = await run(page, () => {
    const c = document.querySelector('.timeline-canvas');
    const d = c.getContext('2d').getImageData(0, 47, c.width, 1).data;
    const row = [];
    for (let x = 0; x < c.width; x++) row.push(d[4 * x]);
    return { row, W: c.width, view: window.__TAMRIX_STORE__.getState().view };
  });
  const base = [...row.slice(104)].sort((a, b) => a - b)[Math.floor((row.length - 104) / 2)];
  const lit = (x) => [x - 1, x, x + 1].some((i) => row[i] > base + 70);
  let seen = 0;
  for (const b of beats) {
    if (b.n !== 1) continue;
    const x = 104 + ((b.t - view.start) / view.span) * (W - 104);
    if (x < 106 || x > W - 2) continue;
    assert.ok(lit(Math.round(x)), `${what}: the downbeat at ${b.t} s has no line near x ${x.toFixed(2)}`);
    seen++;
  }
  assert.ok(seen >= 5, `${what}: ${seen} downbeats checked`);
  // And nothing as bright between the downbeats.
  const expected = beats.filter((b) => b.n === 1).map((b) => 104 + ((b.t - view.start) / view.span) * (W - 104));
  for (let x = 106; x < W - 2; x++) {
    if (row[x] > base + 70)
      assert.ok(
        expected.some((e) => Math.abs(e - x) <= 1.5),
        `${what}: a bright column at x ${x} without a downbeat`,
      );
  }
}

async function openSong(opts = {}, size = { width: 1480, height: 920 }) {
  const f = timelineFixtures(opts);
  const o = await h.open({ fixtures: f.fixtures, ...size });
  // The faces are in: a face arriving later paints the cached parts again, which would count here.
  await o.page.waitForFunction(
    () => window.__TAMRIX_STORE__.getState().song && window.__TAMRIX_TIMELINE__?.layout() && document.fonts.status === 'loaded',
  );
  await nextFrames(o.page);
  await settled(o.page);
  return { ...o, f };
}

describe('timeline still layer', () => {
  it('a scroll inside the painted range shows what a fresh painting shows, without painting', async () => {
    const { page, errors, close, f } = await openSong({ pads: 8, total: 3000 });
    // Starts chosen to land between pixels, across tile joints, near the song start and a section edge.
    const steps = [
      { from: 10, to: 13.37 },
      { from: 13.37, to: 0.05 },
      { from: 40, to: 27.777 },
      { from: 50, to: 77.1 },
    ];
    for (const { from, to } of steps) {
      await setView(page, { start: from, span: 30, follow: false });
      await nextFrames(page);
      await settled(page);
      await keepShot(page);
      const s0 = await stats(page);
      await setView(page, { start: to, span: 30, follow: false });
      await nextFrames(page);
      const s1 = await stats(page);
      assert.equal(s1.still, s0.still, `scroll ${from} -> ${to} painted nothing`);
      assert.ok((await differing(page)).n > 0, `scroll ${from} -> ${to} changed the picture`);
      await assertDownbeatsInPlace(page, f.analysis.beats, `scroll ${from} -> ${to}`);
      await assertSameAsFresh(page, `scroll ${from} -> ${to}`);
    }
    assert.deepEqual(errors, []);
    await close();
  });

  it('a scroll before the idle painting ends paints the rest of the tiles it shows, joined without a seam', async () => {
    const { page, errors, close, f } = await openSong({ pads: 8, total: 3000 });
    await setView(page, { start: 40, span: 30, follow: false });
    await nextFrames(page);
    await settled(page);
    // Timers are held, so that the painting ahead cannot run: a fresh frame leaves its tiles painted only
    // where the window shows them.
    const held = await run(page, async () => {
      window.__held = [];
      window.__setTimeout = window.setTimeout;
      window.setTimeout = (fn) => {
        window.__held.push(fn);
        return 0;
      };
      const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      window.__TAMRIX_TIMELINE__.repaint();
      window.__TAMRIX_STORE__.setState({ view: { start: 41.23, span: 30, follow: false } });
      await frame();
      return window.__TAMRIX_TIMELINE__.pending();
    });
    assert.ok(held > 0, 'tiles left to paint ahead');
    for (const start of [49.61, 36.07]) {
      const s0 = await stats(page);
      await setView(page, { start, span: 30, follow: false });
      await nextFrames(page);
      assert.equal((await stats(page)).still, s0.still + 1, `the scroll to ${start} painted what it showed`);
      await assertDownbeatsInPlace(page, f.analysis.beats, `early scroll to ${start}`);
      await assertSameAsFresh(page, `early scroll to ${start}`);
    }
    await run(page, () => {
      window.setTimeout = window.__setTimeout;
      for (const fn of window.__held) setTimeout(fn, 0);
    });
    await settled(page);
    await setView(page, { start: 44.44, span: 30, follow: false });
    await nextFrames(page);
    await assertSameAsFresh(page, 'a scroll over tiles painted in parts');
    assert.deepEqual(errors, []);
    await close();
  });

  it('a wheel zoom stretches the cached axis, then paints once when the wheel rests', async () => {
    const { page, close } = await openSong({ pads: 4 });
    const box = await page.locator('.timeline-canvas').boundingBox();
    await setView(page, { start: 30, span: 30, follow: false });
    await nextFrames(page);
    await settled(page);
    const s0 = await stats(page);
    // Three wheel steps a frame apart, then the wheel rests.
    const during = await run(
      page,
      async ({ x, y }) => {
        const canvas = document.querySelector('.timeline-canvas');
        let gap = 0;
        let last = performance.now();
        for (let i = 0; i < 3; i++) {
          canvas.dispatchEvent(new WheelEvent('wheel', { clientX: x, clientY: y, deltaY: 60, bubbles: true, cancelable: true }));
          await new Promise((r) => requestAnimationFrame(r));
          gap = Math.max(gap, performance.now() - last);
          last = performance.now();
        }
        await new Promise((r) => requestAnimationFrame(r));
        return { ...window.__TAMRIX_TIMELINE__.stats, gap };
      },
      { x: box.x + 700, y: box.y + 150 },
    );
    // Steps further apart than the wheel's rest time are separate gestures, each painted once: only a
    // machine that is not far behind its frames sees the three steps as one gesture.
    const oneGesture = during.gap < 120;
    if (oneGesture) assert.equal(during.still, s0.still, 'zoom steps inside the cached range stretch it without painting');
    assert.ok(during.composed >= s0.composed + 3);
    await page.waitForFunction((n) => window.__TAMRIX_TIMELINE__.stats.still === n + 1, during.still, { timeout: 3000 });
    await page.waitForTimeout(300);
    assert.equal((await stats(page)).still, during.still + 1, 'one painting once the wheel rests');
    const span = await run(page, () => window.__TAMRIX_STORE__.getState().view.span);
    assert.ok(span > 30);
    await assertSameAsFresh(page, 'after the zoom');
    await close();
  });

  it('a web font that arrives after the painting paints the cached parts again', async () => {
    const { page, close } = await openSong({ pads: 2, total: 200 });
    const s0 = await stats(page);
    const font = await page.evaluate(() => [...document.querySelectorAll('link[rel=preload][as=font]')].map((l) => l.href)[0]);
    await run(
      page,
      async (url) => {
        const face = new FontFace('Tamrix test face', `url(${url})`);
        document.fonts.add(face);
        await face.load();
      },
      font,
    );
    await page.waitForFunction((n) => window.__TAMRIX_TIMELINE__.stats.still > n, s0.still, { timeout: 10000 });
    await close();
  });

  it('an edit of the song and a change of the selected pad show at once in a scrolled window', async () => {
    const { page, close } = await openSong({ pads: 3, total: 300 });
    await setView(page, { start: 20, span: 30, follow: false });
    await nextFrames(page);
    await settled(page);
    await setView(page, { start: 24.5, span: 30, follow: false });
    await nextFrames(page);
    // A new song record with every press of the first pad moved by 0.4 s.
    await run(page, () => {
      const st = window.__TAMRIX_STORE__.getState();
      const presses = st.song.presses.map((l, i) => (i === 0 ? l.map((p) => ({ ...p, t: p.t + 0.4 })) : l));
      window.__TAMRIX_STORE__.setState({ song: { ...st.song, presses } });
    });
    await nextFrames(page);
    await assertSameAsFresh(page, 'after the edit');
    await run(page, () => window.__TAMRIX_STORE__.setState({ pad: 2 }));
    await nextFrames(page);
    await assertSameAsFresh(page, 'after a new pad was selected');
    await close();
  });
});
