import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, shownText } from './harness.mjs';
import { songHeadFixtures } from './songheadFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const state = (page, pick) => page.evaluate((f) => new Function('s', 'return ' + f)(window.__TAMRIX_STORE__.getState()), pick);
const setState = (page, part) => page.evaluate((p) => window.__TAMRIX_STORE__.setState(p), part);
const called = (page, name) => page.evaluate((n) => window.__FAKE__.called(n), name);
const round4 = (x) => Math.round(x * 1e4) / 1e4;
const viewOf = async (page) => {
  const v = await state(page, 's.view');
  return [round4(v.start), round4(v.span)];
};
const selOf = (page) => state(page, 's.sel.map((x) => [x.pi, Math.round(x.t * 1e4) / 1e4])');

/** Opens the generated song (40 s, beats every 0.5 s from 0.1 s; pad 1 presses every 4 s from 0.1 s, pad 2 from 2.1 s). */
async function openSong(opts = {}, { clock = false, width, height } = {}) {
  const f = songHeadFixtures(opts);
  const o = await h.open({ fixtures: f.fixtures, clock, width, height });
  await o.page.waitForFunction(() => window.__TAMRIX_STORE__.getState().song);
  if (clock) await o.page.clock.pauseAt(new Date('2026-01-01T12:01:00Z'));
  return { ...o, f };
}

/** Waits until `count` save_song calls were made and gives the last saved document. */
async function savedDoc(page, count) {
  await page.waitForFunction((n) => window.__FAKE__.called('save_song').length >= n, count, { timeout: 5000 });
  const all = await called(page, 'save_song');
  assert.equal(all.length, count, 'one save per edit');
  return all[count - 1].args.doc;
}

const button = (page, name) => page.locator('.song-head').getByRole('button', { name, exact: true });

describe('song head: tempo tools', () => {
  it('÷2 and ×2 write the analysed tempo / 2 and x 2 (to 0.001); "Set BPM…" reads a comma as the decimal point, and 20, 400, text or nothing mean "detect"', async () => {
    const { page, errors, close } = await openSong({ bpm: 174 });
    await button(page, '÷2').click();
    assert.equal((await savedDoc(page, 1)).bpm, 87);
    await setState(page, { song: { ...(await state(page, 's.song')), analysis: { ...(await state(page, 's.song.analysis')), bpm: 87.333 } } });
    await button(page, '×2').click();
    assert.equal((await savedDoc(page, 2)).bpm, 174.666);
    assert.deepEqual(await state(page, 's.histN'), [2, 0], 'one undo step each');
    await page.evaluate(() => window.__TAMRIX_EDIT__.editDoc((d) => ({ ...d, bpm: null }), true));
    await savedDoc(page, 3);
    const answers = [];
    const presets = [];
    page.on('dialog', async (d) => {
      presets.push(d.defaultValue());
      const a = answers.shift();
      if (a === null) await d.dismiss();
      else await d.accept(a);
    });
    // [answer (null = cancel), the tempo saved (undefined = no save)]
    const cases = [
      ['128,5', 128.5],
      ['20', null],
      ['72', 72],
      ['400', null],
      ['399,99', 399.99],
      ['fast', null],
      [null, undefined],
      ['', null],
    ];
    let saves = 3;
    for (const [answer, want] of cases) {
      answers.push(answer);
      await button(page, 'Set BPM…').click();
      if (want === undefined) {
        await page.waitForTimeout(300);
        assert.equal((await called(page, 'save_song')).length, saves, 'a cancelled prompt changes nothing');
        continue;
      }
      saves++;
      assert.equal((await savedDoc(page, saves)).bpm, want, `answer ${JSON.stringify(answer)}`);
    }
    // The prompt starts from the document's tempo, or empty while it is "detect".
    assert.deepEqual(presets, ['', '128.5', '', '72', '', '399.99', '', '']);
    assert.deepEqual(errors, []);
    await close();
  });

  it('the downbeat shift merges quick clicks into one undo step and one save 180 ms after the last', async () => {
    const { page, errors, close } = await openSong({}, { clock: true });
    const shift = page.locator('.sh-shift');
    assert.equal(await shift.innerText(), 'Beat 1');
    for (const by of ['+1', '+1', '+1', '-1']) {
      await page.locator('.song-head').getByRole('button', { name: by }).click();
      await page.clock.runFor(50);
    }
    assert.equal(await shift.innerText(), 'Beat 1 +2');
    assert.equal((await called(page, 'save_song')).length, 0, 'nothing saved while clicking');
    await page.clock.runFor(100);
    assert.equal((await called(page, 'save_song')).length, 0);
    await page.clock.runFor(100);
    assert.equal((await savedDoc(page, 1)).downbeatShift, 2);
    assert.deepEqual(await state(page, 's.histN'), [1, 0]);
    for (let i = 0; i < 3; i++) await page.locator('.song-head').getByRole('button', { name: '-1' }).click();
    assert.equal(await shift.innerText(), 'Beat 1 -1');
    await page.clock.runFor(200);
    assert.equal((await savedDoc(page, 2)).downbeatShift, -1);
    assert.deepEqual(errors, []);
    await close();
  });

  it('shows the tempo, the grid chip with its segments, the pads file and its messages; "↻" asks for a new analysis', async () => {
    const tempo = [
      { start: 0, end: 20, bpm: 128, grid: true, residualMs: 2.44 },
      { start: 20, end: 40, bpm: 127.9, grid: false, residualMs: 11.2 },
    ];
    const { page, errors, close, f } = await openSong({ bpm: 127.95, tempo, file: '/sets/live/Night.tamrix' }, { clock: true });
    assert.equal(await page.locator('.sh-bpm').textContent(), '127.95BPM');
    const chip = page.locator('.sh-grid');
    assert.equal(await chip.innerText(), 'free tempo · 2 tempo parts · 4/4');
    assert.equal(await chip.getAttribute('title'), '0.0–20.0 s: 128.00 BPM ✓ (2.4 ms)\n20.0–40.0 s: 127.90 BPM ~ (11.2 ms)');
    assert.equal(await chip.locator('.dot.warn').count(), 1);
    // Bound to a file whose signature no longer matches: the chip and Save say so.
    assert.equal(await page.locator('.sh-file-chip').innerText(), 'Night.tamrix *');
    assert.equal(await page.locator('.sh-file-chip').getAttribute('title'), '/sets/live/Night.tamrix');
    assert.match(await page.locator('.sh-save').innerText(), /Save •$/);
    assert.equal(await page.locator('.sh-save').getAttribute('title'), 'Save to /sets/live/Night.tamrix (Ctrl+S)');
    // A straight grid of one segment.
    await setState(page, { song: { ...(await state(page, 's.song')), analysis: { ...(await state(page, 's.song.analysis')), tempo: [tempo[0]] } } });
    assert.equal(await chip.innerText(), 'straight grid · 4/4');
    assert.equal(await chip.locator('.dot.on').count(), 1);
    await button(page, '↻').click();
    await page.waitForFunction(() => window.__FAKE__.called('reanalyze').length === 1);
    assert.deepEqual((await called(page, 'reanalyze'))[0].args, { hash: f.hash });
    // "Saved" shows for four seconds; a save of another file does not show here, an error about it does.
    const now = await page.evaluate(() => Date.now());
    await setState(page, { fileMsg: { kind: 'saved', path: '/sets/live/Night.tamrix', name: 'Night.tamrix', at: now } });
    assert.equal(await page.locator('.sh-file-msg').innerText(), '✓ Saved');
    await page.clock.runFor(3900);
    assert.equal(await page.locator('.sh-file-msg').count(), 1);
    await page.clock.runFor(200);
    assert.equal(await page.locator('.sh-file-msg').count(), 0, 'gone after four seconds');
    await setState(page, { fileMsg: { kind: 'saved', path: '/sets/b.tamrix', at: await page.evaluate(() => Date.now()) } });
    assert.equal(await page.locator('.sh-file-msg').count(), 0);
    await setState(page, { fileMsg: { kind: 'err', path: '/sets/b.tamrix', text: 'disk full' } });
    assert.equal(await page.locator('.sh-file-msg').innerText(), 'Could not save / open: disk full');
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('song head: listening, lanes and progress', () => {
  it('Space and the listen button toggle the preview once each; the fire switch patches the settings and stops a preview', async () => {
    const { page, errors, close } = await openSong();
    await page.waitForFunction(() => window.__TAMRIX_TIMELINE__);
    await page.evaluate(() => {
      window.__log = [];
      window.__TAMRIX_TIMELINE__.install({ togglePreview: () => window.__log.push('toggle'), stopPreview: (r) => window.__log.push('stop ' + r) });
    });
    const log = () => page.evaluate(() => window.__log);
    await page.keyboard.press('Space');
    await button(page, '▶ Listen').click();
    // The button has the focus now: Space still toggles once (not once more as the button's click).
    await page.keyboard.press('Space');
    assert.deepEqual(await log(), ['toggle', 'toggle', 'toggle']);
    const fire = page.locator('.sh-fire input');
    assert.equal(await fire.isChecked(), true);
    await fire.uncheck();
    assert.deepEqual((await called(page, 'set_settings')).at(-1).args, { patch: { previewOsc: false } });
    assert.equal(await fire.isChecked(), false, 'the switch follows at once');
    assert.deepEqual(await log(), ['toggle', 'toggle', 'toggle'], 'no preview was playing');
    await setState(page, { preview: { playing: true, t: 3, loading: false } });
    assert.equal(await button(page, '■ Stop').count(), 1);
    await fire.check();
    assert.deepEqual((await called(page, 'set_settings')).at(-1).args, { patch: { previewOsc: true } });
    assert.deepEqual((await log()).at(-1), 'stop true');
    await setState(page, { preview: { playing: false, t: 3, loading: true } });
    assert.equal(await button(page, '…').count(), 1);
    assert.deepEqual(errors, []);
    await close();
  });

  it('the lanes menu removes a lane where it is and appends a new one; a press outside closes it', async () => {
    const { page, errors, close } = await openSong();
    const lanesButton = page.locator('.sh-lanes > button');
    assert.equal(await shownText(lanesButton), '♪ 4/8 ▾');
    assert.equal(await lanesButton.getAttribute('title'), 'Lanes\n♪ Kick · Snare · Clap · Hi-hat');
    await lanesButton.click();
    await page.locator('.sh-pop-row[data-lane="snare"] input').uncheck();
    assert.deepEqual((await called(page, 'set_settings')).at(-1).args, { patch: { showLanes: ['kick', 'clap', 'hat'] } });
    await page.locator('.sh-pop-row[data-lane="accent"] input').check();
    assert.deepEqual((await called(page, 'set_settings')).at(-1).args, { patch: { showLanes: ['kick', 'clap', 'hat', 'accent'] } });
    assert.equal(await shownText(lanesButton), '♪ 4/8 ▾');
    await page.locator('.sh-pop-row[data-lane="kick"] input').uncheck();
    await page.locator('.sh-pop-row[data-lane="clap"] input').uncheck();
    await page.locator('.sh-pop-row[data-lane="hat"] input').uncheck();
    await page.locator('.sh-pop-row[data-lane="accent"] input').uncheck();
    assert.equal(await shownText(lanesButton), '♪ 0/8 ▾');
    assert.equal(await lanesButton.evaluate((b) => b.classList.contains('on')), false);
    await page.mouse.click(5, 300);
    assert.equal(await page.locator('.sh-pop').count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  it('without an analysis: the progress in place of the timeline, then the error', async () => {
    const { page, errors, close, f } = await openSong({ analysis: false });
    assert.equal(await page.locator('.sh-progress-text').innerText(), 'Analysing… 42%');
    assert.equal(await page.locator('.sh-progress-bar i').evaluate((e) => e.style.width), '42%');
    assert.equal(await page.locator('.timeline-canvas').count(), 0);
    assert.equal(await page.locator('.sh-wavebar').count(), 0);
    assert.equal(await button(page, '÷2').isDisabled(), true);
    assert.equal(await button(page, '▶ Listen').isDisabled(), true);
    await page.evaluate((hash) => window.__FAKE__.emit('song-status', { hash, state: 'error', progress: 0, error: 'cannot decode' }), f.hash);
    await page.waitForFunction(() => document.querySelector('.sh-progress-text')?.textContent.startsWith('Error'));
    assert.equal(await page.locator('.sh-progress-text').innerText(), 'Error: cannot decode');
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('song head: view controls', () => {
  it('zoom limits disable their buttons and put the slider at its ends; the slider is logarithmic and keeps its keys', async () => {
    const { page, errors, close } = await openSong();
    const out = page.locator('.sh-zoom button').first();
    const zin = page.locator('.sh-zoom button').last();
    const slider = page.locator('.sh-zoom input');
    const chip = page.locator('.sh-span');
    await page.locator('.sh-wavebar').getByRole('button', { name: 'Whole song' }).click();
    assert.deepEqual(await viewOf(page), [0, 40]);
    assert.equal(await out.isDisabled(), true);
    assert.equal(await zin.isDisabled(), false);
    assert.equal(await slider.inputValue(), '0');
    assert.equal(await chip.innerText(), '40.0 s');
    for (let i = 0; i < 12 && !(await zin.isDisabled()); i++) await zin.click();
    assert.deepEqual(await viewOf(page), [0, 1.5], 'zoomed around the red bar at 0');
    assert.equal(await slider.inputValue(), '1000');
    assert.equal(await out.isDisabled(), false);
    assert.equal(await chip.innerText(), '1.5 s');
    // The slider's middle is the geometric middle of 1.5 s and 40 s.
    await slider.evaluate((el) => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
      set.call(el, '500');
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.equal((await viewOf(page))[1], round4(Math.sqrt(1.5 * 40)));
    assert.equal(await chip.innerText(), '7.7 s');
    // Keys typed on the slider stay there: "f" does not switch follow, "0" does not show the whole song.
    await slider.focus();
    await page.keyboard.press('f');
    await page.keyboard.press('0');
    assert.equal(await state(page, 's.view.follow'), true);
    assert.equal((await viewOf(page))[1], round4(Math.sqrt(1.5 * 40)));
    await page.locator('.sh-wavebar').getByRole('button', { name: '⇥ Follow the playhead' }).click();
    assert.equal(await state(page, 's.view.follow'), false);
    assert.deepEqual(errors, []);
    await close();
  });

  it('zoom keys and menu items keep the red bar in place, or the window middle when it is off screen; the red-bar keys scroll it into view', async () => {
    const { page, errors, close } = await openSong();
    await setState(page, { view: { start: 0, span: 10, follow: true }, cursor: 30 });
    await page.keyboard.press('+');
    assert.deepEqual(await viewOf(page), [round4(5 - 5 / 1.5), round4(10 / 1.5)]);
    await setState(page, { cursor: 4 });
    await page.keyboard.press('-');
    assert.deepEqual(await viewOf(page), [round4(4 - (4 - (5 - 5 / 1.5)) * 1.5), 10]);
    await page.keyboard.press('0');
    assert.deepEqual(await viewOf(page), [0, 40]);
    await setState(page, { view: { start: 0, span: 10, follow: true }, cursor: 0.6 });
    // [key, red bar afterwards, view start afterwards]
    const cases = [
      ['.', 0.725, 0],
      [',', 0.6, 0],
      ['ArrowRight', 1.1, 0],
      ['Shift+ArrowRight', 2.1, 0],
      ['Shift+ArrowRight', 4.1, 0],
      ['Shift+ArrowLeft', 2.1, 0],
      ['ArrowLeft', 1.6, 0],
      ['End', 40, 30],
      ['ArrowLeft', 39.6, 30],
      ['Home', 0, 0],
      ['ArrowLeft', 0, 0],
    ];
    for (const [key, t, start] of cases) {
      await page.keyboard.press(key);
      assert.equal(round4(await state(page, 's.cursor')), t, key);
      assert.equal(round4(await state(page, 's.view.start')), start, key + ' view');
    }
    // A step past the window's right edge puts the red bar at a quarter of the window.
    await setState(page, { cursor: 9.7 });
    await page.keyboard.press('ArrowRight');
    assert.equal(round4(await state(page, 's.cursor')), 10.1);
    assert.equal(round4(await state(page, 's.view.start')), 7.6);
    // Adding a press at a red bar off screen, and Tab to a press off screen, bring them into view.
    await setState(page, { view: { start: 0, span: 10, follow: true }, cursor: 25, pad: 0 });
    await page.keyboard.press('b');
    assert.deepEqual(await selOf(page), [[0, 24.975]]);
    assert.equal(round4(await state(page, 's.view.start')), 22.5);
    await setState(page, { view: { start: 0, span: 10, follow: true }, sel: [] });
    await page.keyboard.press('Tab');
    assert.deepEqual(await selOf(page), [[0, 28.1]]);
    assert.equal(round4(await state(page, 's.view.start')), 25.6);
    // The menu items of the timeline zoom run the same operations.
    await setState(page, { view: { start: 10, span: 20, follow: true }, cursor: 20 });
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('tlIn'));
    assert.deepEqual(await viewOf(page), [round4(20 - 10 / 1.5), round4(20 / 1.5)]);
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('tlAll'));
    assert.deepEqual(await viewOf(page), [0, 40]);
    await page.evaluate(() => window.__TAMRIX_MENU__.dispatch('tlOut'));
    assert.deepEqual(await viewOf(page), [0, 40], 'already the whole song');
    assert.deepEqual(errors, []);
    await close();
  });
});

describe('song head: selection', () => {
  it('the selection menu: "keep" entries need two presses, "none" one; an entry runs and the menu shows its placeholder again', async () => {
    const { page, errors, close } = await openSong();
    const menu = page.locator('.sh-select');
    const disabled = () => menu.locator('option').evaluateAll((os) => os.filter((o) => o.value && o.disabled).map((o) => o.value));
    assert.deepEqual(await disabled(), ['every2', 'every2b', 'every4', 'none']);
    assert.equal(await page.locator('.sh-hint').innerText(), 'Zoom the timeline in / out');
    await setState(page, { sel: [{ pi: 0, t: 4.1 }] });
    assert.deepEqual(await disabled(), ['every2', 'every2b', 'every4']);
    assert.equal(await page.locator('.sh-sel-n').innerText(), '1 chosen');
    await menu.selectOption('pad');
    assert.equal((await selOf(page)).length, 10);
    assert.equal(await menu.inputValue(), '');
    assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'BODY', 'the menu gave the focus back');
    assert.deepEqual(await disabled(), []);
    await menu.selectOption('every2b');
    assert.deepEqual(await selOf(page), [
      [0, 4.1],
      [0, 12.1],
      [0, 20.1],
      [0, 28.1],
      [0, 36.1],
    ]);
    await menu.selectOption('every4');
    assert.deepEqual(await selOf(page), [
      [0, 4.1],
      [0, 36.1],
    ]);
    // "Set target…" opens the picker on a swap for exactly the chosen presses.
    await page.locator('.sh-wavebar').getByRole('button', { name: 'Set target…' }).click();
    await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().picker);
    const swaps = await state(page, 's.song.doc.pads[0].swaps');
    assert.deepEqual(
      swaps.map((s) => s.at),
      [[4.1, 36.1]],
    );
    await setState(page, { picker: null });
    await page.locator('.sh-wavebar').getByRole('button', { name: 'Clear' }).click();
    assert.deepEqual(await selOf(page), []);
    assert.deepEqual(await disabled(), ['every2', 'every2b', 'every4', 'none']);
    assert.deepEqual(errors, []);
    await close();
  });

  it('presses chosen on the canvas are duplicated after their span and pasted at the red bar, which stays in view', async () => {
    const { page, errors, close } = await openSong();
    await page.waitForFunction(() => window.__TAMRIX_TIMELINE__?.layout()?.lanes?.length === 2);
    await setState(page, { view: { start: 0, span: 10, follow: true }, cursor: 0 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const box = await page.locator('.timeline-canvas').boundingBox();
    const lay = await page.evaluate(() => window.__TAMRIX_TIMELINE__.layout());
    const at = (pi, t) => {
      const lane = lay.lanes.find((l) => l.pi === pi);
      return [box.x + 104 + (t / 10) * (Math.floor(box.width) - 104), box.y + lane.y + lane.h / 2];
    };
    await page.mouse.click(...at(0, 4.1));
    await page.keyboard.down('Shift');
    await page.mouse.click(...at(1, 6.1));
    await page.keyboard.up('Shift');
    assert.deepEqual(await selOf(page), [
      [0, 4.1],
      [1, 6.1],
    ]);
    // Span 2 s = 4 beats; the copy lands on the next whole beat after it: 2.5 s on.
    await page.keyboard.press('Control+d');
    const dup = await savedDoc(page, 1);
    assert.deepEqual([dup.pads[0].rule.added, dup.pads[1].rule.added], [[6.6], [8.6]]);
    assert.deepEqual(await selOf(page), [
      [0, 6.6],
      [1, 8.6],
    ]);
    // One press chosen on the canvas, copied, and pasted at a red bar outside the window.
    await page.mouse.click(...at(0, 8.1));
    assert.deepEqual(await selOf(page), [[0, 8.1]]);
    await page.keyboard.press('Control+c');
    await setState(page, { cursor: 20 });
    await page.keyboard.press('Control+v');
    const pasted = await savedDoc(page, 2);
    assert.deepEqual(pasted.pads[0].rule.added, [6.6, 20]);
    assert.deepEqual(pasted.pads[1].rule.added, [8.6]);
    assert.deepEqual(await selOf(page), [[0, 20]]);
    assert.deepEqual(await viewOf(page), [17.5, 10], 'the paste point is kept in view');
    assert.deepEqual(errors, []);
    await close();
  });
});
