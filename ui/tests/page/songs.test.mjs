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
  it('holds only the rows near what shows, and every row in list order as the column scrolls', async () => {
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
    await page.waitForFunction(() => window.__firstRows > 0);
    const first = await page.evaluate(() => window.__firstRows);
    assert.ok(first > 0 && first < 30, `first drawing held ${first} rows`);
    // Half a column per step down to the end: every row shows once, in list order, and the document
    // never holds more than a few columns' worth of rows.
    const seen = await page.evaluate(async () => {
      const col = document.querySelector('.songs');
      const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const titles = [];
      let most = 0;
      for (;;) {
        await frame();
        most = Math.max(most, document.querySelectorAll('.song-row').length);
        for (const row of document.querySelectorAll('.song-row')) {
          const title = row.querySelector('.song-title').textContent;
          if (!titles.includes(title)) titles.push(title);
        }
        if (col.scrollTop + col.clientHeight >= col.scrollHeight - 1) break;
        col.scrollTop += col.clientHeight / 2;
      }
      return { titles, most };
    });
    const expected = [...many.filter((s) => s.local === false), ...many.filter((s) => s.local !== false)].map((s) => s.name);
    assert.deepEqual(seen.titles, expected);
    assert.ok(seen.most < 80, `the document held ${seen.most} rows at once`);
    assert.equal(await page.locator('.songs .area-head .mono').innerText(), '200');
    assert.deepEqual(errors, []);
    await close();
  });

  it('keeps every row where the full list has it: the gaps stand for the rows left out to the pixel', async () => {
    // Rows of every height: ready, analysing, failed with a short and a wrapping error text, in both groups,
    // and music being fetched after the recorder's group.
    const mixed = Array.from({ length: 120 }, (_, i) => {
      const song = snapSong(hashOf(0x3000 + i), { name: 'Mixed ' + i, state: i % 7 === 3 ? 'analyzing' : 'ready', pads: i % 5 === 0 ? [] : [2] });
      const failed =
        i % 11 === 5
          ? {
              status: { state: 'error', progress: 0.2, error: i % 2 ? 'the stream ends early and no frame of it could be read' : 'bad file' },
              bpm: null,
            }
          : {};
      return { ...song, ...failed, ...(i % 4 === 0 && i < 60 ? { local: false } : {}) };
    });
    const snap = snapshot({ lang: 'en', lastSong: mixed[1].hash, songs: mixed });
    snap.tc = { songs: [{ clip: 7, name: 'Coming', audio: 'a7', hash: null }] };
    const { page, errors, close } = await h.open({ fixtures: base(snap, { get_song: songData(mixed[1].hash) }) });
    await page.waitForFunction(() => document.querySelectorAll('.song-row').length > 0);
    // Two passes down the column: the first has every kind of row drawn (and measured) once; the second
    // records each row's place in its list and its height, each at whatever scroll it showed.
    const rows = await page.evaluate(async () => {
      const col = document.querySelector('.songs');
      const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const places = new Map();
      for (const pass of [1, 2]) {
        col.scrollTop = 0;
        for (;;) {
          await frame();
          if (pass === 2)
            for (const row of document.querySelectorAll('.song-row')) {
              const list = row.parentElement.getBoundingClientRect();
              const box = row.getBoundingClientRect();
              places.set(row.dataset.hash ?? row.textContent, {
                group: row.closest('ul') === document.querySelector('.song-list ul') ? 0 : 1,
                top: box.top - list.top,
                height: box.height,
              });
            }
          if (col.scrollTop + col.clientHeight >= col.scrollHeight - 1) break;
          col.scrollTop += col.clientHeight * 0.7;
        }
      }
      return [...places.values()];
    });
    assert.equal(rows.length, 121);
    for (const group of [0, 1]) {
      const list = rows.filter((r) => r.group === group).sort((a, b) => a.top - b.top);
      assert.equal(list[0].top, 0);
      for (let i = 1; i < list.length; i++) assert.equal(list[i].top, list[i - 1].top + list[i - 1].height + 4, `row ${i} of group ${group}`);
    }
    assert.ok(new Set(rows.map((r) => r.height)).size >= 4, 'rows of several heights');
    assert.deepEqual(errors, []);
    await close();
  });

  it('finds a far row by scrolling, and Up and Down keep the open row in sight', async () => {
    const many = Array.from({ length: 150 }, (_, i) => snapSong(hashOf(0x4000 + i), { name: 'Far ' + i }));
    const snap = snapshot({ lang: 'en', lastSong: many[0].hash, songs: many });
    const { page, errors, close } = await h.open({ fixtures: base(snap, { get_song: songData(many[0].hash) }) });
    await page.waitForFunction(() => document.querySelectorAll('.song-row').length > 0);
    const inSight = (hash) =>
      page.evaluate((x) => {
        const row = document.querySelector(`.song-row[data-hash="${x}"]`);
        if (!row) return false;
        const r = row.getBoundingClientRect();
        const c = document.querySelector('.songs').getBoundingClientRect();
        return r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5;
      }, hash);
    assert.equal(await page.locator(`.song-row[data-hash="${many[149].hash}"]`).count(), 0, 'the last row is not in the document at first');
    await page.locator('.songs').evaluate((col) => (col.scrollTop = col.scrollHeight));
    await page.waitForFunction((x) => document.querySelector(`.song-row[data-hash="${x}"]`), many[149].hash);
    assert.ok(await inSight(many[149].hash), 'the last row shows at the end of the column');
    await page.locator(`.song-row[data-hash="${many[149].hash}"]`).click();
    await page.waitForFunction((x) => window.__TAMRIX_STORE__.getState().hash === x, many[149].hash);
    // Back to the top, then down through the list with the keys.
    await page.locator('.songs').evaluate((col) => (col.scrollTop = 0));
    await page.locator(`.song-row[data-hash="${many[0].hash}"]`).click();
    for (const [key, times, at] of [
      ['ArrowDown', 40, 40],
      ['ArrowUp', 25, 15],
      ['ArrowDown', 120, 135],
    ]) {
      for (let i = 0; i < times; i++) await page.keyboard.press(key);
      await page.waitForFunction((x) => window.__TAMRIX_STORE__.getState().hash === x, many[at].hash);
      await page.waitForFunction((x) => document.querySelector(`.song-row.open[data-hash="${x}"]`), many[at].hash);
      assert.ok(await inSight(many[at].hash), `song ${at} is in sight after ${times} x ${key}`);
    }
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
      await page.waitForFunction(() => window.__firstFrame);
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
