import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, shownText } from './harness.mjs';
import { appInfo, hashOf, snapSong, snapshot, songData, stemsNone } from './fixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const calls = (page, name) => page.evaluate((n) => window.__FAKE__.called(n), name);
const base = (snap, more = {}) => ({ get_state: snap, app_info: appInfo, stems_status: stemsNone, set_settings: {}, ...more });

const local = hashOf(0x11);
const tcSong = hashOf(0x22);
const placedLocal = hashOf(0x33);
const other = hashOf(0x44);
const songs = [
  snapSong(local, { name: 'Alpha' }),
  { ...snapSong(tcSong, { name: 'Beta' }), local: false },
  snapSong(placedLocal, { name: 'Gamma', placed: [{ here: true, start: 0, dur: 100, offset: 0 }] }),
  { ...snapSong(other, { name: '', state: 'error' }), status: { state: 'error', progress: 0.5, error: 'bad file' }, bpm: null, duration: 0 },
];

describe('songs column', () => {
  it('draws the first rows of a long list with the first frame and every row, in list order, right after', async () => {
    const many = Array.from({ length: 200 }, (_, i) => {
      const song = snapSong(hashOf(0x1000 + i), { name: 'Song ' + String(i).padStart(3, '0') });
      return i % 10 === 9 ? { ...song, local: false } : song;
    });
    // Records how many rows the first drawing of the list held.
    const firstRows = () => {
      new MutationObserver((_, obs) => {
        const n = document.querySelectorAll('.song-row').length;
        if (n > 0) {
          window.__firstRows = n;
          obs.disconnect();
        }
      }).observe(document, { subtree: true, childList: true });
    };
    const snap = snapshot({ lang: 'en', lastSong: many[0].hash, songs: many });
    const { page, errors, close } = await h.open({
      fixtures: base(snap, { get_song: songData(many[0].hash, { name: 'Song 000' }) }),
      init: [firstRows],
    });
    await page.waitForFunction(() => document.querySelectorAll('.song-row').length === 200);
    const first = await page.evaluate(() => window.__firstRows);
    assert.ok(first > 0 && first < 200, `first drawing held ${first} rows`);
    // Rows out of sight skip their rendering, so their text is read from the document, not as shown.
    const titles = await page.locator('.song-row .song-title').allTextContents();
    const expected = [...many.filter((s) => s.local === false), ...many.filter((s) => s.local !== false)].map((s) => s.name);
    assert.deepEqual(titles, expected);
    assert.equal(await page.locator('.songs .area-head .mono').innerText(), '200');
    assert.deepEqual(errors, []);
    await close();
  });

  for (const [width, height] of [
    [880, 560],
    [1480, 920],
    [1280, 1600],
  ]) {
    it(`fills the list's height with rows in the first frame of a long list (${width} x ${height})`, async () => {
      const many = Array.from({ length: 200 }, (_, i) => snapSong(hashOf(0x2000 + i), { name: 'Song ' + i }));
      // The first frame's rows, and how far down they reach against the column's visible bottom.
      const firstFrame = () => {
        new MutationObserver((_, obs) => {
          if (!document.querySelector('.song-row')) return;
          obs.disconnect();
          requestAnimationFrame(() => {
            const rows = document.querySelectorAll('.song-row');
            window.__firstFrame = {
              rows: rows.length,
              reach: rows[rows.length - 1].getBoundingClientRect().bottom,
              bottom: document.querySelector('.songs').getBoundingClientRect().bottom,
            };
          });
        }).observe(document, { subtree: true, childList: true });
      };
      const snap = snapshot({ lang: 'en', lastSong: many[0].hash, songs: many });
      const { page, errors, close } = await h.open({
        width,
        height,
        fixtures: base(snap, { get_song: songData(many[0].hash, { name: 'Song 0' }) }),
        init: [firstFrame],
      });
      await page.waitForFunction(() => window.__firstFrame && document.querySelectorAll('.song-row').length === 200);
      const seen = await page.evaluate(() => window.__firstFrame);
      assert.ok(seen.rows < 200, `first frame held ${seen.rows} rows`);
      assert.ok(seen.reach >= seen.bottom, `rows reach ${seen.reach} px, the column shows down to ${seen.bottom} px`);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  it('lists the recorder group (with placed and fetching music) before the local group', async () => {
    const snap = snapshot({ lang: 'en', lastSong: local, songs });
    snap.tc = {
      songs: [
        { clip: 9, folder: null, name: 'Coming', audio: 'a9', hash: null },
        { clip: 10, name: 'Known', audio: 'a10', hash: tcSong },
      ],
    };
    const { page, errors, close } = await h.open({ fixtures: base(snap, { get_song: songData(local, { name: 'Alpha' }) }) });
    await page.waitForFunction(() => document.querySelectorAll('.song-row').length === 5);
    const groups = await page.locator('.song-group').allInnerTexts();
    assert.deepEqual(
      groups.map((g) => g.toUpperCase()),
      ['ON THE TOVALIC TIMELINE', 'OPENED IN TAMRIX'],
    );
    const titles = await page.locator('.song-row .song-title').allInnerTexts();
    assert.deepEqual(titles, ['Beta', 'Gamma', 'Coming', 'Alpha', other]);
    assert.equal(await page.locator('.song-row.fetching .song-state').innerText(), 'Fetching…');
    const gamma = page.locator(`.song-row[data-hash="${placedLocal}"]`);
    assert.equal(await shownText(gamma.locator('.song-meta')), '128.00 BPM\n3:00\n· 8●\n▶');
    assert.equal(
      await gamma.locator('.song-remove').getAttribute('title'),
      'This song is on the Tovalic timeline — Tamrix presses for it. Delete its music clip in Tovalic and it leaves this list by itself.',
    );
    const bad = page.locator(`.song-row[data-hash="${other}"]`);
    assert.equal(await shownText(bad.locator('.song-meta')), '— BPM\n–:––\n· 8●');
    assert.equal(await bad.locator('.song-state').innerText(), 'Error: bad file');
    assert.equal(await page.locator('.song-row.open').getAttribute('data-hash'), local);
    // A click opens the song.
    await page.locator(`.song-row[data-hash="${tcSong}"]`).click();
    await page.waitForFunction((x) => window.__TAMRIX_STORE__.getState().hash === x, tcSong);
    assert.deepEqual(errors, []);
    await close();
  });

  it('shows only the empty text and the open button without songs; only music being fetched shows the recorder group', async () => {
    const snap = snapshot({ lang: 'en' });
    const { page, close } = await h.open({ fixtures: base(snap) });
    await page.waitForFunction(() => document.querySelector('.songs .empty'));
    assert.equal(await page.locator('.song-group').count(), 0);
    assert.equal(await page.locator('.song-open').innerText(), '+ Open audio file…');
    await page.evaluate(() =>
      window.__FAKE__.emit('tmx-state', {
        ...window.__TAMRIX_STORE__.getState().snapshot,
        tc: { songs: [{ clip: 1, name: 'Incoming', audio: 'x', hash: null }] },
      }),
    );
    await page.waitForFunction(() => document.querySelectorAll('.song-group').length === 1);
    assert.equal((await page.locator('.song-group').innerText()).toUpperCase(), 'ON THE TOVALIC TIMELINE');
    assert.equal(await page.locator('.songs .empty').count(), 0);
    await close();
  });

  it('a placed song is never removed: no question, no command, a message for 6 s', async () => {
    const snap = snapshot({ lang: 'en', lastSong: local, songs });
    const { page, close } = await h.open({ fixtures: base(snap, { get_song: songData(local), remove_song: { ok: true } }), clock: true });
    await page.waitForFunction(() => document.querySelectorAll('.song-row').length === 4);
    await page.locator(`.song-row[data-hash="${placedLocal}"] .song-remove`).click();
    assert.equal(await page.locator('.song-msg').innerText(), 'Not removed: the song is on the Tovalic timeline.');
    assert.equal(await page.evaluate(() => window.__TAMRIX_STORE__.getState().confirm), null);
    assert.equal((await calls(page, 'remove_song')).length, 0);
    assert.equal(await page.evaluate(() => window.__TAMRIX_STORE__.getState().hash), local, 'the click did not open the song');
    await page.clock.runFor(6100);
    assert.equal(await page.locator('.song-msg').count(), 1, 'nothing redrew the column yet');
    // The next redraw of the column (a new snapshot) drops the old message.
    await page.evaluate(() => window.__FAKE__.emit('tmx-state', { ...window.__TAMRIX_STORE__.getState().snapshot, fired: 1 }));
    await page.waitForFunction(() => !document.querySelector('.song-msg'));
    await close();
  });

  it('a local song is removed after the question; the open one is closed and the state fetched again', async () => {
    const snap = snapshot({ lang: 'en', lastSong: local, songs });
    const after1 = snapshot({ lang: 'en', songs: songs.filter((s) => s.hash !== local) });
    const { page, errors, close } = await h.open({ fixtures: base(snap, { get_song: songData(local), remove_song: { ok: true } }) });
    await page.waitForFunction((x) => window.__TAMRIX_STORE__.getState().song && window.__TAMRIX_STORE__.getState().hash === x, local);
    await page.evaluate((s) => window.__FAKE__.setReply('get_state', s), after1);
    await page.waitForFunction(() => window.__TAMRIX_TIMELINE__);
    await page.evaluate(() => {
      // The preview plays the open song: the removal stops it (with its report) before asking the engine.
      window.__stops = [];
      window.__TAMRIX_TIMELINE__.install({
        stopPreview: (report) => window.__stops.push({ report, removed: window.__FAKE__.called('remove_song').length }),
      });
      window.__TAMRIX_STORE__.setState({ cursor: 12, sel: [{ pi: 0, t: 1 }], preview: { playing: true, t: 3, loading: false } });
    });
    await page.locator(`.song-row[data-hash="${local}"] .song-remove`).click();
    const confirm = await page.evaluate(() => window.__TAMRIX_STORE__.getState().confirm);
    assert.equal(confirm.title, 'Remove the song from Tamrix?');
    assert.match(confirm.text, /^“Alpha” leaves the list of songs\./);
    assert.equal(confirm.ok, 'Remove from the list');
    assert.equal(confirm.danger, true);
    await page.locator('.confirm button', { hasText: 'Remove from the list' }).click();
    await page.waitForFunction(() => window.__FAKE__.called('get_state').length === 2);
    assert.deepEqual(
      (await calls(page, 'remove_song')).map((c) => c.args),
      [{ hash: local }],
    );
    assert.deepEqual(await page.evaluate(() => window.__stops), [{ report: true, removed: 0 }]);
    const st = await page.evaluate(() => {
      const s = window.__TAMRIX_STORE__.getState();
      return { sel: s.sel, cursor: s.cursor, songs: s.snapshot.songs.length };
    });
    assert.equal(st.cursor, 0);
    assert.deepEqual(st.sel, []);
    assert.equal(st.songs, 3);
    await page.waitForFunction((x) => !document.querySelector(`.song-row[data-hash="${x}"]`), local);
    assert.deepEqual(errors, []);
    await close();
  });

  it('a removal the engine refuses as placed shows the message; any other failure shows nothing', async () => {
    const plain = [snapSong(local, { name: 'Alpha' }), snapSong(other, { name: 'Delta' })];
    const { page, close } = await h.open({
      fixtures: base(snapshot({ lang: 'en', lastSong: local, songs: plain }), {
        get_song: songData(local),
        remove_song: { ok: false, error: 'placed' },
      }),
    });
    await page.waitForFunction(() => document.querySelectorAll('.song-row').length === 2);
    const removeAndConfirm = async (hash) => {
      await page.locator(`.song-row[data-hash="${hash}"] .song-remove`).click();
      await page.locator('.confirm button', { hasText: 'Remove from the list' }).click();
    };
    await removeAndConfirm(other);
    await page.waitForSelector('.song-msg');
    assert.equal(await page.locator('.song-msg').innerText(), 'Not removed: the song is on the Tovalic timeline.');
    await page.evaluate(() => {
      window.__TAMRIX_STORE__.setState({ songMsg: null });
      window.__FAKE__.setReply('remove_song', { $error: 'missing' });
    });
    await removeAndConfirm(local);
    await page.waitForFunction(() => window.__FAKE__.called('remove_song').length === 2);
    await page.waitForTimeout(100);
    assert.equal(await page.locator('.song-msg').count(), 0);
    assert.equal(await page.evaluate(() => window.__TAMRIX_STORE__.getState().hash), local);
    await close();
  });
});
