// The timeline's left column and the texts drawn on the canvas: the pad heading is not cut at the
// column's edge, a click in the column never moves the red bar before the window, and the drag label's
// snap mark is drawn (no face on hand has its character).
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

const store = (page, fn, arg) => page.evaluate(fn, arg);
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

/** Records every text painted on a 2D canvas: text, x, y, font. */
function recordTexts() {
  window.__texts = [];
  const fill = CanvasRenderingContext2D.prototype.fillText;
  CanvasRenderingContext2D.prototype.fillText = function (text, x, y, ...rest) {
    window.__texts.push({ text: String(text), x, y, font: this.font });
    return fill.call(this, text, x, y, ...rest);
  };
}

async function openSong(opts = {}, { lang = 'en', off = 0, ...size } = {}) {
  const f = timelineFixtures({ lang, ...opts });
  for (let i = 0; i < off; i++) f.data.doc.pads[f.data.doc.pads.length - 1 - i].enabled = false;
  const o = await h.open({ fixtures: f.fixtures, init: [recordTexts], ...size });
  await o.page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song && window.__TAMRIX_TIMELINE__?.layout());
  await o.page.evaluate(() => document.fonts.ready);
  await store(o.page, () => window.__TAMRIX_TIMELINE__.repaint());
  await nextFrames(o.page);
  const box = await o.page.locator('.timeline-canvas').boundingBox();
  const layout = () => o.page.evaluate(() => window.__TAMRIX_TIMELINE__.layout());
  return { ...o, f, box, W: Math.floor(box.width), layout };
}

/** Pixels of the timeline canvas in CSS pixels x0..x1, y0..y1 that pass `test` (r, g, b). */
const countPixels = (page, rect, test) =>
  page.evaluate(
    ([r, src]) => {
      const c = document.querySelector('.timeline-canvas');
      const k = c.width / c.getBoundingClientRect().width;
      const x = Math.round(r.x0 * k);
      const y = Math.round(r.y0 * k);
      const d = c.getContext('2d').getImageData(x, y, Math.max(1, Math.round((r.x1 - r.x0) * k)), Math.max(1, Math.round((r.y1 - r.y0) * k))).data;
      const f = new Function('r', 'g', 'b', 'return ' + src);
      let n = 0;
      for (let i = 0; i < d.length; i += 4) if (f(d[i], d[i + 1], d[i + 2])) n++;
      return n;
    },
    [rect, test],
  );

describe('timeline left column', () => {
  it('the pad heading with the hidden-pad count is drawn whole, past the left column, in both languages', async () => {
    for (const lang of ['en', 'vi']) {
      const { page, errors, close, layout } = await openSong({ pads: 4, total: 40 }, { lang, off: 1 });
      const L = await layout();
      const head = (await store(page, () => window.__texts)).filter((t) => t.text.startsWith('▼')).at(-1);
      assert.ok(head, lang + ': the heading is drawn');
      assert.match(head.text, lang === 'en' ? /· 1 pads off \(hidden\)$/ : /· 1 pad tắt \(ẩn\)$/);
      const width = await page.evaluate(
        ([t, font]) => {
          const c = document.createElement('canvas').getContext('2d');
          c.font = font;
          return c.measureText(t).width;
        },
        [head.text, head.font],
      );
      assert.ok(8 + width > 120, `${lang}: the heading (${width.toFixed(0)} px) is wider than the left column`);
      // The heading's own light text, right of the column and up to its end: missing when cut at 104 px.
      const y = L.padsTop - L.padHead;
      const lit = await countPixels(page, { x0: 110, x1: 8 + width, y0: y + 3, y1: y + L.padHead }, '(r + g + b) / 3 > 110');
      assert.ok(lit > 20, `${lang}: the heading shows past the left column (${lit} lit pixels)`);
      // Scrolling the window leaves the heading where it is.
      await store(page, () => window.__TAMRIX_STORE__.setState({ view: { start: 40, span: 30, follow: false } }));
      await nextFrames(page);
      const moved = await countPixels(page, { x0: 110, x1: 8 + width, y0: y + 3, y1: y + L.padHead }, '(r + g + b) / 3 > 110');
      assert.ok(Math.abs(moved - lit) <= 4, `${lang}: the heading stays put (${lit} then ${moved})`);
      await close();
      assert.deepEqual(errors, []);
    }
  });

  it('a click in the left column beside the ruler, the waveform or the hit lanes leaves the red bar and the selection', async () => {
    const { page, errors, close, box, layout } = await openSong({ pads: 2, total: 40 });
    const L = await layout();
    await store(page, () => window.__TAMRIX_STORE__.setState({ view: { start: 60, span: 30, follow: false }, cursor: 70, sel: [{ pi: 0, t: 1 }] }));
    await nextFrames(page);
    // zone, y of the click
    const cases = [
      ['ruler', 40],
      ['section band', 58],
      ['waveform', L.waveTop + L.waveH / 2],
      ['hit lane', L.lanesTop + 5],
      ['pad heading', L.padsTop - 4],
    ];
    for (const [zone, y] of cases) {
      for (const x of [4, 50, 100]) {
        await page.mouse.click(box.x + x, box.y + y);
        const st = await store(page, () => ({ cursor: window.__TAMRIX_STORE__.getState().cursor, sel: window.__TAMRIX_STORE__.getState().sel }));
        assert.equal(st.cursor, 70, `${zone} at x ${x}: the red bar stays`);
        assert.deepEqual(st.sel, [{ pi: 0, t: 1 }], `${zone} at x ${x}: the selection stays`);
      }
    }
    // Just right of the column the same click moves the red bar into the window.
    await page.mouse.click(box.x + 106, box.y + L.waveTop + L.waveH / 2);
    const cursor = await store(page, () => window.__TAMRIX_STORE__.getState().cursor);
    assert.ok(cursor >= 60 && cursor < 60.2, `the red bar moves to the window's start (${cursor})`);
    await close();
    assert.deepEqual(errors, []);
  });

  it("the drag label's snap mark is drawn as lines beside the label; a free drag has none", async () => {
    const { page, errors, close, box, f, W, layout } = await openSong({ pads: 2, total: 40 });
    const L = await layout();
    const lane = L.lanes[0];
    const press = f.data.presses[0][1];
    const xOf = (t) => 104 + (t / 30) * (W - 104);
    const y = box.y + lane.y + lane.h / 2;
    for (const free of [false, true]) {
      await store(page, () => (window.__texts = []));
      await page.mouse.move(box.x + xOf(press.t), y);
      if (free) await page.keyboard.down('Alt');
      await page.mouse.down();
      await page.mouse.move(box.x + xOf(press.t + 1.02), y, { steps: 4 });
      await nextFrames(page);
      const label = (await store(page, () => window.__texts)).filter((t) => / ms/.test(t.text)).at(-1);
      assert.ok(label, 'the drag label is drawn');
      assert.ok(!label.text.includes('\u2317'), `no character without a face is written: ${JSON.stringify(label.text)}`);
      assert.match(label.text, /^0:\d\d\.\d{3} {2}\+\d+ ms$/);
      const width = await page.evaluate(
        ([t, font]) => {
          const c = document.createElement('canvas').getContext('2d');
          c.font = font;
          return c.measureText(t + ' ').width;
        },
        [label.text, label.font],
      );
      const mark = await countPixels(
        page,
        { x0: label.x + width - 1, x1: label.x + width + 9, y0: label.y - 5, y1: label.y + 5 },
        'r > 200 && g > 200 && b > 200',
      );
      if (free) assert.equal(mark, 0, 'a free drag shows no snap mark');
      else assert.ok(mark >= 12, `the snap mark is drawn (${mark} white pixels)`);
      await page.mouse.up();
      if (free) await page.keyboard.up('Alt');
      await page.waitForFunction((n) => window.__FAKE__.called('save_song').length === n, free ? 2 : 1);
      await store(page, (s) => window.__TAMRIX_STORE__.setState({ song: s, sel: [] }), f.data);
      await nextFrames(page);
    }
    await close();
    assert.deepEqual(errors, []);
  });
});
