import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, shownText } from './harness.mjs';
import { appInfo, hashOf, snapshot, stemsNone } from './fixtures.mjs';
import { padHash, padSong, presetPads } from './padsFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const fixtures = (more = {}) => ({
  get_state: snapshot({ lang: 'en' }),
  app_info: appInfo,
  stems_status: stemsNone,
  set_settings: {},
  save_song: { ok: true },
  get_presses: null,
  midi_reach: { midiOut: true, heard: null },
  resolume_refresh: null,
  resolume_watch: null,
  midi_learn: { on: false },
  ...more,
});

/** Opens a page with the pad song loaded into the store. */
async function openSong(opts = {}, song = padSong()) {
  const o = await h.open({ fixtures: fixtures(opts.fixtures), clock: opts.clock, lang: 'en' });
  await o.page.waitForFunction(() => window.__FAKE__.listening('tmx-state') === 1);
  await o.page.evaluate(([hash, s]) => window.__TAMRIX_STORE__.setState({ hash, song: s, pad: 0 }), [padHash, song]);
  await o.page.locator('.pad-tile').first().waitFor();
  return o;
}

const doc = (page) => page.evaluate(() => window.__TAMRIX_STORE__.getState().song.doc);
const rule = async (page, i = 0) => (await doc(page)).pads[i].rule;
const calls = (page, name) => page.evaluate((n) => window.__FAKE__.called(n), name);
const setRange = (page, selector, value) =>
  page.locator(selector).evaluate((el, v) => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    set.call(el, String(v));
    el.dispatchEvent(new Event('input', { bubbles: true }));
  }, value);
const typeNumber = async (page, selector, text) => {
  const f = page.locator(selector).first();
  await f.fill(text);
  await f.press('Enter');
};

describe('rule editor', () => {
  it('choosing each source writes its default min and its grid settings, and shows its rows', async () => {
    const { page, errors, close } = await openSong();
    const cases = [
      // source, min written, snap/pattern/grid written, max slider, pattern box, stems row
      ['phrase', 0.3, null, false, false, false],
      ['bar', 0.3, null, false, false, false],
      ['beat', 0, null, false, false, false],
      ['kick', 0.45, 'sixteenth', true, true, false],
      ['snareonly', 0.45, 'sixteenth', true, true, false],
      ['clap', 0.45, 'sixteenth', true, true, false],
      ['hat', 0.45, 'sixteenth', true, true, false],
      ['offbeat', 0.3, 'eighth', true, true, false],
      ['bass', 0.2, null, true, true, true],
      ['vocal', 0.3, null, true, false, true],
      ['accent', 0.45, null, true, false, false],
      ['hit', 0.8, null, true, false, false],
      ['section', 0.8, null, false, false, false],
      ['drop', 0.8, null, false, false, false],
      ['build', 0, null, true, false, false],
      ['cut', 0, null, false, false, false],
      ['break', 0, null, false, false, false],
      ['fill', 0.2, null, true, false, false],
      ['manual', 0.2, null, false, false, false],
    ];
    for (const [source, min, grid, maxRow, patternRow, stemsRow] of cases) {
      await page.evaluate(() => {
        const st = window.__TAMRIX_STORE__.getState();
        const pads = st.song.doc.pads.map((p, i) => (i === 0 ? { ...p, rule: { ...p.rule, snap: false, pattern: false, grid: 'beat' } } : p));
        window.__TAMRIX_STORE__.setState({ song: { ...st.song, doc: { ...st.song.doc, pads } } });
      });
      await page.locator('.rule-source').selectOption(source);
      const seen = await page.evaluate(() => ({
        r: window.__TAMRIX_STORE__.getState().song.doc.pads[0].rule,
        rows: ['.rule-max', '.rule-pattern', '.stems-need'].map((q) => document.querySelectorAll(q).length),
      }));
      assert.equal(seen.r.source, source);
      assert.equal(seen.r.min, min, source);
      const wrote = [seen.r.snap, seen.r.pattern, seen.r.grid];
      assert.deepEqual(wrote, grid ? [true, true, grid] : [false, false, 'beat'], source);
      assert.deepEqual(seen.rows, [maxRow, patternRow, stemsRow].map(Number), source);
    }
    // "snare" keeps what the others set.
    await page.locator('.rule-source').selectOption('kick');
    await page.locator('.rule-source').selectOption('snare');
    assert.deepEqual(await rule(page).then((r) => [r.snap, r.pattern, r.grid]), [true, true, 'sixteenth']);
    assert.deepEqual(errors, []);
    await close();
  });

  it('every row of a drum pad writes its rule field', async () => {
    const { page, errors, close } = await openSong();
    await page.evaluate(() => {
      const st = window.__TAMRIX_STORE__.getState();
      const pads = st.song.doc.pads.map((p, i) => (i === 0 ? { ...p, rule: { ...p.rule, max: 0.4, added: [1.5, 2.5], removed: [3] } } : p));
      window.__TAMRIX_STORE__.setState({ song: { ...st.song, doc: { ...st.song.doc, pads } } });
    });
    await setRange(page, '.rule-min', 0.6);
    assert.deepEqual(await rule(page).then((r) => [r.min, r.max]), [0.6, 0.6]);
    await setRange(page, '.rule-max', 0.2);
    assert.equal((await rule(page)).max, 0.6);
    await setRange(page, '.rule-max', 0.9);
    assert.equal((await rule(page)).max, 0.9);
    await typeNumber(page, '.rule-perBar', '40');
    assert.equal((await rule(page)).perBar, 32);
    await page.locator('.pos-3').click();
    await page.locator('.pos-0').click();
    await page.locator('.pos-1').click();
    assert.deepEqual((await rule(page)).pos, [0, 1, 3]);
    await page.locator('.pos-0').click();
    assert.deepEqual((await rule(page)).pos, [1, 3]);
    await page.locator('.pos-all').click();
    assert.deepEqual((await rule(page)).pos, []);
    await page.locator('.rule-snap').check();
    assert.deepEqual(await rule(page).then((r) => [r.snap, r.grid]), [true, 'sixteenth']);
    await page.locator('.grid-beat').click();
    await page.locator('.rule-snap').uncheck();
    await page.locator('.rule-snap').check();
    assert.equal((await rule(page)).grid, 'beat');
    await page.locator('.rule-pattern').check();
    assert.equal((await rule(page)).pattern, true);
    await typeNumber(page, '.rule-every', '5');
    assert.equal((await rule(page)).every, 5);
    await typeNumber(page, '.rule-every', '0');
    await typeNumber(page, '.rule-skip', '2,6');
    await typeNumber(page, '.rule-gap', '12000');
    assert.deepEqual(await rule(page).then((r) => [r.every, r.skip, r.minGapMs]), [1, 3, 10000]);
    await typeNumber(page, '.rule-every', 'abc');
    assert.equal(await page.locator('.rule-every').inputValue(), '1');
    await page.locator('.rule-levelMin').selectOption('4');
    await page.locator('.rule-levelMax').selectOption('2');
    assert.deepEqual(await rule(page).then((r) => [r.levelMin, r.levelMax]), [4, 2]);
    await page.locator('.kind-drop').click();
    await page.locator('.kind-intro').click();
    await page.locator('.kind-drop').click();
    await page.locator('.kind-outro').click();
    assert.deepEqual((await rule(page)).kinds, ['intro', 'outro']);
    await page.evaluate(() => window.__TAMRIX_STORE__.setState({ view: { start: 12.34, span: 10, follow: false } }));
    await page.locator('.range-add').click();
    assert.deepEqual((await rule(page)).ranges, [[12.3, 22.3]]);
    assert.equal(await shownText(page.locator('.range-chip')), '12.3–22.3 s\n✕');
    await page.locator('.range-chip .x').click();
    assert.deepEqual((await rule(page)).ranges, []);
    assert.equal(await page.locator('.manual-clear').innerText(), 'Clear the hand edits (2+1−)');
    await page.locator('.manual-clear').click();
    assert.deepEqual(await rule(page).then((r) => [r.added, r.removed]), [[], []]);
    await page.locator('.rule-source').selectOption('phrase');
    await typeNumber(page, '.rule-bars', '8');
    assert.equal((await rule(page)).bars, 8);
    // Rule rows are typing edits: one save after the pause, with the newest rule.
    await page.evaluate(() => window.__TAMRIX_EDIT__.flushSave());
    const saves = await calls(page, 'save_song');
    assert.equal(saves.at(-1).args.doc.pads[0].rule.bars, 8);
    await close();
    assert.deepEqual(errors, []);
  });
});

describe('pads grid and pad sets', () => {
  it('adds the missing layers, stops at 16, and replaces with fresh ids', async () => {
    const sources = [
      'kick',
      'snare',
      'accent',
      'hat',
      'bass',
      'vocal',
      'offbeat',
      'hit',
      'beat',
      'bar',
      'fill',
      'build',
      'drop',
      'cut',
      'break',
      'section',
    ];
    const { page, errors, close } = await openSong({ fixtures: { pad_preset: presetPads(sources) } });
    await page.locator('.pad-tile').nth(1).click();
    await page.locator('.pad-sets').selectOption('add');
    let d = await doc(page);
    // kick and accent are in the song already and are skipped (their ids p3 and p5 stay unused); the
    // others follow in preset order without targets until 16.
    assert.equal(d.pads.length, 16);
    assert.deepEqual(
      d.pads.slice(2, 5).map((p) => [p.id, p.rule.source, p.targets.length]),
      [
        ['p4', 'snare', 0],
        ['p6', 'hat', 0],
        ['p7', 'bass', 0],
      ],
    );
    assert.equal(await page.evaluate(() => window.__TAMRIX_STORE__.getState().pad), 0);
    assert.equal(await page.locator('.pad-tile.add').count(), 0);
    assert.equal(await page.locator('.pad-sets option[value="add"]').isDisabled(), true);
    assert.deepEqual(
      (await calls(page, 'pad_preset')).map((c) => c.args),
      [{ name: 'layers' }],
    );
    await page.locator('.pad-sets').selectOption('classic');
    const before = new Set(d.pads.map((p) => p.id));
    d = await doc(page);
    // Fresh ids: the lowest ones no pad of the replaced set had (p3 and p5 were skipped by the add).
    assert.deepEqual(
      d.pads.slice(0, 3).map((p) => p.id),
      ['p3', 'p5', 'p19'],
    );
    assert.equal(d.pads.filter((p) => before.has(p.id)).length, 0);
    assert.equal(d.pads.length, 16);
    assert.equal(await page.locator('.pad-sets').inputValue(), '');
    // A failing preset changes nothing.
    await page.evaluate(() => window.__FAKE__.setReply('pad_preset', { $error: 'x' }));
    await page.locator('.pad-sets').selectOption('layers');
    assert.equal((await doc(page)).pads[0].id, 'p3');
    assert.deepEqual(errors, []);
    await close();
  });

  it('tiles select, switch on and off, add and delete pads; the press counts and the MIDI mark show', async () => {
    const { page, errors, close } = await openSong({ fixtures: { midi_reach: { midiOut: true, heard: false, port: 'Tamrix', inputs: ['IAC'] } } });
    const tiles = page.locator('.pad-tile');
    assert.match(await tiles.nth(0).innerText(), /Kick\n16 presses/);
    await page.locator('.pad-unheard').waitFor();
    assert.equal(await tiles.nth(1).locator('.pad-unheard').count(), 1);
    await tiles.nth(0).dblclick();
    assert.equal((await doc(page)).pads[0].enabled, false);
    assert.match(await tiles.nth(0).innerText(), /OFF/);
    await page.locator('.pad-tile.add').click();
    let d = await doc(page);
    assert.deepEqual([d.pads[2].id, d.pads[2].name, d.pads[2].color, d.pads[2].rule.source], ['p3', 'Pad 3', '#2ad4ff', 'accent']);
    assert.equal(await page.evaluate(() => window.__TAMRIX_STORE__.getState().pad), 2);
    await page.locator('.pad-remove').click();
    assert.equal(await page.evaluate(() => window.__TAMRIX_STORE__.getState().pad), 1);
    await tiles.nth(0).click();
    await page.locator('.pad-remove').click();
    d = await doc(page);
    assert.deepEqual(
      d.pads.map((p) => p.id),
      ['p2'],
    );
    assert.equal(await page.evaluate(() => window.__TAMRIX_STORE__.getState().pad), 0);
    // A deleted id is taken again by the next new pad.
    await page.locator('.pad-tile.add').click();
    assert.deepEqual(
      (await doc(page)).pads.map((p) => [p.id, p.color]),
      [
        ['p2', '#3dffa0'],
        ['p1', '#ff7a1a'],
      ],
    );
    assert.deepEqual(errors, []);
    await close();
  });

  it('a fired press lights its tile through the glow layer alone, briefly; presses of another song or pad light nothing', async () => {
    const { page, errors, close } = await openSong();
    const look = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.pad-tile[data-pad]')].map((el) => ({
          glow: getComputedStyle(el.querySelector('.pad-glow')).opacity,
          same: el.__seen === true,
          cls: el.className,
          box: JSON.stringify(el.getBoundingClientRect()),
        })),
      );
    const fire = (entries) => page.evaluate((p) => window.__FAKE__.emit('fired', p), entries);
    await page.evaluate(() => document.querySelectorAll('.pad-tile[data-pad]').forEach((el) => (el.__seen = true)));
    const atRest = await look();
    assert.deepEqual(
      atRest.map((t) => t.glow),
      ['0', '0'],
    );
    const cases = [
      // entries fired, glow opacities right after
      [[{ song: hashOf(0x77), pad: 'Pad 2', color: '#3dffa0' }], ['0', '0']],
      [[{ song: padHash, pad: 'Pad 2', color: '#ffffff' }], ['0', '0']],
      // Lit is just under 1: a change to or from full opacity has the engine paint the tile again.
      [[{ song: padHash, pad: 'Pad 2', color: '#3dffa0' }], ['0', '0.99']],
      [[{ song: padHash, pad: 'Kick', color: '#ff7a1a' }], ['0.99', '0']],
    ];
    for (const [entries, glows] of cases) {
      await fire(entries);
      const now = await look();
      assert.deepEqual(
        now.map((t) => t.glow),
        glows,
        JSON.stringify(entries),
      );
      // The tiles are neither drawn again nor laid out: the same nodes, classes and boxes.
      assert.deepEqual(
        now.map((t) => [t.same, t.cls, t.box]),
        atRest.map((t) => [true, t.cls, t.box]),
      );
    }
    await page.waitForFunction(() => [...document.querySelectorAll('.pad-glow')].every((g) => getComputedStyle(g).opacity === '0'));
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('target picker', () => {
  it('recognises a typed address once for all its keystrokes, falls back when the command fails, and Use adapts the pad', async () => {
    const { page, errors, close } = await openSong({ clock: true, fixtures: { recognize_osc: { $error: 'no composition' } } });
    await page.clock.pauseAt(new Date('2026-01-01T12:10:00Z'));
    await page.locator('.pad-tile').nth(1).click();
    await page.locator('.add-target').click();
    await page.locator('.tab-osc').click();
    const address = page.locator('.osc-address');
    await address.fill('');
    const typed = ' /Composition/Layers/1/Video/Opacity';
    await address.pressSequentially(typed);
    const asked = async () => (await calls(page, 'recognize_osc')).map((c) => c.args.address).filter((a) => a.length > 1);
    assert.deepEqual(await asked(), []);
    await page.clock.runFor(100);
    await page.locator('.recog').filter({ hasText: 'fader' }).waitFor();
    assert.deepEqual(await asked(), [typed]);
    assert.match(await page.locator('.recog').innerText(), /Float.*fader.*1 · video · opacity/s);
    assert.match(await page.locator('.picker-candidate').innerText(), /1 · video · opacity/);
    await page.locator('.picker-use').click();
    const pad = (await doc(page)).pads[1];
    // The MIDI-key target is replaced, the address stored in lower case, the mode becomes float, the name follows.
    assert.equal(pad.targets.length, 1);
    assert.deepEqual(
      { ...pad.targets[0], id: /^t[0-9a-z]{6}$/.test(pad.targets[0].id) },
      {
        kind: 'osc',
        name: '1 · video · opacity',
        address: '/composition/layers/1/video/opacity',
        args: [{ type: 'float', value: 1 }],
        upArgs: [{ type: 'float', value: 0 }],
        host: '',
        port: 0,
        ptype: 'range',
        piano: false,
        id: true,
        key: '',
      },
    );
    assert.deepEqual([pad.mode, pad.flashMs, pad.name], ['float', 120, '1 · video · opacity']);
    assert.equal(await page.evaluate(() => window.__TAMRIX_STORE__.getState().picker), null);
    assert.match(await page.locator('.mode-note').innerText(), /Set to Float: the target is a fader/);
    // The stored target shows its stored (normalised) address: one request for that text, and none
    // again while the dialog stays open.
    await page.locator('.target-line .edit').click();
    await page.locator('.tab-osc').click();
    await page.clock.runFor(200);
    await page.locator('.target-line .edit').count();
    await page.clock.runFor(200);
    assert.deepEqual(await asked(), [typed, '/composition/layers/1/video/opacity']);
    // Typing a port that is not a number stores 0; the release value switched off stores [].
    await page.locator('.osc-port').fill('70x');
    await page.locator('.osc-up').uncheck();
    await page.locator('.picker-use').click();
    const t2 = (await doc(page)).pads[1].targets[0];
    assert.deepEqual([t2.port, t2.upArgs, t2.id === pad.targets[0].id], [0, [], true]);
    assert.deepEqual(errors, []);
    await close();
  });

  it('a changed address gets a new id, Cancel changes nothing and a MIDI key is added beside', async () => {
    const song = padSong();
    song.doc.pads[0].targets = [{ id: 'tk', key: 'n:1:36', kind: 'osc', name: 'A', address: '/a', args: [{ type: 'int', value: 1 }], upArgs: [] }];
    const { page, errors, close } = await openSong({ clock: true, fixtures: { recognize_osc: null } }, song);
    await page.locator('.target-line .edit').click();
    await page.locator('.osc-address').fill('/b');
    await page.locator('.picker-cancel').click();
    assert.equal((await doc(page)).pads[0].targets[0].address, '/a');
    await page.locator('.target-line .edit').click();
    await page.locator('.osc-address').fill('/b');
    await page.clock.runFor(100);
    await page.locator('.picker-use').click();
    const t = (await doc(page)).pads[0].targets[0];
    assert.deepEqual([t.address, t.key, t.id !== 'tk', t.name], ['/b', '', true, 'b']);
    await page.locator('.add-target').click();
    await page.locator('.tab-midi').click();
    await page.locator('.picker-use').click();
    const d = (await doc(page)).pads[0];
    assert.deepEqual(
      d.targets.map((x) => x.kind),
      ['osc', 'midi'],
    );
    assert.deepEqual([d.name, d.mode], ['Kick', 'trigger']);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('pad split', () => {
  it('splits a kick pad by strength and by place into the parts the buttons name', async () => {
    const { page, errors, close } = await openSong();
    const byStrength = page.locator('.split-row .chip').nth(0);
    const byPlace = page.locator('.split-row .chip').nth(1);
    assert.equal(await shownText(byStrength), '✂ ' + (await shownText(byStrength)).slice(2).replace(/ \(\d\)$/, '') + ' (3)');
    assert.match(await byPlace.innerText(), /\(3\)$/);
    await byStrength.click();
    let pads = (await doc(page)).pads;
    assert.deepEqual(
      pads.map((p) => [p.id, p.name]),
      [
        ['p1', 'Kick · strong'],
        ['p3', 'Kick · medium'],
        ['p4', 'Kick · soft'],
        ['p2', 'Pad 2'],
      ],
    );
    const r4 = (v) => Math.round(v * 1e4) / 1e4;
    assert.deepEqual(
      pads.slice(0, 3).map((p) => [r4(p.rule.min), r4(p.rule.max)]),
      [
        [0.9, 1],
        [0.65, 0.8995],
        [0.3, 0.6495],
      ],
    );
    assert.deepEqual(
      pads.slice(1, 3).map((p) => p.color),
      ['#2ad4ff', '#ff4d8d'],
    );
    // One undo step of the split: the native save goes out at once.
    await page.evaluate(() => window.__TAMRIX_EDIT__.flushSave());
    assert.equal((await calls(page, 'save_song')).at(-1).args.doc.pads.length, 4);
    await page.evaluate(([h, s]) => window.__TAMRIX_STORE__.setState({ hash: h, song: s, pad: 0 }), [padHash, padSong()]);
    await byPlace.click();
    pads = (await doc(page)).pads;
    assert.deepEqual(
      pads.slice(0, 3).map((p) => [p.name, p.rule.pos]),
      [
        ['Kick · beat 1', [1]],
        ['Kick · beat 3', [3]],
        ['Kick · beats 2 & 4', [2, 4]],
      ],
    );
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('pad editor', () => {
  it('mode, hold, float, sharing, swaps and target rows edit the pad', async () => {
    const song = padSong();
    const osc = (id, name) => ({
      id,
      key: 'n:1:' + id.length,
      kind: 'osc',
      name,
      address: '/x/' + name,
      args: [{ type: 'int', value: 1 }],
      upArgs: [],
    });
    song.doc.pads[0].targets = [osc('a', 'one'), osc('bb', 'two'), { id: 'm', key: 'n:16:36', kind: 'midi', name: '' }];
    song.doc.pads[0].swaps = [
      { id: 's1', from: 0, to: 2, targets: [osc('c', 'range')] },
      { id: 's2', from: 5.98, to: 7.02, at: [6, 65.25], targets: [osc('d', 'own')] },
    ];
    const { page, errors, close } = await openSong({ fixtures: { midi_reach: { midiOut: false } } }, song);
    const pad = async () => (await doc(page)).pads[0];
    // Presses at 0..7.5 every 0.5 s; 0, 0.5, 1, 1.5 lie in the range swap and 6 in the per-press swap.
    assert.deepEqual(await page.locator('.target-line .chip.count').allInnerTexts(), ['4 presses', '4 presses', '3 presses']);
    assert.match(await page.locator('.target-line').nth(2).innerText(), /C2 · ch16[\s\S]*Tamrix's MIDI out is off/);
    await page.locator('.spread-strength').click();
    assert.equal((await pad()).spread, 'strength');
    await page.locator('.spread-bars').click();
    assert.equal(await page.locator('.spread-row .num-field').inputValue(), '4');
    await page.locator('.pad-all').check();
    assert.equal((await pad()).all, true);
    assert.equal(await page.locator('.spread-row').count(), 0);
    await page.locator('.mode-flash').click();
    assert.equal((await pad()).mode, 'flash');
    await typeNumber(page, '.hold-ms', '15');
    assert.equal((await pad()).flashMs, 20);
    await page.locator('.unit-beats').click();
    assert.equal((await pad()).holdBeats, 1);
    await typeNumber(page, '.hold-beats', '0,3');
    assert.equal((await pad()).holdBeats, 0.3);
    await typeNumber(page, '.hold-beats', 'x');
    assert.equal(await page.locator('.hold-beats').inputValue(), '0.3');
    await page.locator('.unit-ms').click();
    assert.equal((await pad()).holdBeats, 0);
    await page.locator('.mode-float').click();
    await setRange(page, '.pad-floatTo', 0.25);
    assert.deepEqual(await pad().then((p) => [p.mode, p.floatTo]), ['float', 0.25]);
    // Swaps: a range's ends keep their order; the per-press chip chooses and frames its presses.
    await typeNumber(page, '.swap-to', '-3');
    assert.equal((await pad()).swaps[0].to, 0.001);
    await typeNumber(page, '.swap-from', '9');
    assert.equal((await pad()).swaps[0].from, 0);
    assert.equal(await page.locator('.swap-at').getAttribute('title'), '0:06.00  1:05.25');
    await page.locator('.swap-at').click();
    const st = await page.evaluate(() => ({ sel: window.__TAMRIX_STORE__.getState().sel, view: window.__TAMRIX_STORE__.getState().view }));
    assert.deepEqual(st, {
      sel: [
        { pi: 0, t: 6 },
        { pi: 0, t: 65.25 },
      ],
      view: { start: 5, span: 63.25, follow: false },
    });
    await page.locator('.swap-add').click();
    assert.deepEqual((await pad()).swaps[2], { id: '', from: 5, to: 68.3, targets: [] });
    await page.locator('.swap-line').nth(2).locator('.x').click();
    assert.equal((await pad()).swaps.length, 2);
    await page.locator('.target-line').nth(0).locator('.x').click();
    assert.deepEqual(
      (await pad()).targets.map((t) => t.id),
      ['bb', 'm'],
    );
    await page.locator('.swatch').nth(3).click();
    assert.equal((await pad()).color, '#2ad4ff');
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('stems-need row', () => {
  it('asks for the split once, follows its progress and turns to done with the stems analysis', async () => {
    const song = padSong();
    song.doc.pads[0].rule = { source: 'bass', min: 0.2 };
    song.doc.pads[1].rule = { source: 'vocal', min: 0.3 };
    const { page, errors, close } = await openSong({ fixtures: { stems_make: { state: 'queued', progress: 0, error: '' } } }, song);
    assert.match(await page.locator('.stems-need').innerText(), /Bass comes from the mix/);
    assert.match(await page.locator('.pad-tile').nth(0).locator('.pad-count.warn').innerText(), /16 presses/);
    await page.locator('.stems-need .chip').click();
    await page.locator('.rule-rows').getByText('AI is splitting… 0%').waitFor();
    await page.evaluate((h) => window.__TAMRIX_STORE__.setState({ stems: { [h]: { state: 'working', progress: 0.426, error: '' } } }), padHash);
    await page.locator('.rule-rows').getByText('AI is splitting… 43%').waitFor();
    await page.evaluate((h) => window.__TAMRIX_STORE__.setState({ stems: { [h]: { state: 'error', progress: 0, error: 'no model' } } }), padHash);
    await page.locator('.rule-rows').getByText('The AI model file is missing (models/htdemucs.onnx)').waitFor();
    // Ready but the stems analysis not yet in: the need row again, and its button sends nothing.
    await page.evaluate((h) => window.__TAMRIX_STORE__.setState({ stems: { [h]: { state: 'ready', progress: 1, error: '' } } }), padHash);
    await page.locator('.stems-need .chip').click();
    assert.equal((await calls(page, 'stems_make')).length, 1);
    await page.evaluate(() => {
      const st = window.__TAMRIX_STORE__.getState();
      window.__TAMRIX_STORE__.setState({ song: { ...st.song, analysis: { ...st.song.analysis, vocals: true, hits: [] } } });
    });
    await page.getByText('✓ Bass notes from the AI split').waitFor();
    await page.locator('.pad-tile').nth(1).click();
    await page.getByText('The AI hears no singing in this song').waitFor();
    assert.deepEqual(errors, []);
    await close();
  });
});
