import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { hashOf, snapSong } from './fixtures.mjs';
import { songHeadFixtures } from './songheadFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const REFUSED = 'settings.json: read-only file system';
const NO_SONG = 'no such song';
const NOT_SAVED = `The setting was not saved: ${REFUSED}`;
const NOT_REMEMBERED = `The open song is not remembered for the next start: ${REFUSED}`;
const other = hashOf(0x99);

const state = (page, pick) => page.evaluate((f) => new Function('s', 'return ' + f)(window.__TAMRIX_STORE__.getState()), pick);
const reply = (page, name, value) => page.evaluate(([n, v]) => window.__FAKE__.setReply(n, v), [name, value]);
const settingsPanel = (page) => page.locator('[data-testid=settings-btn]').click();

/** A second song in the list, answered by get_song, and a pads file that belongs to it. */
async function addOtherSong(page, f) {
  await page.evaluate(
    ([snap, o, d]) => {
      window.__FAKE__.emit('tmx-state', { ...snap, songs: [...snap.songs, o] });
      window.__FAKE__.setReply('get_song', { $byHash: { [d.doc.hash]: d, [o.hash]: { ...d, doc: { ...d.doc, hash: o.hash, name: 'Other' } } } });
      window.__FAKE__.setReply('read_tamrix', { ok: true, song: { hash: o.hash, name: 'Other', pads: [] } });
      window.__FAKE__.setReply('import_pads', { ok: true });
    },
    [f.fixtures.get_state, snapSong(other, { name: 'Other' }), f.data],
  );
  await page.locator(`.song-row[data-hash="${other}"]`).waitFor();
}

// Each row: what the user does while the native side refuses `set_settings` and `reanalyze` (and, where
// `stateToo` is set, `get_state` as well, so the page must put back what it showed on its own); where
// the refusal is said and in which words; and what the page shows afterwards, which is what is stored.
const rows = [
  {
    name: 'settings panel: a switch goes back',
    act: async (page) => {
      await settingsPanel(page);
      await page.locator('label.check', { hasText: 'Press Resolume live (OSC)' }).locator('input').click();
    },
    where: '.settings .panel-foot',
    text: NOT_SAVED,
    shows: async (page) =>
      assert.equal(await page.locator('label.check', { hasText: 'Press Resolume live (OSC)' }).locator('input').isChecked(), true),
  },
  {
    name: 'settings panel: the language goes back',
    stateToo: true,
    act: async (page) => {
      await settingsPanel(page);
      await page.locator('[data-testid=set-lang]').selectOption('vi');
    },
    where: '.settings .panel-foot',
    text: NOT_SAVED,
    shows: async (page) => {
      assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
      assert.equal(await page.locator('[data-testid=set-lang]').inputValue(), 'en');
      assert.equal(await page.locator('[data-testid=settings-close]').innerText(), 'Close');
    },
  },
  {
    name: 'settings panel: a typed number shows the stored one again',
    act: async (page) => {
      await settingsPanel(page);
      await page.locator('[data-testid=set-latency]').fill('12');
      await page.locator('[data-testid=set-latency]').press('Tab');
    },
    where: '.settings .panel-foot',
    text: NOT_SAVED,
    shows: async (page) => assert.equal(await page.locator('[data-testid=set-latency]').inputValue(), '40'),
  },
  {
    name: 'top bar: arming stays off',
    act: (page) => page.locator('[data-testid=arm]').click(),
    where: '.status-bar',
    text: NOT_SAVED,
    shows: async (page) => {
      assert.equal(await page.locator('[data-testid=arm]').innerText(), 'AUTO PRESS OFF');
      assert.equal(await state(page, 's.snapshot.settings.arm'), false);
    },
  },
  {
    name: 'solo bar: the clicks switch goes back',
    act: (page) => page.locator('.solo-click input').click(),
    where: '.status-bar',
    text: NOT_SAVED,
    shows: async (page) => assert.equal(await page.locator('.solo-click input').isChecked(), true),
  },
  {
    name: 'preview: following the pads, shown at once, goes back (the stored state unread)',
    stateToo: true,
    act: (page) => page.locator('.solo-follow input').click(),
    where: '.status-bar',
    text: NOT_SAVED,
    shows: async (page) => {
      assert.equal(await page.locator('.solo-follow input').isChecked(), false);
      assert.equal(await state(page, 's.snapshot.settings.listenPads'), false);
    },
  },
  {
    name: 'preview: the fire-while-listening switch, shown at once, goes back to the stored one',
    act: (page) => page.locator('.sh-fire input').click(),
    where: '.status-bar',
    text: NOT_SAVED,
    shows: async (page) => {
      assert.equal(await page.locator('.sh-fire input').isChecked(), true);
      assert.equal(await state(page, 's.snapshot.settings.previewOsc'), true);
    },
  },
  {
    name: 'event handler: the song opened from the list is open, but not remembered',
    act: async (page, f) => {
      await addOtherSong(page, f);
      await page.locator(`.song-row[data-hash="${other}"]`).click();
    },
    where: '.status-bar',
    text: NOT_REMEMBERED,
    shows: async (page, f) => {
      assert.equal(await state(page, 's.hash'), other);
      assert.equal(await state(page, 's.snapshot.settings.lastSong'), f.hash);
    },
  },
  {
    name: 'pads file code: the song of an opened pads file is open, but not remembered',
    act: async (page, f) => {
      await addOtherSong(page, f);
      await page.evaluate(() => {
        window.__TAMRIX_PICK__ = { open: '/pads/other.tamrix' };
        window.__TAMRIX_MENU__.dispatch('open');
      });
    },
    where: '.status-bar',
    text: NOT_REMEMBERED,
    shows: async (page, f) => {
      await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().fileMsg?.kind === 'opened', null, { timeout: 5000 });
      assert.equal(await state(page, 's.hash'), other);
      assert.equal(await state(page, 's.snapshot.settings.lastSong'), f.hash);
    },
  },
  {
    name: 'tempo tools: a refused new analysis leaves the song as it was',
    act: (page) => page.locator('.song-head').getByRole('button', { name: '↻', exact: true }).click(),
    where: '.status-bar',
    text: `Could not analyse the song again: ${NO_SONG}`,
    shows: async (page) => {
      assert.equal(await state(page, 's.song.status.state'), 'ready');
      assert.ok(await state(page, '!!s.song.analysis'));
    },
  },
];

/** The song head's page with the settings the rows switch, and the settings panel's replies. */
async function openPage(clock = false) {
  const f = songHeadFixtures();
  Object.assign(f.fixtures.get_state.settings, {
    arm: false,
    liveOsc: true,
    latencyMs: 40,
    previewClick: true,
    previewOsc: true,
    listenPads: false,
  });
  Object.assign(f.fixtures, { midi_ports: [], resolume_prefs: { app: '' }, res_check_status: { running: false } });
  const opened = await h.open({ fixtures: f.fixtures, clock });
  await opened.page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song?.analysis);
  await opened.page.locator('.solo-follow').waitFor();
  return { ...opened, f };
}

describe('refused commands', () => {
  for (const row of rows) {
    it(row.name, async () => {
      const { page, errors, close, f } = await openPage();
      // The native side refuses from here on (the start's own commands were answered).
      await reply(page, 'set_settings', { $error: REFUSED });
      await reply(page, 'reanalyze', { $error: NO_SONG });
      if (row.stateToo) await reply(page, 'get_state', { $error: 'busy' });
      const asked =
        (await page.evaluate(() => window.__FAKE__.called('get_state').length)) + (row.text === NOT_SAVED || row.text === NOT_REMEMBERED ? 1 : 0);
      await row.act(page, f);
      const note = page.locator(`${row.where} [data-testid=cmd-msg]`);
      await note.waitFor({ timeout: 5000 });
      assert.equal(await note.innerText(), '⚠ ' + row.text);
      assert.equal(await page.locator('[data-testid=cmd-msg]').count(), 1, 'said once');
      // A refused setting asks for the stored state: what shows is read once that answer (or its
      // failure) has been taken in and drawn.
      await page.waitForFunction((n) => window.__FAKE__.called('get_state').length >= n, asked, { timeout: 5000 });
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 0)))));
      await row.shows(page, f);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  it('the note goes after eight seconds; a newer refusal takes its place', async () => {
    const { page, errors, close } = await openPage(true);
    await page.clock.pauseAt(new Date('2026-01-01T12:01:00Z'));
    await reply(page, 'set_settings', { $error: REFUSED });
    await reply(page, 'reanalyze', { $error: NO_SONG });
    const note = page.locator('.status-bar [data-testid=cmd-msg]');
    await page.locator('[data-testid=arm]').click();
    await note.waitFor({ timeout: 5000 });
    await page.clock.runFor(6000);
    await page.locator('.song-head').getByRole('button', { name: '↻', exact: true }).click();
    await page.waitForFunction(() => document.querySelector('[data-testid=cmd-msg]')?.textContent.includes('analyse'), null, { timeout: 5000 });
    assert.equal(await page.locator('[data-testid=cmd-msg]').count(), 1);
    await page.clock.runFor(7900);
    assert.equal(await note.innerText(), `⚠ Could not analyse the song again: ${NO_SONG}`);
    await page.clock.runFor(200);
    assert.equal(await page.locator('[data-testid=cmd-msg]').count(), 0, 'gone eight seconds after the newer one');
    assert.deepEqual(errors, []);
    await close();
  });
});
