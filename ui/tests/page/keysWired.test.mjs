import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { appInfo, hashOf, snapSong, snapshot, songData, stemsNone } from './fixtures.mjs';
import { timelineFixtures } from './timelineFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const state = (page, pick) => page.evaluate((f) => new Function('s', 'return ' + f)(window.__TAMRIX_STORE__.getState()), pick);
const setState = (page, part) => page.evaluate((p) => window.__TAMRIX_STORE__.setState(p), part);
const selOf = (page) => state(page, 's.sel.map((x) => [x.pi, Math.round(x.t * 1e4) / 1e4])');

/** Waits for the newest saved document whose pad `pi` rule satisfies `test` (a function body over `r`). */
async function savedRule(page, pi, test) {
  await page.waitForFunction(
    ([i, body]) => {
      const all = window.__FAKE__.called('save_song');
      const r = all.length ? all[all.length - 1].args.doc.pads[i].rule : null;
      return r && new Function('r', 'return ' + body)(r);
    },
    [pi, test],
    { timeout: 5000 },
  );
  const all = await page.evaluate(() => window.__FAKE__.called('save_song'));
  return all[all.length - 1].args.doc.pads[pi].rule;
}

// Pads 1 and 2 press every 4 s from 0.1 s and 2.1 s; beats every 0.5 s from 0.1 s; the song lasts 40 s.
async function openSong() {
  const f = timelineFixtures({ pads: 2, total: 20, duration: 40 });
  const o = await h.open({ fixtures: f.fixtures });
  await o.page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song?.analysis);
  return o;
}

const savesOf = (page) => page.evaluate(() => window.__FAKE__.called('save_song').length);
// Empties both correction lists of every pad (one more save), so each case starts from the analysed presses.
const resetRules = (page) =>
  page.evaluate(() =>
    window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, pads: d.pads.map((p) => ({ ...p, rule: { ...p.rule, added: [], removed: [] } })) }), true),
  );

describe('keys wired to the edits', () => {
  it('B adds on the grid at the red bar, Tab walks the presses and moves the bar, Delete removes, Cmd+A selects', async () => {
    const { page, errors, close } = await openSong();
    // Without a selection, Delete is left alone and nothing is edited.
    await page.keyboard.press('Delete');
    assert.equal(await savesOf(page), 0);
    await setState(page, { cursor: 1.0, pad: 0 });
    await page.keyboard.press('b');
    // 1.0 s snaps to the nearest sixteenth, 0.975 s (beats at 0.6 and 1.1).
    assert.deepEqual((await savedRule(page, 0, 'r.added.length === 1')).added, [0.975]);
    assert.deepEqual(await selOf(page), [[0, 0.975]]);
    await page.keyboard.press('Tab');
    assert.deepEqual(await selOf(page), [[0, 4.1]]);
    assert.equal(await state(page, 's.cursor'), 4.1);
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Tab');
    assert.deepEqual(await selOf(page), [[0, 4.1]]);
    await page.keyboard.press('Delete');
    assert.deepEqual((await savedRule(page, 0, 'r.removed.length === 1')).removed, [4.1]);
    assert.deepEqual(await selOf(page), []);
    // Alt+Enter adds exactly at the red bar, on the second pad.
    await setState(page, { cursor: 1.0123, pad: 1 });
    await page.keyboard.press('Alt+Enter');
    assert.deepEqual((await savedRule(page, 1, 'r.added.length === 1')).added, [1.0123]);
    await page.keyboard.press('Control+a');
    assert.deepEqual(await state(page, '[s.sel.length, s.sel.every((x) => x.pi === 1)]'), [10, true]);
    await page.keyboard.press('Control+Shift+A');
    assert.equal(await state(page, 's.sel.length'), 20);
    await page.keyboard.press('Escape');
    assert.equal(await state(page, 's.sel.length'), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  it('cut, duplicate, nudge, copy and paste keys edit the rule and leave the right selection', async () => {
    const { page, errors, close } = await openSong();
    // An empty clipboard pastes nothing; copying with no selection edits nothing either.
    await setState(page, { cursor: 20 });
    await page.keyboard.press('Control+v');
    await page.keyboard.press('Control+c');
    assert.equal(await savesOf(page), 0);
    const cases = [
      // key, selection, red bar, pad to look at, its rule lists afterwards, the selection afterwards
      { key: 'Control+x', sel: [{ pi: 1, t: 6.1 }], pi: 1, added: [], removed: [6.1], after: [] },
      { key: 'Control+d', sel: [{ pi: 1, t: 6.1 }], pi: 1, added: [6.6], removed: [], after: [[1, 6.6]] },
      { key: 'Alt+ArrowRight', sel: [{ pi: 0, t: 4.1 }], pi: 0, added: [4.225], removed: [4.1], after: [[0, 4.225]] },
      { key: 'Alt+Shift+ArrowLeft', sel: [{ pi: 0, t: 4.1 }], pi: 0, added: [3.6], removed: [4.1], after: [[0, 3.6]] },
    ];
    for (const c of cases) {
      await resetRules(page);
      await savedRule(page, c.pi, 'r.added.length + r.removed.length === 0');
      await setState(page, { sel: c.sel });
      await page.keyboard.press(c.key);
      const rule = await savedRule(page, c.pi, `r.added.length === ${c.added.length} && r.removed.length === ${c.removed.length}`);
      assert.deepEqual([rule.added, rule.removed], [c.added, c.removed], c.key);
      assert.deepEqual(await selOf(page), c.after, c.key);
    }
    await resetRules(page);
    await setState(page, {
      sel: [
        { pi: 0, t: 4.1 },
        { pi: 1, t: 6.1 },
      ],
      cursor: 20,
    });
    await page.keyboard.press('Control+c');
    await page.keyboard.press('Control+v');
    assert.deepEqual((await savedRule(page, 1, 'r.added.length === 1')).added, [22]);
    const all = await page.evaluate(() => window.__FAKE__.called('save_song'));
    assert.deepEqual(all[all.length - 1].args.doc.pads[0].rule.added, [20]);
    assert.deepEqual(await selOf(page), [
      [0, 20],
      [1, 22],
    ]);
    assert.deepEqual(errors, []);
    await close();
  });

  it('B and Ctrl+Z show at once, before the engine has answered the save; its lists then replace them', async () => {
    const f = timelineFixtures({ pads: 2, total: 20, duration: 40 });
    const o = await h.open({ fixtures: { ...f.fixtures, save_song: { $hold: true } } });
    const { page, errors, close } = o;
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song?.analysis);
    const times = (pi) => state(page, `s.song.presses[${pi}].map((p) => p.t)`);
    const before = await times(0);
    await setState(page, { cursor: 1.0, pad: 0 });
    await page.keyboard.press('b');
    // In the store at once (the save is still held), in time order, as a hand press.
    assert.deepEqual(
      await times(0),
      [...before, 0.975].sort((a, b) => a - b),
    );
    assert.deepEqual(await state(page, 's.song.presses[0].find((p) => p.t === 0.975)'), { t: 0.975, s: 1, manual: true });
    assert.deepEqual(await selOf(page), [[0, 0.975]]);
    await page.keyboard.press('Control+z');
    assert.deepEqual(await times(0), before);
    assert.deepEqual((await state(page, 's.song.doc.pads[0].rule.added')) ?? [], []);
    // The first save (with the press) is answered while the undo's save waits: its lists are of an older
    // document and are not shown.
    await page.waitForFunction(() => window.__FAKE__.called('save_song').length === 1);
    const engine = JSON.parse(JSON.stringify(f.data.presses));
    engine[0] = [...engine[0], { t: 0.975, s: 1, manual: true, ti: 0 }].sort((a, b) => a.t - b.t);
    await page.evaluate((p) => window.__FAKE__.setReply('get_presses', p), engine);
    await page.evaluate(() => window.__FAKE__.release('save_song', { ok: true }));
    await page.waitForFunction(() => window.__FAKE__.called('save_song').length === 2);
    assert.deepEqual(await times(0), before);
    // The undo's save answered: the engine's lists for the newest document are shown.
    const last = JSON.parse(JSON.stringify(f.data.presses));
    last[0][0] = { ...last[0][0], s: 0.25 };
    await page.evaluate((p) => window.__FAKE__.setReply('get_presses', p), last);
    await page.evaluate(() => window.__FAKE__.release('save_song', { ok: true }));
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song.presses[0][0].s === 0.25);
    assert.deepEqual(await times(0), before);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('keys of the songs list', () => {
  const a = hashOf(0x51);
  const b = hashOf(0x52);
  const c = hashOf(0x53);
  const fixtures = () => {
    const snap = snapshot({ lang: 'en', lastSong: a, songs: [snapSong(a, { name: 'A' }), snapSong(b, { name: 'B' }), snapSong(c, { name: 'C' })] });
    return {
      get_state: snap,
      app_info: appInfo,
      stems_status: stemsNone,
      set_settings: {},
      get_song: songData(a, { name: 'A' }),
      remove_song: { ok: true },
    };
  };

  it('Up and Down open the neighbouring song, clamped to the list; Delete asks before removing', async () => {
    const { page, errors, close } = await h.open({ fixtures: fixtures() });
    await page.waitForFunction(() => document.querySelectorAll('.song-row').length === 3);
    const order = await page.locator('.song-row').evaluateAll((rows) => rows.map((r) => r.dataset.hash));
    await setState(page, { area: 'songs' });
    const at = async (hash) => {
      await page.waitForFunction((x) => window.__TAMRIX_STORE__.getState().hash === x, hash, { timeout: 5000 });
    };
    await at(order[0]);
    for (const [key, want] of [
      ['ArrowDown', 1],
      ['ArrowDown', 2],
      ['ArrowDown', 2],
      ['ArrowUp', 1],
    ]) {
      await page.keyboard.press(key);
      await at(order[want]);
    }
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().confirm, null, { timeout: 5000 });
    await page.keyboard.press('Escape');
    assert.equal(await state(page, 's.confirm'), null);
    assert.equal((await page.evaluate(() => window.__FAKE__.called('remove_song'))).length, 0);
    await page.keyboard.press('Backspace');
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().confirm, null, { timeout: 5000 });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__FAKE__.called('remove_song').length === 1, null, { timeout: 5000 });
    assert.equal((await page.evaluate(() => window.__FAKE__.called('remove_song')))[0].args.hash, order[1]);
    assert.deepEqual(errors, []);
    await close();
  });
});
