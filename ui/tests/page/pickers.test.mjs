import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { snapshot } from './fixtures.mjs';
import { clipTarget, cues, learnedPad, paramsInit, pickFixtures, pickHash, pickSong, refreshOk } from './pickersFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

async function openSong({ more, init = [] } = {}) {
  const o = await h.open({ fixtures: pickFixtures('en', more), lang: 'en', init });
  await o.page.waitForFunction(() => window.__FAKE__.listening('tmx-state') === 1);
  await o.page.evaluate(([hash, s]) => window.__TAMRIX_STORE__.setState({ hash, song: s, pad: 0 }), [pickHash, pickSong()]);
  await o.page.locator('.pad-tile').first().waitFor();
  return o;
}

const state = (page) => page.evaluate(() => window.__TAMRIX_STORE__.getState());
const setState = (page, patch) => page.evaluate((p) => window.__TAMRIX_STORE__.setState(p), patch);
const calls = (page, name) => page.evaluate((n) => window.__FAKE__.called(n).map((c) => c.args), name);
const emit = (page, name, payload) => page.evaluate(([n, p]) => window.__FAKE__.emit(n, p), [name, payload]);
const texts = (page, selector) => page.locator(selector).allTextContents();
const padOf = async (page, i) => (await state(page)).song.doc.pads[i];
/** A stored target with its random id replaced by the id's length. */
const idLength = (x) => ({ ...x, id: x.id.length });
const openPicker = async (page, picker) => {
  await setState(page, { picker });
  await page.locator('.picker').waitFor();
};

/** One text per line of the Resolume tree: a node's toggle, a heading, or an element's label. */
const treeLines = (page) =>
  page.$$eval('.res-tree > *', (els) =>
    els.map((e) =>
      e.matches('.tree-heading') ? e.textContent : (e.querySelector(':scope > .tree-row .label') ?? e.querySelector('.tree-toggle')).textContent,
    ),
  );

describe('Resolume picker', () => {
  it('builds the tree from the composition, lists the parameters of opened nodes and commits a double-clicked one', async () => {
    const { page, errors, close } = await openSong({ init: paramsInit() });
    await openPicker(page, { pad: 2, target: null });
    await page.locator('.res-tree').waitFor();
    assert.equal((await calls(page, 'resolume_refresh')).length, 1, 'one read each time the dialog opens');
    assert.deepEqual(await calls(page, 'resolume_watch'), [{ on: true }]);
    assert.equal(await page.locator('.res-status').textContent(), '127.0.0.1:8080 · 2 layers · 4 clips · 42 parameters · 17 ms · 128.00 BPM');
    assert.equal(await page.locator('.res-none').count(), 0);
    assert.deepEqual(await treeLines(page), [
      '▸ Composition (master, tempo, crossfader…)',
      '✨ Flash',
      'Column',
      '▥ Intro',
      '▥ Drop',
      '▸ Group 1 · Backs',
      '✨ Hue',
      '▸ Layer 2 · Top',
      '◐ Layer opacity (flash)',
      '✨ Blur',
      '▶ Logo',
      '▸ Layer 1 · Base',
      '◐ Layer opacity (flash)',
      '✨ Strobe',
      '▶ Clouds',
      '▶ Strobe loop',
    ]);
    const rowText = (label) => page.locator('.res-tree .tree-row', { hasText: label }).first().innerText();
    const loop = await rowText('Strobe loop');
    for (const bit of ['Piano', 'playing', '/composition/layers/1/clips/3/connect']) assert.ok(loop.includes(bit), loop);
    assert.ok((await rowText('Logo')).includes('Toggle'));
    assert.ok((await rowText('Drop')).includes('playing'));
    assert.ok(!(await rowText('Intro')).includes('playing'));
    assert.ok((await rowText('✨ Blur')).includes('(effect on · on now)'));
    assert.ok((await rowText('✨ Strobe')).includes('(effect on)'));
    assert.ok((await rowText('✨ Strobe')).includes('/composition/layers/1/video/effects/strobe/bypassed'));
    assert.ok((await rowText('✨ Hue')).includes('/composition/groups/1/video/effects/hue/bypassed'));
    assert.ok((await rowText('✨ Flash')).includes('/composition/video/effects/flash/bypassed'));

    // A click picks the clip (recognised by the page's rules here, the native call failing).
    await page.locator('.res-tree .tree-row', { hasText: 'Clouds' }).click();
    await page.locator('.picker-candidate', { hasText: '/composition/layers/1/clips/1/connect' }).waitFor();
    assert.ok((await page.locator('.picker-candidate').innerText()).includes('clips · 1 · connect'));
    assert.equal(await page.locator('.res-tree .tree-row.marked').count(), 1);

    // Opening nodes asks for their parameters and picks nothing.
    await page.locator('.tree-toggle', { hasText: 'Layer 2 · Top' }).click();
    await page.locator('.param-list .tree-row').first().waitFor();
    assert.deepEqual(await texts(page, '.param-list .tree-row .label'), ['Opacity', 'Layer 2 · Clear']);
    assert.deepEqual(await texts(page, '.param-list .tree-row .ptype'), ['0 … 1', 'button']);
    assert.equal(await page.locator('.param-list .tree-row .guess').count(), 1, 'the guessed type is marked');
    await page.locator('.tree-row.fx', { hasText: 'Blur' }).locator('.tree-toggle').click();
    await page.locator('.param-list .tree-row', { hasText: 'Amount' }).waitFor();
    assert.equal(await page.locator('.param-list .tree-row', { hasText: 'Amount' }).locator('.label').textContent(), 'Amount');
    await page.locator('.tree-toggle', { hasText: 'Group 1 · Backs' }).click();
    await page.locator('.param-list.none').waitFor();
    assert.equal(await page.locator('.param-list.none').textContent(), 'no parameters', 'a node of texts only lists nothing');
    assert.ok((await page.locator('.picker-candidate').innerText()).includes('/composition/layers/1/clips/1/connect'), 'toggles never pick');
    assert.deepEqual(
      (await calls(page, 'resolume_params')).map((a) => a.node),
      ['/composition/layers/2', '/composition/layers/2/video/effects/blur', '/composition/groups/1'],
    );

    // A search for a clip keeps its layer only; the open node's list is searched too.
    await page.locator('.picker-search').fill('logo');
    assert.deepEqual(await treeLines(page), [
      '▸ Composition (master, tempo, crossfader…)',
      'Column',
      '▾ Group 1 · Backs',
      '▾ Layer 2 · Top',
      '◐ Layer opacity (flash)',
      '▶ Logo',
    ]);
    await page.locator('.picker-search').fill('');

    // A refresh stores a new composition object: each of the three open lists asks again.
    const asked = (await calls(page, 'resolume_params')).length;
    await page.locator('.res-refresh').click();
    await page.waitForFunction((n) => window.__FAKE__.called('resolume_params').length === n + 3, asked);

    // A double-click commits the parameter at once.
    await page.locator('.param-list .tree-row', { hasText: 'Amount' }).dblclick();
    await page.locator('.picker').waitFor({ state: 'detached' });
    const pad = await padOf(page, 2);
    assert.equal(pad.targets.length, 1);
    assert.deepEqual(idLength(pad.targets[0]), {
      kind: 'res',
      name: 'Layer 2 · Blur · Amount',
      address: '/composition/layers/2/video/effects/blur/effect/amount',
      args: [{ type: 'float', value: 1 }],
      upArgs: [{ type: 'float', value: 0 }],
      host: '',
      port: 0,
      ptype: 'range',
      piano: false,
      id: 7,
      key: '',
    });
    assert.equal(pad.mode, 'float');
    assert.deepEqual((await calls(page, 'resolume_watch')).at(-1), { on: false });
    assert.deepEqual((await calls(page, 'midi_learn')).at(-1), { on: false });

    // Nodes opened once are open the next time; a failed read changes nothing; a failed status says why.
    await openPicker(page, { pad: 2, target: null });
    await page.locator('.tree-toggle', { hasText: '▾ Layer 2 · Top' }).waitFor();
    await page.evaluate(() => window.__FAKE__.setReply('resolume_refresh', { $error: 'down' }));
    await page.locator('.res-refresh').click();
    await page.waitForFunction(() => window.__FAKE__.called('resolume_refresh').length === 4);
    await page.locator('.res-refresh:not([disabled])').waitFor();
    assert.equal(await page.locator('.res-tree').count(), 1);
    assert.equal(await page.locator('.res-none').count(), 0);
    await page.evaluate(() =>
      window.__FAKE__.setReply('resolume_refresh', {
        status: { ok: false, error: 'connection refused', webOff: false, host: '127.0.0.1', port: 8080 },
        comp: null,
      }),
    );
    await page.locator('.res-refresh').click();
    await page.locator('.res-none').waitFor();
    assert.equal(
      await page.locator('.res-none').textContent(),
      "Can't read Resolume. Turn on Resolume ▸ Preferences ▸ Webserver (port 8080), then Read again. (connection refused)",
    );
    assert.equal(await page.locator('.res-tree').count(), 0);
    assert.equal(await page.locator('.res-status').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('MIDI learn tab', () => {
  it('follows a learn run from the start to a result, and commits the learned messages with the chosen step', async () => {
    const reply = {
      on: true,
      ports: ['APC40 mkII', 'TouchOSC Bridge'],
      missing: ['Launchpad X'],
      preset: 'APC40 Show',
      app: 'Resolume Arena',
      mapped: 40,
      error: null,
    };
    const { page, errors, close } = await openSong({ more: { midi_learn: reply } });
    await openPicker(page, { pad: 2, target: null });
    await page.waitForFunction(() => window.__FAKE__.listening('midi-learned') === 1 && window.__FAKE__.listening('midi-learn-skip') === 1);
    await page.locator('.tab-learn').click();
    await page.locator('.learn-start').click();
    await page.locator('.learn-wait', { hasText: 'APC40 mkII, TouchOSC Bridge' }).waitFor();
    assert.equal(await page.locator('.learn-wait').textContent(), 'Waiting for a key… (APC40 mkII, TouchOSC Bridge)');
    assert.ok((await page.locator('.learn-missing').textContent()).startsWith('Could not open Launchpad X — '));
    assert.equal(await page.locator('.learn-start.lit').count(), 1);
    assert.deepEqual((await calls(page, 'midi_learn')).at(-1), { on: true });

    const skipText = async () => page.locator('.learn-skip').textContent();
    await emit(page, 'midi-learn-skip', { name: 'Knob 3', ui: false });
    assert.equal(await skipText(), "Knob 3: this key is not in Resolume's MIDI map — press another one (still waiting)");
    await emit(page, 'midi-learn-skip', { name: 'Shift', ui: true });
    assert.equal(await skipText(), "Shift: this key only drives Resolume's interface (not the show) — press another one (still waiting)");

    // The result is heard on another tab too, and becomes the candidate.
    await page.locator('.tab-res').click();
    await emit(page, 'midi-learned', learnedPad);
    await page.locator('.picker-candidate', { hasText: 'Clip Launch 3' }).waitFor();
    await page.locator('.tab-learn').click();
    assert.equal(await page.locator('.learn-got .tree-heading').textContent(), 'Clip Launch 3: 2 things in Resolume');
    assert.deepEqual(await texts(page, '.learn-msg .kind'), ['held (Piano)', 'step (choose the value)']);
    assert.ok((await page.locator('.learn-msg').first().innerText()).includes('1 → 0'));
    assert.deepEqual(await texts(page, '.step-value option'), ['value 0', 'value 1', 'value 2', 'value 3', 'value 4']);
    assert.equal(await page.locator('.step-value').inputValue(), '1');
    assert.equal(await page.locator('.learn-wait').count(), 0);
    assert.equal(await page.locator('.learn-start.lit').count(), 0);
    await emit(page, 'midi-learn-skip', { name: 'Knob 4', ui: false });
    assert.equal(await page.locator('.learn-skip').count(), 0, 'a skip after the result is ignored');

    await page.locator('.step-value').selectOption('4');
    assert.equal(await page.locator('.step-value').inputValue(), '4');
    await page.locator('.picker-use').click();
    await page.locator('.picker').waitFor({ state: 'detached' });
    const pad = await padOf(page, 2);
    const got = pad.targets[0];
    assert.equal(got.kind, 'res');
    assert.equal(got.name, 'Clip Launch 3');
    assert.equal(got.learned, 'Clip Launch 3');
    assert.equal(got.address, learnedPad.msgs[0].address);
    assert.deepEqual(
      got.msgs.map((m) => m.args),
      [[{ type: 'int', value: 1 }], [{ type: 'int', value: 4 }]],
    );
    assert.ok(!('_mode' in got));
    assert.equal(pad.mode, 'flash', "the learned control's mode");
    await page.waitForFunction(() => window.__FAKE__.listening('midi-learned') === 0, undefined, { timeout: 3000 });
    assert.deepEqual((await calls(page, 'midi_learn')).at(-1), { on: false });

    // A new opening starts without a result; a map that cannot be read, a time-out, a key not mapped.
    await page.evaluate(() =>
      window.__FAKE__.setReply('midi_learn', { on: true, ports: [], missing: [], preset: '', app: '', mapped: 0, error: 'no MIDI map' }),
    );
    await openPicker(page, { pad: 2, target: null });
    await page.locator('.tab-learn').click();
    assert.equal(await page.locator('.learn-got').count(), 0);
    await page.locator('.learn-start').click();
    await page.locator('.learn-nomap').waitFor();
    assert.equal(await page.locator('.learn-nomap').textContent(), "Cannot read Resolume's MIDI map: no MIDI map");
    assert.equal(await page.locator('.learn-wait').textContent(), 'Waiting for a key… (–)');
    await emit(page, 'midi-learned', { timeout: true });
    await page.locator('.learn-timeout').waitFor();
    assert.equal(await page.locator('.learn-timeout').textContent(), 'Timed out — press Learn again');
    assert.equal(await page.locator('.learn-wait').count(), 0);
    await page.locator('.learn-start').click();
    await page.locator('.learn-wait').waitFor();
    await emit(page, 'midi-learned', { name: 'Fader 9', msgs: [], preset: 'APC40 Show', error: '' });
    await page.locator('.learn-none').waitFor();
    assert.equal(await page.locator('.learn-none').textContent(), 'This key is not mapped in Resolume (map “APC40 Show”) — press another one');
    await page.locator('.picker-cancel').click();
    assert.deepEqual((await calls(page, 'midi_learn')).at(-1), { on: false });
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('recorder cue picker', () => {
  it('lists the current folder first, searches name and address, and commits a cue with its mode', async () => {
    const snap = { ...snapshot({ lang: 'en' }), link: { linked: true, tcVer: '2.1' }, tc: { cues, folder: 'f2', outs: [] } };
    const { page, errors, close } = await openSong({ more: { get_state: snap } });
    await openPicker(page, { pad: 2, target: null });
    await page.locator('.tab-tc.lit').waitFor();
    assert.deepEqual(await texts(page, '.tree-row.cue .label'), ['Akira', 'Blackout', 'Zoom in']);
    assert.deepEqual(await texts(page, '.tree-row.cue .kind-badge'), ['Trigger', 'Float', 'Piano']);
    assert.deepEqual(await page.$$eval('.tree-row.cue', (rows) => rows.map((r) => !!r.querySelector('.here'))), [true, true, false]);
    const zoom = await page.locator('.tree-row.cue', { hasText: 'Zoom in' }).innerText();
    assert.ok(zoom.includes('C2 · ch16') && zoom.includes('/composition/layers/1/clips/1/connect'), zoom);
    assert.ok((await page.locator('.tree-row.cue', { hasText: 'Blackout' }).innerText()).includes('—'));
    await page.locator('.picker-search').fill('COLUMNS/2');
    assert.deepEqual(await texts(page, '.tree-row.cue .label'), ['Akira']);
    await page.locator('.picker-search').fill('nothing');
    assert.equal(await page.locator('.cue-none').textContent(), 'Tovalic not linked — or the show has no cues yet.');
    await page.locator('.picker-search').fill('');
    await page.locator('.tree-row.cue', { hasText: 'Blackout' }).click();
    assert.equal(await page.locator('.tree-row.cue.marked .label').textContent(), 'Blackout');
    assert.ok((await page.locator('.picker-candidate').innerText()).includes('Blackout'));
    await page.locator('.tree-row.cue', { hasText: 'Zoom in' }).dblclick();
    await page.locator('.picker').waitFor({ state: 'detached' });
    const pad = await padOf(page, 2);
    assert.deepEqual(
      pad.targets.map((x) => [x.kind, x.cueId, x.name, x.key]),
      [['tc', 'c1', 'Zoom in', '']],
    );
    assert.equal(pad.mode, 'flash', 'a held cue presses as a piano');
    assert.equal(pad.flashMs, 120);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('press panel', () => {
  it('lists the chosen presses with their targets, tests the first one with its hold, resets and sets a typed address', async () => {
    const { page, errors, close } = await openSong({ more: { resolume_comp: { status: refreshOk.status, comp: refreshOk.comp } } });
    assert.equal(await page.locator('.press-panel').count(), 0, 'nothing without chosen presses');
    const eight = [
      [0, 0],
      [0, 0.5],
      [0, 1],
      [0, 1.5],
      [0, 2],
      [1, 0.25],
      [1, 1.25],
      [2, 0.75],
    ].map(([pi, t]) => ({ pi, t }));
    await setState(page, { sel: eight });
    await page.locator('.press-panel').waitFor();
    assert.equal(await page.locator('.press-title').textContent(), '8 presses selected');
    assert.equal(await page.locator('.press-own').textContent(), '1 with a target of their own');
    assert.equal(await page.locator('.press-row').count(), 6);
    assert.equal(await page.locator('.press-more').textContent(), '… and 2 more');
    assert.deepEqual(await texts(page, '.press-row .press-time'), ['0:00.00', '0:00.25', '0:00.50', '0:00.75', '0:01.00', '0:01.25']);
    assert.deepEqual(await texts(page, '.press-row .press-pad'), ['Kick', 'Pad 2', 'Kick', 'Empty', 'Kick', 'Pad 2']);
    // The pad's spread takes turns; a pad pressing all its targets lists each; a pad without any says so.
    const row = (i) => page.locator('.press-row').nth(i).textContent();
    assert.ok((await row(0)).includes('Clouds /composition/layers/1/clips/1/connect 1 → 0'), await row(0));
    assert.ok((await row(2)).includes('Top opacity /composition/layers/2/video/opacity 1 → 0'), await row(2));
    assert.ok(
      (await row(1)).includes('MIDI key only') &&
        (await row(1)).includes('/composition/layers/1/clips/3/connect 1  ·  /composition/layers/2/video/effects/blur/effect/mode 1'),
      await row(1),
    );
    assert.equal(await page.locator('.press-row').nth(3).locator('.press-none').textContent(), 'no target');
    // Without a composition held, the panel asks for the one last read and keeps it.
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().comp?.nParams === 42);

    // The test presses every target of the first row that has any, with the pad's hold.
    await page.locator('.press-test').click();
    await page.locator('.press-sent').waitFor();
    assert.equal(await page.locator('.press-sent').textContent(), '1 OSC messages sent');
    const [first] = await calls(page, 'test_target');
    const kick = (await state(page)).song.doc.pads[0];
    assert.deepEqual(first, { target: clipTarget, flashMs: 234, pad: kick });

    // Side by side for a pad pressing all its targets; the count shows once all have answered.
    await page.evaluate(() => window.__FAKE__.setReply('test_target', { $hold: true }));
    await setState(page, { sel: [{ pi: 1, t: 1.25 }] });
    assert.equal(await page.locator('.press-sent').count(), 0, 'a new choice clears the count');
    await page.locator('.press-test').click();
    await page.waitForFunction(() => window.__FAKE__.called('test_target').length === 3);
    const both = (await calls(page, 'test_target')).slice(1);
    assert.deepEqual(
      both.map((a) => [a.target.id, a.flashMs, a.pad.id]),
      [
        ['tm', 120, 'p2'],
        ['tccc', 120, 'p2'],
      ],
    );
    assert.equal(await page.locator('.press-sent').count(), 0);
    await page.evaluate(() => window.__FAKE__.release('test_target', { sent: 3, host: '127.0.0.1', port: 7000 }));
    await page.locator('.press-sent').waitFor();
    assert.equal(await page.locator('.press-sent').textContent(), '6 OSC messages sent');

    // No target: nothing to test, nothing to reset.
    await setState(page, { sel: [{ pi: 2, t: 0.75 }] });
    assert.equal(await page.locator('.press-test').isDisabled(), true);
    assert.equal(await page.locator('.press-reset').isDisabled(), true);
    assert.equal(await page.locator('.press-own').textContent(), "pressing the pad's target");

    // A press with a target of its own goes back to the pad's.
    await setState(page, { sel: [{ pi: 0, t: 1.5 }] });
    assert.equal(await page.locator('.press-own-tag').textContent(), 'own');
    assert.ok((await row(0)).includes('Zoom in'), 'a cue target is named from the recorder… or by its own name');
    await page.locator('.press-reset').click();
    assert.deepEqual((await padOf(page, 0)).swaps, []);
    assert.equal(await page.locator('.press-own-tag').count(), 0);

    // A typed address: without its slash it cannot be set; a good one goes to exactly the chosen presses.
    await setState(page, {
      sel: [
        { pi: 0, t: 0 },
        { pi: 0, t: 0.5 },
      ],
    });
    const input = page.locator('.press-osc');
    await input.fill('composition/layers/1/clips/1/connect');
    await page.locator('.press-recog.warn', { hasText: '⚠' }).waitFor();
    assert.equal(await page.locator('.press-recog').textContent(), ' ⚠ an OSC address starts with /');
    assert.equal(await page.locator('.press-set').isDisabled(), true);
    await input.press('Enter');
    assert.deepEqual((await padOf(page, 0)).swaps, []);
    await input.fill('/Composition/Layers/1/Clips/2/Connect');
    await page.locator('.press-recog.ok').waitFor();
    assert.equal(await page.locator('.press-recog').textContent(), 'Trigger button · clips · 2 · connect · sends 1 → 0');
    assert.equal(await page.locator('.press-set').textContent(), 'Set for 2 presses');
    await input.press('Enter');
    assert.equal(await input.inputValue(), '');
    const swaps = (await padOf(page, 0)).swaps;
    assert.equal(swaps.length, 1);
    assert.deepEqual(swaps[0].at, [0, 0.5]);
    assert.equal(swaps[0].targets.length, 1);
    assert.deepEqual(idLength(swaps[0].targets[0]), {
      kind: 'osc',
      name: 'clips · 2 · connect',
      address: '/composition/layers/1/clips/2/connect',
      args: [{ type: 'int', value: 1 }],
      upArgs: [{ type: 'int', value: 0 }],
      host: '',
      port: 0,
      ptype: 'event',
      piano: false,
      id: 7,
      key: '',
    });
    assert.equal((await state(page)).picker, null);
    assert.equal(await page.locator('.press-own').textContent(), '2 with a target of their own');

    // The pad editor's own test of a target holds as long as the panel's.
    await page.evaluate(() => window.__FAKE__.setReply('test_target', { sent: 1 }));
    const before = (await calls(page, 'test_target')).length;
    await page.locator('.target-line', { hasText: 'Top opacity' }).locator('button', { hasText: 'Test' }).click();
    await page.waitForFunction((n) => window.__FAKE__.called('test_target').length === n + 1, before);
    const last = (await calls(page, 'test_target')).at(-1);
    assert.deepEqual([last.target.id, last.flashMs, last.pad.id], ['tbb', 234, 'p1']);
    assert.deepEqual(errors, []);
    await close();
  });

  it('opens the picker for the chosen presses, and a right click on a lane retargets the press under the pointer', async () => {
    const { page, errors, close } = await openSong();
    await setState(page, {
      sel: [
        { pi: 0, t: 0.5 },
        { pi: 0, t: 1 },
        { pi: 1, t: 0.25 },
      ],
    });
    await page.locator('.press-change').click();
    await page.locator('.picker').waitFor();
    assert.ok((await page.locator('.picker-head h3').innerText()).endsWith(' · for 3 chosen presses'));
    let st = await state(page);
    assert.deepEqual(st.picker, { pad: 0, target: null, swap: 1, also: [{ pad: 1, swap: 0 }], n: 3 });
    assert.deepEqual(st.song.doc.pads[0].swaps[1].at, [0.5, 1]);
    await page.locator('.picker-cancel').click();
    st = await state(page);
    assert.equal(st.song.doc.pads[0].swaps.length, 1, 'a cancelled picker leaves no empty swap');

    // Right click on the Kick lane near the press at 2 s while others are chosen: that press alone.
    await page.waitForFunction(() => window.__TAMRIX_TIMELINE__?.layout()?.lanes?.length > 0);
    const lane = await page.evaluate(() => window.__TAMRIX_TIMELINE__.layout().lanes.find((l) => l.pi === 0));
    const box = await page.locator('.timeline-canvas').boundingBox();
    const v = st.view;
    const xOf = (t) => 104 + ((t - v.start) / v.span) * (Math.floor(box.width) - 104);
    // 150 ms off the press at 2 s: inside the timeline's reach (7 pixels at this zoom), beyond a fixed 50 ms.
    await page.mouse.click(box.x + xOf(2.15), box.y + lane.y + lane.h / 2, { button: 'right' });
    await page.locator('.picker').waitFor();
    st = await state(page);
    assert.deepEqual(st.sel, []);
    assert.deepEqual(st.picker, { pad: 0, target: null, swap: 1, also: [], n: 1 });
    assert.deepEqual(st.song.doc.pads[0].swaps[1].at, [2]);
    await page.locator('.picker-cancel').click();

    // With presses chosen, a right click away from any press retargets the whole choice.
    await setState(page, {
      sel: [
        { pi: 0, t: 3 },
        { pi: 0, t: 3.5 },
      ],
    });
    await page.mouse.click(box.x + xOf(3.25), box.y + lane.y + lane.h / 2, { button: 'right' });
    await page.locator('.picker').waitFor();
    st = await state(page);
    assert.equal(st.picker.n, 2);
    assert.deepEqual(st.song.doc.pads[0].swaps[1].at, [3, 3.5]);
    assert.equal(st.sel.length, 2);
    assert.deepEqual(errors, []);
    await close();
  });
});
