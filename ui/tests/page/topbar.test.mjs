import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, shownText } from './harness.mjs';
import { hashOf, snapSong, songData } from './fixtures.mjs';
import { baseFixtures, linkedSnapshot } from './topbarFixtures.mjs';
import { songHeadFixtures } from './songheadFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__FAKE__.emit(n, p), [name, payload]);
const calls = (page, name) => page.evaluate((n) => window.__FAKE__.called(n).map((c) => c.args), name);
const store = (page, fn) => page.evaluate(fn);
/** Waits (bounded) until the element shows the text; a re-draw may come a moment after an event. */
async function shows(page, sel, text) {
  await page.waitForFunction(([q, t]) => document.querySelector(q)?.textContent === t, [sel, text], { timeout: 10000 }).catch(() => {});
  assert.equal(await page.locator(sel).innerText(), text);
}

describe('top bar', () => {
  it('the timecode chip follows the recorder clock with a fractional frame rate, and shows a stopped position', async () => {
    const { page, errors, close } = await h.open({ fixtures: baseFixtures(linkedSnapshot()), clock: 'paused' });
    await page.locator('[data-testid=timecode]').waitFor();
    await emit(page, 'clock', { running: false, pos: 90061, fps: 30, folder: 'f1', at: 0 });
    await shows(page, '[data-testid=timecode]', '00:50:02:01');
    await emit(page, 'clock', { running: true, pos: 0, fps: 29.97, folder: 'f1', at: 0 });
    await page.clock.runFor(10000);
    // 299.7 frames at 29.97 fps are counted in frames of a 30-frame second.
    await shows(page, '[data-testid=timecode]', '00:00:09:29');
    assert.match(await shownText(page.locator('[data-testid=play-chip]')), /▶ PLAYING/);
    await emit(page, 'clock', { running: false, pos: 100, fps: 0, folder: 'f1', at: 0 });
    await shows(page, '[data-testid=timecode]', '00:00:03:10');
    assert.match(await shownText(page.locator('[data-testid=play-chip]')), /■ STOPPED/);
    assert.deepEqual(errors, []);
    await close();
  });

  it('shows the recorder and device state, and its switches send their settings', async () => {
    const snap = linkedSnapshot({ arm: true, firing: true, rec: { armed: true, midi: true } });
    const { page, errors, close } = await h.open({ fixtures: baseFixtures(snap) });
    await page.locator('[data-testid=arm]').waitFor();
    assert.equal(await shownText(page.locator('[data-testid=arm]')), '● PRESSING');
    assert.equal(await page.locator('[data-testid=rec-chip] .dot.rec').count(), 1);
    // The firing ring runs for the whole show and its shadow is painted at every change: it changes
    // in a few steps a cycle, not on every frame.
    const ring = await page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a.animationName === 'ring')
        .map((a) => ({ on: a.effect.target.dataset?.testid, easing: a.effect.getKeyframes()[0].easing })),
    );
    assert.equal(ring.length, 1);
    assert.equal(ring[0].on, 'arm');
    const steps = /^steps\((\d+)/.exec(ring[0].easing);
    assert.ok(steps && Number(steps[1]) <= 12, ring[0].easing);
    assert.equal(await page.locator('[data-testid=link-chip]').getAttribute('title'), 'Tovalic 2.4.1 · Linked');
    assert.equal(await page.locator('[data-testid=res-chip]').getAttribute('title'), '10.0.0.5:7000 · 3 layers');
    assert.equal(await page.locator('[data-testid=folder-chip]').getAttribute('title'), 'Folder: Show A');
    await page.locator('[data-testid=when] button').nth(1).click();
    await page.locator('[data-testid=arm]').click();
    assert.deepEqual(await calls(page, 'set_settings'), [{ patch: { when: 'play' } }, { patch: { arm: false } }]);

    // Not linked: no recorder chips, the link chip says so, and an armed button that does not fire.
    await emit(page, 'tmx-state', { ...snap, link: { linked: false }, firing: false, midi: { name: '', error: 'no port' } });
    assert.match(await page.locator('[data-testid=link-chip]').innerText(), /Tovalic · —/);
    assert.equal(await page.locator('[data-testid=timecode]').count(), 0);
    assert.equal(await page.locator('[data-testid=arm]').innerText(), 'AUTO PRESS ON');
    assert.equal(await page.locator('[data-testid=midi-chip] .dot.warn').count(), 1);
    await page.locator('[data-testid=res-chip]').click();
    assert.equal(await store(page, () => window.__TAMRIX_STORE__.getState().settingsOpen), true);
    assert.deepEqual(errors, []);
    await close();
  });

  it('fits the smallest window by hiding the folder and shortening labels, without overflowing', async () => {
    for (const [width, least, folderName] of [
      [1480, 0, 'Show A'],
      [880, 1, 'A folder with a rather long name for a show'],
    ]) {
      const snap = linkedSnapshot({ lang: 'vi', folderName });
      const { page, errors, close } = await h.open({ fixtures: baseFixtures(snap), width, height: 560 });
      await page.locator('[data-testid=timecode]').waitFor();
      await page.waitForTimeout(50);
      const fit = await page.evaluate(() => {
        const bar = document.querySelector('.top-bar');
        return { level: Number(bar.dataset.fit), over: bar.scrollWidth - bar.clientWidth };
      });
      assert.ok(fit.level >= least, `level ${fit.level} at ${width}`);
      if (width === 1480) assert.equal(fit.level, 0);
      assert.ok(fit.over <= 1.5, `overflow ${fit.over} at ${width}`);
      assert.deepEqual(errors, []);
      await close();
    }
  });
});

describe('keys', () => {
  const a = hashOf(0xa1);
  const fixtures = () => ({
    ...baseFixtures({ ...linkedSnapshot(), songs: [snapSong(a)] }),
    get_song: songData(a),
  });
  const probe = (page) =>
    page.evaluate(() => {
      const el = document.createElement('input');
      el.id = 'probe';
      document.body.append(el);
    });

  it('keep their order: size keys always, typing shields the rest, the help and the confirmation come first', async () => {
    const { page, errors, close } = await h.open({ fixtures: fixtures(), clock: true });
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song?.analysis);
    await probe(page);
    const st = () =>
      store(page, () => {
        const s = window.__TAMRIX_STORE__.getState();
        return { pad: s.pad, keys: s.keysOpen, follow: s.view.follow, user: window.__TAMRIX_UI__.get().user };
      });

    // Typing in a field: "?" and digits type, the size keys still work, Escape only leaves the field.
    await page.locator('#probe').focus();
    await page.keyboard.type('?2f');
    await page.keyboard.press('Control+Equal');
    assert.equal(await page.locator('#probe').inputValue(), '?2f');
    assert.deepEqual(await st(), { pad: 0, keys: false, follow: true, user: 1.1 });
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);

    // Outside a field: the song keys work.
    await page.keyboard.press('2');
    await page.keyboard.press('f');
    assert.deepEqual(await st(), { pad: 1, keys: false, follow: false, user: 1.1 });
    await page.keyboard.press('ArrowDown');
    assert.equal((await st()).pad, 1, 'the last pad stays chosen');
    await page.keyboard.press('9');
    assert.equal((await st()).pad, 1, 'a pad number without a pad does nothing');

    // The keys help shields the song keys; "?" and Escape close it.
    await page.keyboard.press('Shift+Slash');
    assert.equal((await st()).keys, true);
    await page.keyboard.press('1');
    assert.equal((await st()).pad, 1);
    await page.keyboard.press('F1');
    assert.equal((await st()).keys, false);
    await page.keyboard.press('?');
    await page.keyboard.press('Escape');
    assert.equal((await st()).keys, false);

    // A confirmation takes Escape and Enter, and lets nothing else through.
    const ask = () =>
      page.evaluate(() => {
        window.__answers = window.__answers || [];
        window.__TAMRIX_STORE__.setState({
          confirm: { title: 'T', text: 'x', ok: 'OK', onOk: () => window.__answers.push('yes') },
        });
      });
    await ask();
    await page.keyboard.press('1');
    await page.keyboard.press('?');
    assert.deepEqual(await st(), { pad: 1, keys: false, follow: false, user: 1.1 });
    await page.keyboard.press('Escape');
    await ask();
    await page.keyboard.press('Enter');
    await page.clock.runFor(10);
    assert.deepEqual(await page.evaluate(() => window.__answers), ['yes']);
    assert.equal(await store(page, () => window.__TAMRIX_STORE__.getState().confirm), null);

    // The settings panel shields the keys and keeps Escape to itself.
    await page.locator('[data-testid=settings-btn]').click();
    await page.keyboard.press('Escape');
    await page.keyboard.press('1');
    assert.equal(await store(page, () => window.__TAMRIX_STORE__.getState().settingsOpen), true);
    assert.equal((await st()).pad, 1);
    assert.deepEqual(errors, []);
    await close();
  });

  it('a menu item right after the same key does nothing; later, or another item, runs', async () => {
    const { page, errors, close } = await h.open({ fixtures: fixtures(), clock: 'paused' });
    await page.waitForFunction(() => window.__TAMRIX_MENU__ && window.__TAMRIX_UI__);
    const user = () => store(page, () => window.__TAMRIX_UI__.get().user);
    await page.keyboard.press('Control+Equal');
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('uiIn'));
    assert.equal(await user(), 1.1);
    await page.clock.runFor(600);
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('uiIn'));
    assert.equal(await user(), 1.21);
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('uiFit'));
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('nothing'));
    assert.equal(await user(), 1);
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('keys'));
    assert.equal(await store(page, () => window.__TAMRIX_STORE__.getState().keysOpen), true);
    assert.ok((await page.locator('.keys-group').count()) === 5);
    assert.match(await page.locator('.keys-help').innerText(), /Shift\+Ctrl\+Z · Ctrl\+Y/);
    assert.deepEqual(errors, []);
    await close();
  });
});

/** Makes the page's browser name the given machine (a Mac, or Linux), as a real one would. */
function platformScript(mac) {
  return {
    content: `(() => {
      const platform = ${JSON.stringify(mac ? 'MacIntel' : 'Linux x86_64')};
      const data = { platform: ${JSON.stringify(mac ? 'macOS' : 'Linux')}, brands: [], mobile: false };
      Object.defineProperty(Navigator.prototype, 'platform', { get: () => platform, configurable: true });
      Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => data, configurable: true });
    })();`,
  };
}

describe('keys named as the machine names them', () => {
  const MAC_SIGNS = /[⌘⌥⇧]|Cmd/;
  const rows = [
    {
      mac: false,
      lang: 'en',
      note: 'While typing in a field the shortcuts are off (but Ctrl+S / Ctrl+O / Ctrl++ Ctrl+− Ctrl+0 / Esc).',
      box: 'a box chooses (Shift adds · Alt takes out)',
      redo: 'Shift+Ctrl+Z · Ctrl+Y',
      hint: 'Ctrl++ / Ctrl+− make everything bigger / smaller still · Ctrl+0 fits the window again.',
      fit: 'Fit the window (Ctrl+0)',
      undo: 'Undo (Ctrl+Z)',
    },
    {
      mac: false,
      lang: 'vi',
      note: 'Đang gõ trong ô chữ thì phím tắt không chạy (trừ Ctrl+S / Ctrl+O / Ctrl++ Ctrl+− Ctrl+0 / Esc).',
      box: 'khung chọn (Shift thêm · Alt bớt)',
      redo: 'Shift+Ctrl+Z · Ctrl+Y',
      hint: 'Ctrl++ / Ctrl+− làm mọi thứ to / nhỏ thêm · Ctrl+0 về vừa cửa sổ.',
      fit: 'Vừa cửa sổ (Ctrl+0)',
      undo: 'Hoàn tác (Ctrl+Z)',
    },
    {
      mac: true,
      lang: 'en',
      note: '⌘ = Ctrl on Windows · ⌥ = Alt · while typing in a field the shortcuts are off (but ⌘S / ⌘O / ⌘+ ⌘− ⌘0 / Esc).',
      box: 'a box chooses (⇧ add · ⌥ take out)',
      redo: '⇧⌘Z · Ctrl+Y',
      hint: '⌘+ / ⌘− (Windows: Ctrl) make everything bigger / smaller still · ⌘0 fits the window again.',
      fit: 'Fit the window (⌘0)',
      undo: 'Undo (⌘Z)',
    },
    {
      mac: true,
      lang: 'vi',
      note: '⌘ = Ctrl trên Windows · ⌥ = Alt · đang gõ trong ô chữ thì phím tắt không chạy (trừ ⌘S / ⌘O / ⌘+ ⌘− ⌘0 / Esc).',
      box: 'khung chọn (⇧ thêm · ⌥ bớt)',
      redo: '⇧⌘Z · Ctrl+Y',
      hint: '⌘+ / ⌘− (Windows: Ctrl) làm mọi thứ to / nhỏ thêm · ⌘0 về vừa cửa sổ.',
      fit: 'Vừa cửa sổ (⌘0)',
      undo: 'Hoàn tác (⌘Z)',
    },
  ];
  for (const row of rows) {
    it(`${row.mac ? 'on a Mac' : 'on Linux'}, in ${row.lang}: the keys help, the settings panel and the song's tooltips`, async () => {
      const f = songHeadFixtures({ lang: row.lang, file: '/sets/live/Night.tamrix' });
      Object.assign(f.fixtures, { midi_ports: [], resolume_prefs: { app: '' }, res_check_status: { running: false } });
      const { page, errors, close } = await h.open({ fixtures: f.fixtures, init: [platformScript(row.mac)] });
      await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song?.analysis);
      await page.locator('.solo-follow').waitFor();
      assert.equal(await page.evaluate(() => window.__TAMRIX_MENU__.isMac), row.mac);
      await page.keyboard.press('F1');
      const help = page.locator('.keys-help');
      const helpText = await shownText(help);
      assert.ok(helpText.includes(row.note), helpText);
      assert.ok(helpText.includes(row.box), helpText);
      assert.ok(helpText.includes(row.redo), helpText);
      await page.keyboard.press('Escape');
      await page.locator('[data-testid=settings-btn]').click();
      const settings = page.locator('.settings');
      await settings.locator('[data-testid=settings]').waitFor();
      const settingsText = await shownText(settings);
      assert.ok(settingsText.includes(row.hint), settingsText);
      assert.equal(await settings.getByRole('button', { name: row.fit, exact: true }).count(), 1);
      assert.equal(await page.locator('.top-tools button').first().getAttribute('title'), row.undo);
      if (!row.mac) {
        // Nothing in the window names a key by a Mac's sign: no text, no symbol and no tooltip.
        const titles = await page.evaluate(() => [...document.querySelectorAll('[title]')].map((e) => e.getAttribute('title')));
        for (const text of [helpText, settingsText, await shownText(page.locator('body')), ...titles]) assert.doesNotMatch(text, MAC_SIGNS);
      }
      assert.deepEqual(errors, []);
      await close();
    });
  }
});
