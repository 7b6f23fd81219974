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

const state = (page, fn) => page.evaluate(fn);
const calls = (page, name) => page.evaluate((n) => window.__FAKE__.called(n), name);
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__FAKE__.emit(n, p), [name, payload]);
const waitStore = (page, fn, arg) => page.waitForFunction(fn, arg, { timeout: 10000 });
const baseFixtures = (snap) => ({ get_state: snap, app_info: appInfo, stems_status: stemsNone, set_settings: {} });

describe('events into the store', () => {
  it('"fired" beyond the cap keeps the newest 200, newest first, and the status bar shows the newest', async () => {
    const { page, errors, close } = await h.open({ fixtures: baseFixtures(snapshot({ fired: 7 })) });
    await page.waitForFunction(() => window.__FAKE__.listening('fired') === 1);
    const batch = (from, n) =>
      Array.from({ length: n }, (_, i) => ({ ms: from + i, pad: 'P' + (from + i), color: '#ff2d55', live: true, lateMs: -2.04 }));
    await emit(page, 'fired', batch(0, 120));
    await emit(page, 'fired', batch(120, 130));
    await emit(page, 'fired', []);
    const s = await state(page, () => {
      const st = window.__TAMRIX_STORE__.getState();
      return { n: st.log.length, first: st.log[0].ms, last: st.log[199].ms, fired: st.fired };
    });
    assert.deepEqual(s, { n: 200, first: 249, last: 50, fired: 257 });
    const shown = await page.locator('.log-entry').allTextContents();
    assert.equal(shown.length, 14);
    assert.match(shown[0], /P249 LIVE -2\.0ms/);
    assert.deepEqual(errors, []);
    await close();
  });

  it('a new press adds its row before the shown ones and drops the oldest, leaving the other rows as they are', async () => {
    const { page, errors, close } = await h.open({ fixtures: baseFixtures(snapshot({})) });
    await page.waitForFunction(() => window.__FAKE__.listening('fired') === 1);
    const press = (ms) => ({ ms, pad: 'P' + ms, color: '#ff2d55', live: true, lateMs: 1 });
    await emit(
      page,
      'fired',
      Array.from({ length: 14 }, (_, i) => press(i)),
    );
    await page.evaluate(() => document.querySelectorAll('.log-entry').forEach((el, i) => (el.__row = i)));
    for (const batch of [[press(14)], [press(15), press(16)]]) await emit(page, 'fired', batch);
    const rows = await page.evaluate(() => [...document.querySelectorAll('.log-entry')].map((el) => [el.__row ?? null, el.textContent]));
    assert.equal(rows.length, 14);
    // Newest first: the three new rows, then the kept rows (marked 0 to 10 when the newest was P13).
    assert.deepEqual(
      rows.map(([row]) => row),
      [null, null, null, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10],
    );
    assert.deepEqual(
      rows.map(([, text]) => text.split(' ')[1]),
      Array.from({ length: 14 }, (_, i) => 'P' + (16 - i)),
    );
    assert.deepEqual(errors, []);
    await close();
  });

  it('"tmx-state" switches the language, opens the start song and loads it again once it is ready', async () => {
    const a = hashOf(0xa1);
    const b = hashOf(0xb2);
    const fixtures = {
      ...baseFixtures({ $error: 'not ready' }),
      get_song: { $byHash: { [a]: songData(a, { name: 'Alpha', analysis: null }) } },
    };
    const { page, errors, close } = await h.open({ fixtures });
    await page.waitForFunction(() => window.__FAKE__.listening('tmx-state') === 1);
    assert.equal(await page.locator('.songs .area-head').innerText(), 'BÀI\n0');

    const placedHere = [{ here: true, start: 0, dur: 1000, offset: 0 }];
    await emit(
      page,
      'tmx-state',
      snapshot({ lang: 'en', lastSong: 'gone', songs: [snapSong(b), snapSong(a, { state: 'analyzing', placed: placedHere })] }),
    );
    await waitStore(page, () => window.__TAMRIX_STORE__.getState().song?.doc?.name === 'Alpha', a);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    assert.match(await page.locator('.songs .area-head').innerText(), /^SONGS/);
    assert.equal(await state(page, () => window.__TAMRIX_STORE__.getState().hash), a);
    const settings = await calls(page, 'set_settings');
    assert.deepEqual(
      settings.map((c) => c.args),
      [{ patch: { lastSong: a } }],
    );
    assert.equal((await calls(page, 'get_song')).length, 1);

    // Still analysing: no new load. Then ready: loaded once, and not again while it stays ready.
    const analyzing = snapshot({ lang: 'en', songs: [snapSong(b), snapSong(a, { state: 'analyzing', placed: placedHere, pads: [4, 5] })] });
    await emit(page, 'tmx-state', analyzing);
    await page.evaluate(
      (h) =>
        window.__FAKE__.setReply('get_song', {
          doc: { hash: h, name: 'Alpha ready' },
          status: { state: 'ready' },
          analysis: { duration: 200 },
          presses: [],
        }),
      a,
    );
    const ready = snapshot({ lang: 'en', songs: [snapSong(b), snapSong(a, { placed: placedHere, pads: [4, 5] })] });
    await emit(page, 'tmx-state', ready);
    await waitStore(page, () => window.__TAMRIX_STORE__.getState().song?.analysis?.duration === 200);
    await emit(page, 'tmx-state', { ...ready, fired: 1 });
    await emit(page, 'tmx-state', { ...ready, fired: 2 });
    await page.waitForTimeout(50);
    assert.equal((await calls(page, 'get_song')).length, 2);
    // Only the change from 3,5 to 4,5 presses refreshed the document.
    assert.equal((await calls(page, 'get_doc')).length, 1);
    assert.deepEqual(errors, []);
    await close();
  });

  it('a change of press counts refreshes the presses, and the language follows only a changed setting', async () => {
    const a = hashOf(0xc3);
    const fixtures = {
      ...baseFixtures(snapshot({ lang: 'en', lastSong: a, songs: [snapSong(a)] })),
      get_song: songData(a, { name: 'Gamma' }),
      get_doc: { doc: { ...songData(a).doc, name: 'Gamma from disk' }, presses: [[{ t: 1 }], [{ t: 2 }, { t: 3 }]] },
    };
    const { page, close } = await h.open({ fixtures });
    await waitStore(page, () => window.__TAMRIX_STORE__.getState().song?.doc?.name === 'Gamma');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');
    await emit(page, 'tmx-state', snapshot({ lang: 'en', lastSong: a, songs: [snapSong(a, { pads: [1, 2] })] }));
    await waitStore(page, () => window.__TAMRIX_STORE__.getState().song?.presses?.[1]?.length === 2);
    assert.equal(await state(page, () => window.__TAMRIX_STORE__.getState().song.doc.name), 'Gamma from disk');
    await emit(page, 'tmx-state', snapshot({ lang: 'xx', lastSong: a, songs: [snapSong(a, { pads: [1, 2] })] }));
    await page.waitForFunction(() => document.documentElement.lang === 'vi');
    await close();
  });

  it('"analysis" takes the new analysis but keeps an edit that waits to be saved', async () => {
    const a = hashOf(0xd4);
    const fixtures = {
      ...baseFixtures(snapshot({ lastSong: a, songs: [snapSong(a)] })),
      get_song: songData(a, { name: 'Delta', analysis: { duration: 180, version: 1 } }),
      save_song: { $hold: true },
      get_presses: [[], []],
    };
    const { page, errors, close } = await h.open({ fixtures });
    await waitStore(page, () => window.__TAMRIX_STORE__.getState().song?.doc?.name === 'Delta');

    await page.evaluate(() => window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, name: 'Delta (edited)' })));
    await page.evaluate((h) => {
      window.__FAKE__.setReply('get_song', {
        doc: { hash: h, name: 'Delta (native)' },
        status: { state: 'ready' },
        analysis: { duration: 181, version: 2, vocals: true },
        presses: [[{ t: 1 }], []],
      });
    }, a);
    await emit(page, 'analysis', { hash: a });
    await waitStore(page, () => window.__TAMRIX_STORE__.getState().song?.analysis?.version === 2);
    let song = await state(page, () => window.__TAMRIX_STORE__.getState().song);
    assert.equal(song.doc.name, 'Delta (edited)');
    assert.deepEqual(song.presses, [[{ t: 1 }], []]);

    // The save under way holds the same protection; once it is done the native document is taken.
    await page.waitForFunction(() => window.__FAKE__.called('save_song').length === 1);
    assert.equal(await page.evaluate(() => window.__TAMRIX_EDIT__.busy()), true);
    await emit(page, 'analysis', { hash: a });
    await page.waitForTimeout(30);
    assert.equal(await state(page, () => window.__TAMRIX_STORE__.getState().song.doc.name), 'Delta (edited)');
    await page.evaluate((h) => window.__FAKE__.release('save_song', { ok: true, doc: { hash: h, name: 'Delta (edited)' } }), a);
    await page.waitForFunction(() => !window.__TAMRIX_EDIT__.busy());
    await emit(page, 'analysis', { hash: a });
    await waitStore(page, () => window.__TAMRIX_STORE__.getState().song?.doc?.name === 'Delta (native)');

    // An event for another song changes nothing.
    const before = (await calls(page, 'get_song')).length;
    await emit(page, 'analysis', { hash: hashOf(1) });
    await page.waitForTimeout(30);
    assert.equal((await calls(page, 'get_song')).length, before);
    assert.deepEqual(errors, []);
    await close();
  });

  it('"song-status" and "stems" update the open song and the stems map', async () => {
    const a = hashOf(0xe5);
    const fixtures = { ...baseFixtures(snapshot({ lastSong: a, songs: [snapSong(a)] })), get_song: songData(a) };
    const { page, close } = await h.open({ fixtures });
    await waitStore(page, () => window.__TAMRIX_STORE__.getState().song !== null);
    await emit(page, 'song-status', { hash: hashOf(2), state: 'error', progress: null, error: 'x' });
    await emit(page, 'song-status', { hash: a, state: 'analyzing', progress: 0.5 });
    await emit(page, 'stems', { hash: a, state: 'working', progress: 0.25 });
    await emit(page, 'stems', { state: 'ready' });
    const s = await state(page, () => {
      const st = window.__TAMRIX_STORE__.getState();
      return { status: st.song.status, stems: st.stems };
    });
    assert.deepEqual(s.status, { state: 'analyzing', progress: 0.5, error: '' });
    assert.deepEqual(s.stems, { [a]: { state: 'working', progress: 0.25, error: '' } });
    await close();
  });
});

describe('the frame', () => {
  it('the split bar clamps between 120 pixels and the maximum; a double click goes back to automatic', async () => {
    const { page, close } = await h.open({ fixtures: baseFixtures(snapshot()) });
    const bar = page.locator('.split-bar');
    const box = await bar.boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + 3;
    const expectMax = await page.evaluate(() => {
      const centre = document.querySelector('.centre');
      const head = document.querySelector('.song-head');
      return centre.clientHeight - head.offsetHeight - 7 - 80 - 170;
    });
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, 5, { steps: 4 });
    await page.mouse.up();
    assert.equal(await state(page, () => window.__TAMRIX_STORE__.getState().lowerH), expectMax);
    assert.equal(await page.evaluate(() => localStorage.getItem('tamrix.lowerH')), String(expectMax));
    assert.equal(Math.round((await page.locator('.lower').boundingBox()).height), expectMax);

    const b2 = await bar.boundingBox();
    await page.mouse.move(x, b2.y + 3);
    await page.mouse.down();
    await page.mouse.move(x, 915, { steps: 4 });
    await page.mouse.up();
    assert.equal(await state(page, () => window.__TAMRIX_STORE__.getState().lowerH), 120);

    await page.setViewportSize({ width: 1480, height: 920 });
    await bar.dblclick();
    assert.equal(await state(page, () => window.__TAMRIX_STORE__.getState().lowerH), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('tamrix.lowerH')), null);
    const auto = (await page.locator('.lower').boundingBox()).height;
    assert.ok(auto >= 260 && auto <= 330, `automatic height ${auto}`);
    await close();
  });

  it('with both storages refused (as where the browser blocks them) the page draws the open song and raises no error', async () => {
    const hash = hashOf(1);
    const fixtures = {
      ...baseFixtures(snapshot({ lastSong: hash, songs: [snapSong(hash, { name: 'Track 1' })] })),
      get_song: songData(hash, { name: 'Track 1' }),
    };
    const refuse = () => {
      for (const name of ['localStorage', 'sessionStorage'])
        Object.defineProperty(window, name, {
          configurable: true,
          get() {
            throw new DOMException('refused', 'SecurityError');
          },
        });
    };
    const { page, errors, close } = await h.open({ fixtures, init: [refuse] });
    await page.waitForFunction(() => document.querySelector('.song-name')?.textContent === 'Track 1');
    assert.equal(await state(page, () => window.__TAMRIX_STORE__.getState().lowerH), null);
    assert.deepEqual(errors, []);
    await close();
  });

  it('a stored height that no longer fits shrinks to the new maximum when the window gets smaller', async () => {
    const { page, close } = await h.open({ fixtures: baseFixtures(snapshot()) });
    await page.evaluate(() => localStorage.setItem('tamrix.lowerH', '400'));
    await page.reload();
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().lowerH === 400);
    // With the automatic interface size the page keeps its design height; without it the layout shrinks.
    await page.evaluate(() => window.__TAMRIX_UI__.setAuto(false));
    await page.setViewportSize({ width: 1480, height: 700 });
    const max = await page.evaluate(() => {
      const centre = document.querySelector('.centre');
      return centre.clientHeight - document.querySelector('.song-head').offsetHeight - 7 - 80 - 170;
    });
    assert.ok(max < 400);
    await page.waitForFunction((m) => window.__TAMRIX_STORE__.getState().lowerH === m, max);
    await close();
  });

  it('at a small window the page zooms itself and draws the timeline again at the zoomed pixel ratio', async () => {
    const hash = hashOf(1);
    const fixtures = { ...baseFixtures(snapshot({ lastSong: hash, songs: [snapSong(hash)] })), get_song: songData(hash) };
    // The page's own clock alone moves time, so that nothing else wakes the timeline once the pixel
    // ratio is decided (120 ms after the zoom).
    const { page, errors, close } = await h.open({ fixtures, width: 880, height: 560, clock: 'paused' });
    await page.locator('.timeline-canvas').waitFor();
    const look = () =>
      page.evaluate(() => {
        const c = document.querySelector('.timeline-canvas');
        return { zoom: document.documentElement.style.zoom, width: c.width, device: Math.round(c.getBoundingClientRect().width * devicePixelRatio) };
      });
    for (let i = 0; i < 40; i++) await page.clock.runFor(25);
    // The resize observer reports the zoomed box in one of the browser's own frames, which a busy machine
    // may give only after the steps above: the clock goes on until the canvas is drawn at the zoomed
    // size, for at most ten seconds.
    let drawn = await look();
    for (const end = Date.now() + 10000; drawn.width !== drawn.device && Date.now() < end; drawn = await look()) {
      await page.clock.runFor(25);
      await new Promise((done) => setTimeout(done, 20));
    }
    assert.equal(drawn.zoom, '0.595');
    assert.equal(drawn.width, drawn.device, JSON.stringify(drawn));
    assert.deepEqual(errors, []);
    await close();
  });

  it('the confirmation answers Escape with no and Enter with yes; the backdrop cancels, the panel does not', async () => {
    const { page, close } = await h.open({ fixtures: baseFixtures(snapshot({ lang: 'en' })) });
    await page.waitForFunction(() => document.documentElement.lang === 'en');
    const ask = () =>
      page.evaluate(() => {
        window.__yes = window.__yes || 0;
        window.__TAMRIX_STORE__.setState({
          confirm: { title: 'Remove?', text: '<i>Song</i> leaves', ok: 'Remove', danger: true, onOk: () => window.__yes++ },
        });
      });
    const open = () => page.evaluate(() => window.__TAMRIX_STORE__.getState().confirm !== null);
    const yes = () => page.evaluate(() => window.__yes);

    await ask();
    await page.locator('.panel.confirm').waitFor();
    assert.equal(await page.locator('.confirm-text').innerText(), '<i>Song</i> leaves');
    assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Remove');
    assert.equal(await page.locator('.panel-foot button').first().innerText(), 'Cancel');
    await page.keyboard.press('Escape');
    assert.equal(await open(), false);
    assert.equal(await yes(), 0);

    await ask();
    await page.locator('.panel.confirm').waitFor();
    await page.locator('.panel-body').click();
    assert.equal(await open(), true);
    await page.keyboard.press('Enter');
    assert.equal(await open(), false);
    await page.waitForFunction(() => window.__yes === 1);

    await ask();
    await page.mouse.click(5, 5);
    assert.equal(await open(), false);
    await page.waitForTimeout(30);
    assert.equal(await yes(), 1);
    await close();
  });

  it('a view that throws shows the error screen, and "Reload view" draws the interface again', async () => {
    const { page, close } = await h.open({ fixtures: baseFixtures(snapshot()) });
    await page.locator('.status-bar').waitFor();
    await page.evaluate(() => window.__TAMRIX_STORE__.setState({ log: {} }));
    await page.getByRole('heading', { name: 'Tamrix — UI error' }).waitFor();
    assert.match(await page.locator('.error-screen pre').innerText(), /TypeError/);
    assert.equal(await page.locator('.app').count(), 0);
    await page.evaluate(() => window.__TAMRIX_STORE__.setState({ log: [] }));
    await page.getByRole('button', { name: 'Reload view' }).click();
    await page.locator('.status-bar').waitFor();
    assert.equal(await page.locator('.error-screen').count(), 0);
    await close();
  });

  it('without a bridge the page draws its empty states and no error', async () => {
    const { page, errors, close } = await h.open({ bridge: false });
    await page.locator('.songs .empty').waitFor();
    assert.equal(
      await page.locator('.songs .empty').innerText(),
      'Chưa có bài nào. Đặt nhạc lên timeline Tovalic (bài hiện ra ở đây) hoặc mở một file nhạc.',
    );
    assert.equal(await page.locator('.song-head .empty').innerText(), 'Chọn một bài ở bên trái');
    assert.equal(await page.locator('.error-screen').count(), 0);
    assert.equal(await page.title(), 'Tamrix');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'vi');
    await page.waitForTimeout(50);
    assert.deepEqual(errors, []);
    await close();
  });

  it('outside text is drawn as text, never as markup', async () => {
    const a = hashOf(0xf6);
    const evil = '<img src=x onerror="window.__owned=1">';
    const fixtures = { ...baseFixtures(snapshot({ lastSong: a, songs: [snapSong(a, { name: evil })] })), get_song: songData(a, { name: evil }) };
    const { page, close } = await h.open({ fixtures });
    await page.locator('.song-name').waitFor();
    assert.equal(await page.locator('.song-name').innerText(), evil);
    await emit(page, 'fired', [{ pad: evil, label: evil, live: true, lateMs: 0 }]);
    assert.match(await page.locator('.log-entry').first().innerText(), /<img src=x/);
    assert.equal(await page.locator('img[src="x"]').count(), 0);
    assert.equal(await page.evaluate(() => window.__owned), undefined);
    await close();
  });

  it('a drop registers every file and opens the first one that registered', async () => {
    const a = hashOf(0x77);
    const fixtures = {
      ...baseFixtures(snapshot()),
      open_files: [
        { path: '/x.txt', error: 'not audio' },
        { path: '/a.wav', hash: a },
        { path: '/b.wav', hash: hashOf(0x78) },
      ],
      get_song: songData(a, { name: 'Dropped' }),
    };
    const { page, close } = await h.open({ fixtures });
    await page.waitForFunction(() => window.__FAKE__.called('get_state').length === 1);
    await page.evaluate(() => window.__FAKE__.drop(['/x.txt', '/a.wav', '/b.wav']));
    await waitStore(page, () => window.__TAMRIX_STORE__.getState().song?.doc?.name === 'Dropped');
    assert.deepEqual(
      (await calls(page, 'open_files')).map((c) => c.args),
      [{ paths: ['/x.txt', '/a.wav', '/b.wav'] }],
    );
    assert.deepEqual(
      (await calls(page, 'get_song')).map((c) => c.args),
      [{ hash: a }],
    );
    await close();
  });
});

describe('start of the page', () => {
  it('asks for the state and the info, and listens to every event it follows', async () => {
    const { page, close } = await h.open({ fixtures: baseFixtures(snapshot()) });
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().info !== null);
    const names = await page.evaluate(() => window.__FAKE__.calls.map((c) => c.name));
    assert.deepEqual(names.slice(0, 2), ['get_state', 'app_info']);
    for (const ev of ['tmx-state', 'clock', 'fired', 'song-status', 'resolume', 'stems', 'analysis'])
      assert.equal(await page.evaluate((n) => window.__FAKE__.listening(n), ev), 1, ev);
    assert.equal(await page.evaluate(() => window.__FAKE__.listening('ready')), 0);
    await close();
  });

  it('first full draw of the frame with a 200-song snapshot (reported; goal under 300 ms)', async () => {
    const songs = Array.from({ length: 200 }, (_, i) => snapSong(hashOf(i + 1), { name: 'Track ' + (i + 1) }));
    const fixtures = { ...baseFixtures(snapshot({ lastSong: hashOf(1), songs })), get_song: songData(hashOf(1), { name: 'Track 1' }) };
    const { page, close } = await h.open({ fixtures });
    const handle = await page.waitForFunction(
      () => {
        const st = window.__TAMRIX_STORE__?.getState();
        const drawn =
          document.querySelector('.songs .area-head')?.textContent?.endsWith('200') &&
          document.querySelector('.song-name')?.textContent === 'Track 1';
        return st?.song && drawn ? performance.now() : 0;
      },
      undefined,
      { polling: 'raf', timeout: 10000 },
    );
    const ms = await handle.jsonValue();
    console.log(`# first full draw with 200 songs: ${ms.toFixed(1)} ms after navigation start (goal < 300 ms)`);
    assert.ok(ms > 0);
    await close();
  });
});
