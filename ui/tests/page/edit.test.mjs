import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { hashOf, snapSong } from './fixtures.mjs';
import { timelineFixtures } from './timelineFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const saves = (page) => page.evaluate(() => window.__FAKE__.called('save_song'));
const names = (page) => page.evaluate(() => window.__FAKE__.calls.map((c) => c.name));
const doc = (page) => page.evaluate(() => window.__TAMRIX_STORE__.getState().song.doc);

async function open(opts = {}) {
  const f = timelineFixtures({ pads: 2, total: 20, duration: 40, ...opts });
  const o = await h.open({ fixtures: f.fixtures, clock: true });
  await o.page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song);
  await o.page.clock.pauseAt(new Date('2026-01-01T12:01:00Z'));
  return { ...o, f };
}

// The fingerprint as written down for pads files, computed here on its own to check the page's.
function fingerprint(d) {
  const drop = new Set(['key', 'id', 'file', 'fileSig']);
  const canon = (v) => {
    if (Array.isArray(v)) return v.map(canon);
    if (v && typeof v === 'object')
      return Object.fromEntries(
        Object.keys(v)
          .sort()
          .filter((k) => !drop.has(k))
          .map((k) => [k, canon(v[k])]),
      );
    if (typeof v === 'number' && Number.isFinite(v) && !Number.isInteger(v)) return Number(Math.fround(v).toPrecision(9));
    return v;
  };
  const text = JSON.stringify(
    canon({ pads: d.pads ?? [], bpm: d.bpm ?? null, beatsPerBar: d.beatsPerBar || 4, downbeatShift: d.downbeatShift ?? 0 }),
  );
  let x = 2166136261;
  for (let i = 0; i < text.length; i++) x = Math.imul(x ^ text.charCodeAt(i), 16777619) >>> 0;
  return '2:' + x.toString(16).padStart(8, '0');
}

describe('song editing', () => {
  // An action's save waits for the frames that show it, at most 100 ms.
  it('an action right after typing saves without the typing delay, with both changes, and cancels the typing timer', async () => {
    const { page, close } = await open();
    const type = (n) =>
      page.evaluate((v) => window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, pads: d.pads.map((p, i) => (i ? p : { ...p, name: v })) })), n);
    await type('Typed');
    await page.evaluate(() => window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, downbeatShift: 1 }), true));
    await page.clock.runFor(100);
    await page.waitForFunction(() => window.__FAKE__.called('save_song').length === 1);
    await page.clock.runFor(500);
    const all = await saves(page);
    assert.equal(all.length, 1);
    assert.equal(all[0].args.doc.pads[0].name, 'Typed');
    assert.equal(all[0].args.doc.downbeatShift, 1);
    await close();
  });

  it('changes during a running save give exactly one more save, with the newest document', async () => {
    const { page, close, f } = await open();
    await page.evaluate(() => window.__FAKE__.setReply('save_song', { $hold: true }));
    const act = (v) => page.evaluate((x) => window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, downbeatShift: x }), true), v);
    await act(1);
    await page.clock.runFor(100);
    await page.waitForFunction(() => window.__FAKE__.called('save_song').length === 1);
    for (const v of [2, 3, 4]) {
      await act(v);
      await page.clock.runFor(100);
    }
    assert.equal((await saves(page)).length, 1);
    await page.evaluate((d) => window.__FAKE__.setReply('save_song', { ok: true, doc: d }), f.data.doc);
    await page.evaluate((d) => window.__FAKE__.release('save_song', { ok: true, doc: d }), f.data.doc);
    await page.waitForFunction(() => window.__FAKE__.called('save_song').length === 2);
    await page.clock.runFor(500);
    const all = await saves(page);
    assert.equal(all.length, 2);
    assert.equal(all[1].args.doc.downbeatShift, 4);
    assert.equal((await doc(page)).downbeatShift, 4, 'the reply of the first save did not overwrite the newer edit');
    await close();
  });

  it('undo and redo walk back and forth through typed, merged and action edits', async () => {
    const { page, close } = await open();
    // The menu drops a repeat of the same item within 500 ms (a key may have run it already).
    const menu = async (id) => {
      await page.evaluate((x) => window.__TAMRIX_MENU__.dispatch(x), id);
      await page.clock.runFor(600);
    };
    const edit = (patch, isAction, kind) =>
      page.evaluate(([p, a, k]) => window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, ...p }), a, k ?? undefined), [patch, isAction, kind ?? null]);
    await edit({ name: 'A' }, true);
    await edit({ name: 'AB' }, false);
    await page.clock.runFor(500);
    await edit({ name: 'ABC' }, false);
    await page.clock.runFor(1300);
    await edit({ beatsPerBar: 3 }, true);
    await edit({ downbeatShift: 2 }, true, 'merge');
    assert.deepEqual(await page.evaluate(() => window.__TAMRIX_STORE__.getState().histN), [3, 0]);
    const shape = async () => {
      const d = await doc(page);
      return [d.name, d.beatsPerBar, d.downbeatShift];
    };
    await menu('undo');
    assert.deepEqual(await shape(), ['ABC', 4, 0]);
    await menu('undo');
    assert.deepEqual(await shape(), ['A', 4, 0]);
    await menu('undo');
    assert.deepEqual(await shape(), ['Generated', 4, 0]);
    await menu('redo');
    await menu('redo');
    assert.deepEqual(await shape(), ['ABC', 4, 0]);
    assert.deepEqual(await page.evaluate(() => window.__TAMRIX_STORE__.getState().histN), [2, 1]);
    await menu('redo');
    assert.deepEqual(await shape(), ['ABC', 3, 2]);
    // Each step is saved at once.
    await page.clock.runFor(1);
    await page.waitForFunction(() => window.__FAKE__.called('save_song').at(-1)?.args.doc.downbeatShift === 2);
    await close();
  });

  it('Save as binds the document to the ".tamrix" name with its fingerprint, saves it, then exports', async () => {
    const { page, close, f } = await open();
    await page.evaluate(() => {
      window.__TAMRIX_PICK__ = { save: '/shows/friday' };
      window.__FAKE__.setReply('export_song', { ok: true });
    });
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('saveAs'));
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().fileMsg?.kind === 'saved');
    const order = (await names(page)).filter((n) => n === 'save_song' || n === 'export_song');
    assert.deepEqual(order, ['save_song', 'export_song']);
    const sent = (await saves(page))[0].args.doc;
    assert.equal(sent.file, '/shows/friday.tamrix');
    assert.equal(sent.fileSig, fingerprint(f.data.doc));
    assert.deepEqual((await page.evaluate(() => window.__FAKE__.called('export_song')))[0].args, { hash: f.hash, path: '/shows/friday.tamrix' });
    const msg = await page.evaluate(() => window.__TAMRIX_STORE__.getState().fileMsg);
    assert.equal(msg.name, 'friday.tamrix');
    assert.equal((await page.evaluate(() => window.__FAKE__.called('dialog:save'))).length, 0, 'the automation answered');
    await close();
  });

  it('a failed export restores the old binding and says why', async () => {
    const { page, close } = await open();
    await page.evaluate(() => {
      window.__TAMRIX_PICK__ = { save: '/ro/x.tamrix' };
      window.__FAKE__.setReply('export_song', { ok: false, error: 'read-only file system' });
    });
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('saveAs'));
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().fileMsg?.kind === 'err');
    assert.deepEqual(await page.evaluate(() => window.__TAMRIX_STORE__.getState().fileMsg), {
      kind: 'err',
      text: 'read-only file system',
      path: '/ro/x.tamrix',
    });
    const d = await doc(page);
    assert.equal(d.file, '');
    assert.equal(d.fileSig, '');
    await close();
  });

  it('Open of a pads file imports it into its listed song, or into the song its audio path registers', async () => {
    const { page, close, f } = await open();
    const other = hashOf(0x99);
    const third = hashOf(0x55);
    await page.evaluate(
      ([snap, o, t, d]) => {
        window.__FAKE__.emit('tmx-state', { ...snap, songs: [...snap.songs, o] });
        const as = (hash, name) => ({ ...d, doc: { ...d.doc, hash, name } });
        window.__FAKE__.setReply('get_song', { $byHash: { [o.hash]: as(o.hash, 'Other'), [t]: as(t, 'Third') } });
        window.__FAKE__.setReply('read_tamrix', { ok: true, song: { hash: o.hash, name: 'Other', pads: [] } });
        window.__FAKE__.setReply('import_pads', { ok: true });
        window.__FAKE__.setReply('open_files', [
          { path: '/m/none.wav', error: 'unreadable' },
          { path: '/m/third.wav', hash: t },
        ]);
      },
      [f.fixtures.get_state, snapSong(other, { name: 'Other' }), third, f.data],
    );
    await page.evaluate(() => window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, name: 'edited' }), true));
    await page.evaluate(() => {
      window.__TAMRIX_PICK__ = { open: '/pads/other.tamrix' };
      window.__TAMRIX_MENU__.dispatch('open');
    });
    await page.clock.runFor(10);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().fileMsg?.kind === 'opened');
    let st = await page.evaluate(() => ({
      hash: window.__TAMRIX_STORE__.getState().hash,
      hist: window.__TAMRIX_STORE__.getState().histN,
      doc: window.__TAMRIX_STORE__.getState().song.doc,
    }));
    assert.equal(st.hash, other);
    assert.deepEqual((await page.evaluate(() => window.__FAKE__.called('import_pads')))[0].args, { hash: other, path: '/pads/other.tamrix' });
    assert.equal(st.doc.file, '/pads/other.tamrix');
    assert.equal(st.doc.fileSig, fingerprint(st.doc));
    assert.deepEqual(st.hist, [0, 0], 'opening ends with an empty history');
    assert.ok((await page.evaluate(() => window.__FAKE__.called('set_settings'))).some((c) => c.args.patch.lastSong === other));

    // A file whose song is not listed: its audio path is opened and the first registered entry is used.
    await page.clock.runFor(600);
    await page.evaluate(() => {
      window.__FAKE__.setReply('read_tamrix', { ok: true, song: { hash: 'ffffffffffffffff', name: 'Third', path: '/m/third.wav', pads: [] } });
      window.__TAMRIX_PICK__ = { open: '/pads/third.tamrix' };
      window.__TAMRIX_STORE__.setState({ fileMsg: null });
      window.__TAMRIX_MENU__.dispatch('open');
    });
    await page.clock.runFor(10);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().fileMsg?.kind === 'opened');
    st = await page.evaluate(() => window.__TAMRIX_STORE__.getState().hash);
    assert.equal(st, third);
    assert.deepEqual(
      (await page.evaluate(() => window.__FAKE__.called('open_files'))).map((c) => c.args),
      [{ paths: ['/m/third.wav'] }],
    );

    // Not a pads file: the native error text, or "not a Tamrix file".
    await page.clock.runFor(600);
    await page.evaluate(() => {
      window.__FAKE__.setReply('read_tamrix', { ok: false });
      window.__TAMRIX_PICK__ = { open: '/x.json' };
      window.__TAMRIX_MENU__.dispatch('open');
    });
    await page.clock.runFor(10);
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().fileMsg?.kind === 'err');
    assert.equal(await page.evaluate(() => window.__TAMRIX_STORE__.getState().fileMsg.text), 'not a Tamrix file');
    await close();
  });
});
