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
const view = (page) => store(page, () => window.__TAMRIX_STORE__.getState().view);
const nextFrames = (page) => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const translateOf = (page, sel) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    if (!el || el.style.display === 'none') return null;
    return Number(/translateX\(([-\d.]+)px\)/.exec(el.style.transform)?.[1]);
  }, sel);

async function openSong(opts = {}, size = {}) {
  const f = timelineFixtures(opts);
  const o = await h.open({ fixtures: f.fixtures, ...size });
  await o.page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song && window.__TAMRIX_TIMELINE__?.layout());
  await nextFrames(o.page);
  const box = await o.page.locator('.timeline-canvas').boundingBox();
  const W = Math.floor(box.width);
  // The x of a song time in the first 30 s window.
  const xOf = (t) => 104 + (t / 30) * (W - 104);
  const layout = () => o.page.evaluate(() => window.__TAMRIX_TIMELINE__.layout());
  return { ...o, f, box, W, xOf, layout };
}

describe('timeline', () => {
  it('draws its canvas in the same frame that first shows the open song', async () => {
    // Once the song's name is in the document, the next painted frame must already hold a timeline
    // drawing: the page and its canvas come up together, not the canvas a frame or two later.
    const seen = () => {
      window.__framesAtFirstPaint = null;
      new MutationObserver((_, observer) => {
        if (!document.querySelector('.song-name')) return;
        observer.disconnect();
        requestAnimationFrame(() => setTimeout(() => (window.__framesAtFirstPaint = window.__TAMRIX_TIMELINE__?.stats.frames ?? 0), 0));
      }).observe(document, { subtree: true, childList: true, characterData: true });
    };
    const { page, errors, close } = await h.open({ fixtures: timelineFixtures().fixtures, init: [seen] });
    await page.waitForFunction(() => window.__framesAtFirstPaint !== null);
    assert.ok((await page.evaluate(() => window.__framesAtFirstPaint)) >= 1);
    assert.deepEqual(errors, []);
    await close();
  });

  it('places the recorder playhead at the placement time and the red bar at the previewed time', async () => {
    const placed = [{ here: true, start: 900, dur: 300, offset: 10 }];
    const { page, errors, close, box } = await openSong({ placed });
    await store(page, () =>
      window.__TAMRIX_STORE__.setState({ clock: { running: false, pos: 1000, fps: 29.97, folder: null, at: 0, recv: performance.now() } }),
    );
    await nextFrames(page);
    const W = Math.floor(box.width);
    const half = (x) => Math.round(x * 2) / 2;
    const t = 10 + 100 / 30;
    const v = await view(page);
    assert.equal(await translateOf(page, '.playhead.tc:not(.ov)'), half(104 + ((t - v.start) / v.span) * (W - 104)));
    assert.equal(await translateOf(page, '.playhead.tc.ov'), half(104 + (t / 180) * (W - 104 - 8)));
    // The red bar follows the heard time while the preview plays, else the cursor.
    await store(page, () => window.__TAMRIX_STORE__.setState({ cursor: 4 }));
    await nextFrames(page);
    assert.equal(await translateOf(page, '.playhead:not(.tc):not(.ov)'), half(104 + (4 / v.span) * (W - 104) - 1));
    await store(page, () => {
      window.__undoHooks = window.__TAMRIX_TIMELINE__.install({ previewTime: () => 7.25 });
      window.__TAMRIX_STORE__.setState({ preview: { playing: true, t: 0, loading: false } });
    });
    await nextFrames(page);
    // While the preview moves it, the red bar steps by whole device pixels (one CSS pixel here).
    assert.equal(await translateOf(page, '.playhead:not(.tc):not(.ov)'), Math.round(104 + (7.25 / v.span) * (W - 104) - 1));
    // Outside the window (follow off) the main marker hides while its overview twin stays.
    await store(page, () => {
      window.__TAMRIX_STORE__.setState({ view: { ...window.__TAMRIX_STORE__.getState().view, follow: false } });
      window.__TAMRIX_TIMELINE__.install({ previewTime: () => 100 });
    });
    await nextFrames(page);
    assert.equal(await translateOf(page, '.playhead:not(.tc):not(.ov)'), null);
    assert.equal(await translateOf(page, '.playhead.ov:not(.tc)'), Math.round(104 + (100 / 180) * (W - 104 - 8) - 1));
    // Stopped, the bar is back at the cursor on the half-pixel grid.
    await store(page, () => {
      window.__TAMRIX_STORE__.setState({
        preview: { playing: false, t: 0, loading: false },
        view: { ...window.__TAMRIX_STORE__.getState().view, follow: true },
      });
    });
    await nextFrames(page);
    assert.equal(await translateOf(page, '.playhead:not(.tc):not(.ov)'), half(104 + ((4 - v.start) / v.span) * (W - 104) - 1));
    assert.equal(await translateOf(page, '.playhead.ov:not(.tc)'), half(104 + (4 / 180) * (W - 104 - 8) - 1));
    await close();
    assert.deepEqual(errors, []);
  });

  it('follows the heard time: past 90 % of the window it jumps so the bar shows at 10 %', async () => {
    const { page, close } = await openSong();
    await store(page, () => {
      window.__TAMRIX_STORE__.setState({ view: { start: 0, span: 20, follow: true } });
      window.__TAMRIX_TIMELINE__.install({ previewTime: () => 18.5 });
      window.__TAMRIX_STORE__.setState({ preview: { playing: true, t: 0, loading: false } });
    });
    await nextFrames(page);
    assert.deepEqual(await view(page), { start: 16.5, span: 20, follow: true });
    await store(page, () => window.__TAMRIX_TIMELINE__.install({ previewTime: () => 179 }));
    await nextFrames(page);
    assert.equal((await view(page)).start, 160, 'the window stops at the end of the song');
    await close();
  });

  it('zooms with the wheel around the pointer between 1.5 s and the song, and pans inside the song', async () => {
    const { page, close, box } = await openSong();
    const x = box.x + 104 + (box.width - 104) / 2;
    const y = box.y + 100;
    await page.mouse.move(x, y);
    await store(page, () => window.__TAMRIX_STORE__.setState({ view: { start: 30, span: 30, follow: true } }));
    await page.mouse.wheel(0, -100);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().view.span < 30);
    let v = await view(page);
    assert.ok(Math.abs(v.span - 30 * Math.exp(-0.22)) < 1e-9);
    assert.ok(Math.abs(v.start + v.span / 2 - 45) < 0.05, 'the time under the pointer stays put');
    for (let i = 0; i < 8; i++) await page.mouse.wheel(0, -600);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().view.span === 1.5);
    for (let i = 0; i < 8; i++) await page.mouse.wheel(0, 900);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().view.span === 180);
    assert.equal((await view(page)).start, 0);
    await store(page, () => window.__TAMRIX_STORE__.setState({ view: { start: 100, span: 30, follow: true } }));
    await page.mouse.wheel(300, 0);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().view.start !== 100);
    assert.deepEqual(await view(page), { start: 115, span: 30, follow: false });
    for (let i = 0; i < 6; i++) await page.mouse.wheel(3000, 0);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().view.start === 150);
    await close();
  });

  it('keeps the still layer for the pointer, the markers and a scroll near the window; paints it for a new span or a far jump', async () => {
    const { page, close, box } = await openSong();
    const stats = () => store(page, () => ({ ...window.__TAMRIX_TIMELINE__.stats }));
    const setView = (v) => store(page, (x) => window.__TAMRIX_STORE__.setState({ view: x }), v);
    await page.waitForFunction(() => window.__TAMRIX_TIMELINE__.pending() === 0);
    const s0 = await stats();
    for (let i = 0; i < 5; i++) {
      await page.mouse.move(box.x + 300 + i * 20, box.y + 120);
      await store(page, (c) => window.__TAMRIX_STORE__.setState({ cursor: c }), i);
      await nextFrames(page);
    }
    // Scrolls inside the painted range (one window either side) shift the cached axis.
    for (const start of [5, 17.3, 41.9, 0.6]) {
      await setView({ start, span: 30, follow: false });
      await nextFrames(page);
    }
    let s = await stats();
    assert.equal(s.still, s0.still);
    assert.equal(s.tiles - s.ahead, s0.tiles - s0.ahead, 'no tile painted inside a frame');
    assert.ok(s.composed >= s0.composed + 4, 'every new window is put together again');
    // A new span paints the axis again; so does a jump far from the painted range.
    await setView({ start: 0.6, span: 20, follow: false });
    await nextFrames(page);
    s = await stats();
    assert.equal(s.still, s0.still + 1);
    await page.waitForFunction(() => window.__TAMRIX_TIMELINE__.pending() === 0);
    await setView({ start: 140, span: 20, follow: false });
    await nextFrames(page);
    assert.equal((await stats()).still, s0.still + 2);
    await close();
  });

  it('a lane resize is stored per song between 10 and 160 px; a double click on the handle goes back to 20', async () => {
    const { page, close, box, f } = await openSong({ pads: 3 }, { height: 1000 });
    const lane = await store(page, () => window.__TAMRIX_TIMELINE__.layout().lanes[0]);
    const y = box.y + lane.y + lane.h - 1;
    await page.mouse.move(box.x + 50, y);
    await page.mouse.down();
    await page.mouse.move(box.x + 50, y + 25, { steps: 3 });
    await page.mouse.up();
    const key = 'tamrix.laneH.' + f.hash;
    assert.deepEqual(JSON.parse(await store(page, (k) => localStorage.getItem(k), key)), { p1: 45 });
    await nextFrames(page);
    const grown = await store(page, () => window.__TAMRIX_TIMELINE__.layout().lanes[0]);
    const y2 = box.y + grown.y + grown.h - 1;
    await page.mouse.move(box.x + 50, y2);
    await page.mouse.down();
    await page.mouse.move(box.x + 50, y2 + 400, { steps: 3 });
    await page.mouse.up();
    assert.deepEqual(JSON.parse(await store(page, (k) => localStorage.getItem(k), key)), { p1: 160 });
    // A stored height comes back after a reload.
    await page.reload();
    await page.waitForFunction(() => window.__TAMRIX_TIMELINE__?.layout()?.lanes[0]?.want === 160);
    await nextFrames(page);
    const tall = await store(page, () => window.__TAMRIX_TIMELINE__.layout().lanes[0]);
    await page.mouse.dblclick(box.x + 50, box.y + tall.y + tall.h - 1);
    assert.deepEqual(JSON.parse(await store(page, (k) => localStorage.getItem(k), key)), {});
    await close();
  });

  it('a click on an empty spot of a lane moves the red bar and clears the selection; a click on a press selects it', async () => {
    const { page, close, box, f, W, xOf, layout } = await openSong({ pads: 2, total: 40 });
    const L = await layout();
    const lane = L.lanes[1];
    const press = f.data.presses[1][2];
    await page.mouse.click(box.x + xOf(press.t), box.y + lane.y + lane.h / 2);
    let st = await store(page, () => ({ sel: window.__TAMRIX_STORE__.getState().sel, pad: window.__TAMRIX_STORE__.getState().pad }));
    assert.deepEqual(st, { sel: [{ pi: 1, t: press.t }], pad: 1 });
    const empty = (press.t + f.data.presses[1][3].t) / 2;
    await page.mouse.click(box.x + xOf(empty), box.y + lane.y + lane.h / 2);
    st = await store(page, () => ({ sel: window.__TAMRIX_STORE__.getState().sel, cursor: window.__TAMRIX_STORE__.getState().cursor }));
    assert.deepEqual(st.sel, []);
    assert.ok(Math.abs(st.cursor - empty) < 30 / (W - 104));
    assert.equal(await store(page, () => window.__FAKE__.called('save_song').length), 0, 'a click never edits');
    await close();
  });

  it('dragging an analysed press moves it: its old time goes to removed and the snapped new time to added', async () => {
    const { page, close, box, f, xOf, layout } = await openSong({ pads: 2, total: 40 });
    const L = await layout();
    const lane = L.lanes[0];
    const press = f.data.presses[0][1];
    assert.equal(press.manual, false);
    const y = box.y + lane.y + lane.h / 2;
    await page.mouse.move(box.x + xOf(press.t), y);
    await page.mouse.down();
    await page.mouse.move(box.x + xOf(press.t + 1.02), y, { steps: 4 });
    await page.mouse.up();
    await page.waitForFunction(() => window.__FAKE__.called('save_song').length === 1);
    const sent = (await store(page, () => window.__FAKE__.called('save_song')))[0].args.doc.pads[0].rule;
    // Beats every 0.5 s from 0.1 s: the new place snaps to the nearest eighth of a second on that grid.
    const snapped = Math.round((Math.round((press.t + 1.02 - 0.1) / 0.125) * 0.125 + 0.1) * 1e4) / 1e4;
    assert.deepEqual(sent.removed, [Math.round(press.t * 1000) / 1000]);
    assert.deepEqual(sent.added, [snapped]);
    assert.deepEqual(await store(page, () => window.__TAMRIX_STORE__.getState().sel), [{ pi: 0, t: snapped }]);
    await close();
  });

  it('a box drawn over two lanes selects their presses in its time range; the right click goes to the retarget hook', async () => {
    const { page, close, box, f, xOf, layout } = await openSong({ pads: 3, total: 300 });
    const L = await layout();
    const [a, b] = [L.lanes[0], L.lanes[1]];
    await page.mouse.move(box.x + xOf(2), box.y + a.y + 2);
    await page.keyboard.down('Shift');
    await page.mouse.down();
    await page.mouse.move(box.x + xOf(14), box.y + b.y + b.h - 3, { steps: 4 });
    await page.mouse.up();
    await page.keyboard.up('Shift');
    const sel = await store(page, () => window.__TAMRIX_STORE__.getState().sel);
    const t0 = 2 - 1e-9;
    const want = [0, 1].flatMap((pi) => f.data.presses[pi].filter((p) => p.t >= t0 && p.t <= 14.0001).map((p) => ({ pi, t: p.t })));
    assert.ok(want.length > 4);
    assert.deepEqual(
      sel.sort((x, y) => x.pi - y.pi || x.t - y.t),
      want,
    );
    await store(page, () => {
      window.__retarget = [];
      window.__TAMRIX_TIMELINE__.install({ retargetAt: (_s, pi, t) => window.__retarget.push({ pi, t }) });
    });
    await page.mouse.click(box.x + xOf(6), box.y + L.lanes[2].y + 5, { button: 'right' });
    await page.mouse.click(box.x + 50, box.y + L.lanes[2].y + 5, { button: 'right' });
    const got = await store(page, () => window.__retarget);
    assert.equal(got.length, 1, 'the left column does not retarget');
    assert.equal(got[0].pi, 2);
    assert.ok(Math.abs(got[0].t - 6) < 0.05);
    await close();
  });
});
