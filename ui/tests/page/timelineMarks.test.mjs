// The press marks in the pad lanes, read back from the canvas: each press shows in its own lane and its
// pad's colour at its time, as opaque as its strength says; a manual press is a dot with a white ring; a
// press under a swap has a white mark below it; nothing else is drawn in a lane.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { timelineFixtures, makeAnalysis } from './timelineFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

// Two pads share a colour, so marks gathered by colour must still land in their own lanes.
const PADS = [
  {
    color: '#ff3030',
    presses: [
      { t: 2, s: 1 },
      { t: 4, s: 0 },
      { t: 9.3, s: 0.75 },
    ],
  },
  {
    color: '#30ff60',
    presses: [
      { t: 3, s: 0.5 },
      { t: 5, s: 1, manual: true },
    ],
  },
  {
    color: '#ff3030',
    presses: [
      { t: 6, s: 1 },
      { t: 8, s: 0.2 },
    ],
    swaps: [{ from: 5.5, to: 6.5, targets: [{ kind: 'clip', layer: 1, clip: 2 }] }],
  },
];

function fixtures() {
  const f = timelineFixtures({ duration: 20, pads: PADS.length, total: 30, showLanes: [] });
  const analysis = makeAnalysis({ duration: 20, beats: false });
  analysis.events = [];
  const presses = PADS.map((p) => p.presses.map((q, i) => ({ ti: i, manual: false, ...q })));
  f.data.analysis = analysis;
  f.data.presses = presses;
  f.fixtures.get_presses = presses;
  f.data.doc.pads = f.data.doc.pads.map((d, i) => ({ ...d, color: PADS[i].color, swaps: PADS[i].swaps ?? [] }));
  return f.fixtures;
}

/** What a colour c at opacity a gives over the pixel bg (non-premultiplied RGBA, as the canvas reads). */
function over(c, a, bg) {
  const ba = bg[3] / 255;
  const oa = a + ba * (1 - a);
  return [0, 1, 2].map((i) => (a * c[i] + (1 - a) * ba * bg[i]) / oa);
}

const hex = (s) => [1, 3, 5].map((i) => parseInt(s.slice(i, i + 2), 16));
const near = (a, b, tol) => a.every((v, i) => Math.abs(v - b[i]) <= tol);

describe('timeline press marks', () => {
  it('each press shows in its lane at its time, in its pad colour at its strength; dots, swap marks and nothing else', async () => {
    const { page, errors, close } = await h.open({ fixtures: fixtures(), width: 1480, height: 920 });
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song && window.__TAMRIX_TIMELINE__?.layout()?.lanes.length === 3);
    await page.evaluate(() => window.__TAMRIX_STORE__.setState({ view: { start: 1, span: 10, follow: false } }));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    await page.waitForFunction(() => window.__TAMRIX_TIMELINE__.pending() === 0);
    const { lanes, W, rows } = await page.evaluate(() => {
      const L = window.__TAMRIX_TIMELINE__.layout();
      const c = document.querySelector('.timeline-canvas');
      const ctx = c.getContext('2d');
      // Per lane: its centre row and the row of the swap marks.
      const rows = L.lanes.map((l) => {
        const cy = Math.round(l.y + l.h / 2 - 1);
        const sy = Math.round(l.y + l.h - 3.5);
        return { cy: Array.from(ctx.getImageData(0, cy, c.width, 1).data), sw: Array.from(ctx.getImageData(0, sy, c.width, 1).data) };
      });
      return { lanes: L.lanes.map((l) => ({ pi: l.pi, y: l.y, h: l.h })), W: L.W, rows };
    });
    const px = (row, x) => row.slice(4 * x, 4 * x + 4);
    const xOf = (t) => 104 + ((t - 1) / 10) * (W - 104);
    for (const lane of lanes) {
      const pad = PADS[lane.pi];
      const { cy, sw } = rows[lane.pi];
      // The lane's own background, far from every press of every lane.
      const bg = px(cy, Math.round(xOf(1.5)));
      const bgSwap = px(sw, Math.round(xOf(1.5)));
      const own = pad.presses.map((p) => xOf(p.t));
      for (const p of pad.presses) {
        const x = Math.round(xOf(p.t));
        const a = 0.55 + 0.45 * p.s;
        const got = px(cy, x);
        const want = over(hex(pad.color), a, bg);
        assert.ok(near(got.slice(0, 3), want, 10), `pad ${lane.pi + 1} at ${p.t} s: centre ${got} against ${want.map(Math.round)}`);
        if (p.manual) {
          // The ring: a white pixel 4 to 5 px from the centre.
          const ring = [4, 5].map((d) => px(cy, x + d)).some((q) => Math.min(q[0], q[1], q[2]) > 200);
          assert.ok(ring, `pad ${lane.pi + 1} at ${p.t} s: the manual press has its white ring`);
        }
        const covered = (pad.swaps ?? []).some((s) => s.from <= p.t && p.t < s.to);
        const mark = px(sw, x);
        if (covered) assert.ok(Math.min(mark[0], mark[1], mark[2]) > 200, `pad ${lane.pi + 1} at ${p.t} s: a white swap mark ${mark}`);
        else assert.ok(near(mark, bgSwap, 6), `pad ${lane.pi + 1} at ${p.t} s: no swap mark (${mark} against ${bgSwap})`);
      }
      // Away from the lane's own presses the centre row is its background: no mark of another lane.
      for (let x = 106; x < W - 2; x++) {
        if (own.some((o) => Math.abs(o - x) <= 7)) continue;
        const got = px(cy, x);
        assert.ok(near(got, bg, 6), `pad ${lane.pi + 1}: a mark at x ${x} (${got} against ${bg}) with no press of its own`);
      }
    }
    assert.deepEqual(errors, []);
    await close();
  });
});
