import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { appInfo, hashOf, snapSong, snapshot, songData, stemsNone } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

describe('pointer shim', () => {
  it('follows a lone mouse press by a made-up pointer press and release, and never doubles a real one', async () => {
    const { page, close } = await h.open({ bridge: false });
    await page.locator('.status-bar').waitFor();
    await page.evaluate(() => {
      window.__seen = [];
      for (const type of ['pointerdown', 'pointerup'])
        document.querySelector('.timeline').addEventListener(type, (e) =>
          window.__seen.push({
            type,
            buttons: e.buttons,
            button: e.button,
            kind: e.pointerType,
            id: e.pointerId,
            x: e.clientX,
            shift: e.shiftKey,
            pressure: e.pressure,
          }),
        );
    });
    // Real input: the browser sends pointer and mouse events itself; nothing is made up.
    const box = await page.locator('.timeline').boundingBox();
    await page.mouse.click(box.x + 50, box.y + 50);
    assert.equal(await page.evaluate(() => window.__tamrixPointerShim.made), 0);
    assert.equal(await page.evaluate(() => window.__seen.filter((e) => e.type === 'pointerdown').length), 1);

    // A mouse press alone (as some webviews report it) gets a pointer press; its release follows.
    await page.evaluate(() => {
      window.__seen = [];
      const el = document.querySelector('.timeline');
      const r = el.getBoundingClientRect();
      const at = { bubbles: true, cancelable: true, clientX: r.left + 30, clientY: r.top + 30, button: 2, shiftKey: true };
      return new Promise((ok) =>
        setTimeout(() => {
          el.dispatchEvent(new MouseEvent('mousedown', at));
          el.dispatchEvent(new MouseEvent('mouseup', { ...at }));
          ok();
        }, 80),
      );
    });
    const seen = await page.evaluate(() => window.__seen);
    assert.equal(await page.evaluate(() => window.__tamrixPointerShim.made), 1);
    assert.deepEqual(
      seen.map((e) => [e.type, e.buttons, e.button, e.kind, e.id, e.shift, e.pressure]),
      [
        ['pointerdown', 2, 2, 'mouse', 1, true, 0.5],
        ['pointerup', 0, 2, 'mouse', 1, true, 0],
      ],
    );
    await close();
  });
});

describe('timing with the page clock', () => {
  const a = hashOf(0x5a);
  const fixtures = {
    get_state: snapshot({ lastSong: a, songs: [snapSong(a)] }),
    app_info: appInfo,
    stems_status: stemsNone,
    set_settings: {},
    get_song: songData(a, { name: 'Clocked' }),
    save_song: { ok: true },
    get_presses: [[], []],
  };

  it('typing edits save once, 180 ms after the last one; an action saves within 100 ms', async () => {
    const { page, close } = await h.open({ fixtures, clock: true });
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song?.doc?.name === 'Clocked');
    await page.clock.pauseAt(new Date('2026-01-01T12:01:00Z'));
    const saves = () => page.evaluate(() => window.__FAKE__.called('save_song').map((c) => c.args.doc.name));
    for (let i = 0; i < 10; i++) {
      await page.evaluate((n) => window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, name: 'typed ' + n })), i);
      await page.clock.runFor(100);
    }
    assert.deepEqual(await saves(), []);
    await page.clock.runFor(79);
    assert.deepEqual(await saves(), []);
    await page.clock.runFor(2);
    await page.waitForFunction(() => window.__FAKE__.called('save_song').length === 1);
    assert.deepEqual(await saves(), ['typed 9']);

    await page.evaluate(() => window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, name: 'act' }), true));
    await page.clock.runFor(100);
    await page.waitForFunction(() => window.__FAKE__.called('save_song').length === 2);
    assert.deepEqual(await saves(), ['typed 9', 'act']);
    await close();
  });

  it('a "clock" event is stamped with the page clock', async () => {
    const { page, close } = await h.open({ fixtures, clock: true });
    await page.waitForFunction(() => window.__FAKE__.listening('clock') === 1);
    await page.clock.pauseAt(new Date('2026-01-01T12:01:00Z'));
    await page.clock.runFor(1500);
    const now = await page.evaluate(() => performance.now());
    await page.evaluate(() => window.__FAKE__.emit('clock', { running: true, pos: 900, fps: 25, folder: 'f1', at: 3 }));
    const clock = await page.evaluate(() => window.__TAMRIX_STORE__.getState().clock);
    assert.deepEqual({ ...clock, recv: Math.round(clock.recv) }, { running: true, pos: 900, fps: 25, folder: 'f1', at: 3, recv: Math.round(now) });
    await close();
  });
});
