// Keys used by the pad editor's own controls stay with them: Enter in a number field only commits the
// field, and the arrow keys of a focused slider move the slider, never the red bar or the chosen pad.
// Also the editor's texts that had gone wrong (a doubled emoji, a button that did not say what it adds).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, shownText } from './harness.mjs';
import { appInfo, snapshot, stemsNone } from './fixtures.mjs';
import { padHash, padSong } from './padsFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

const fixtures = (lang) => ({
  get_state: snapshot({ lang }),
  app_info: appInfo,
  stems_status: stemsNone,
  set_settings: {},
  save_song: { ok: true },
  get_presses: null,
  midi_reach: { midiOut: true, heard: null },
  resolume_refresh: null,
  resolume_watch: null,
  midi_learn: { on: false },
});

/** The pad song with the first pad changed by `first` (mode, rule, on switch). */
function songWith(first = {}) {
  const s = padSong();
  s.doc.pads[0] = { ...s.doc.pads[0], ...first, rule: { ...s.doc.pads[0].rule, ...(first.rule ?? {}) } };
  return s;
}

async function openSong(song, lang = 'en') {
  const o = await h.open({ fixtures: fixtures(lang), lang });
  await o.page.waitForFunction(() => window.__FAKE__.listening('tmx-state') === 1);
  await o.page.evaluate(([hash, s]) => window.__TAMRIX_STORE__.setState({ hash, song: s, pad: 0, cursor: 4 }), [padHash, song]);
  await o.page.locator('.pad-editor .pad-head').waitFor();
  return o;
}

const state = (page) =>
  page.evaluate(() => {
    const s = window.__TAMRIX_STORE__.getState();
    return { pad0: s.song.doc.pads[0], sel: s.sel, cursor: s.cursor, pad: s.pad };
  });

describe('pad editor keys', () => {
  it('Enter in a number field commits the typed value and nothing else: no press, no selection, the pad stays off', async () => {
    // field, pad fields, typed text, the value it must give (read from the pad)
    const cases = [
      ['.rule-every', {}, '2', (p) => p.rule.every, 2],
      ['.rule-skip', {}, '3', (p) => p.rule.skip, 3],
      ['.rule-gap', {}, '40', (p) => p.rule.minGapMs, 40],
      ['.hold-ms', { mode: 'flash', holdBeats: 0, flashMs: 120 }, '250', (p) => p.flashMs, 250],
      ['.hold-beats', { mode: 'float', holdBeats: 1 }, '0,5', (p) => p.holdBeats, 0.5],
      ['.rule-every', { enabled: false }, '4', (p) => p.rule.every, 4],
    ];
    for (const [field, pad, text, read, want] of cases) {
      const { page, errors, close } = await openSong(songWith(pad));
      const before = await state(page);
      const input = page.locator('.pad-editor ' + field).first();
      await input.click();
      await input.fill(text);
      await input.press('Enter');
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const after = await state(page);
      const label = `${field} ${JSON.stringify(pad)}`;
      assert.equal(read(after.pad0), want, label + ': the value is committed');
      assert.deepEqual(after.pad0.rule.added ?? [], before.pad0.rule.added ?? [], label + ': no hand press added');
      assert.deepEqual(after.sel, [], label + ': nothing selected');
      assert.equal(after.pad0.enabled, before.pad0.enabled, label + ': the on switch is untouched');
      assert.equal(await page.locator('.press-panel').count(), 0, label + ': the press panel stays closed');
      assert.equal(await page.evaluate(() => document.activeElement?.tagName), 'BODY', label + ': Enter leaves the field');
      await close();
      assert.deepEqual(errors, []);
    }
  });

  it('the arrow keys of a focused slider move the slider; the red bar and the chosen pad stay', async () => {
    // slider, pad fields, key, read the slider's field from the pad, its value after the key
    const cases = [
      ['.rule-min', {}, 'ArrowRight', (p) => p.rule.min, 0.31],
      ['.rule-min', {}, 'ArrowLeft', (p) => p.rule.min, 0.29],
      ['.rule-max', { rule: { max: 0.8 } }, 'ArrowLeft', (p) => p.rule.max, 0.79],
      ['.pad-floatFrom', { mode: 'float', floatFrom: 0.5 }, 'ArrowRight', (p) => p.floatFrom, 0.51],
      ['.pad-floatTo', { mode: 'float', floatTo: 0.5 }, 'ArrowUp', (p) => p.floatTo, 0.51],
      ['.rule-min', {}, 'End', (p) => p.rule.min, 1],
    ];
    for (const [slider, pad, key, read, want] of cases) {
      const { page, errors, close } = await openSong(songWith(pad));
      await page.locator('.pad-editor ' + slider).focus();
      await page.keyboard.press(key);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const after = await state(page);
      const label = `${slider} ${key}`;
      assert.ok(Math.abs(read(after.pad0) - want) < 1e-9, `${label}: the slider moved (${read(after.pad0)})`);
      assert.equal(after.cursor, 4, label + ': the red bar stays');
      assert.equal(after.pad, 0, label + ': the chosen pad stays');
      await close();
      assert.deepEqual(errors, []);
    }
  });

  it('the same keys without a focused control still move the red bar', async () => {
    const { page, close } = await openSong(songWith());
    await page.locator('.pad-editor .rule-min').focus();
    await page.evaluate(() => document.activeElement.blur());
    await page.keyboard.press('ArrowRight');
    assert.equal((await state(page)).cursor, 4.5, 'one beat on');
    await close();
  });
});

describe('pad editor texts', () => {
  it('the solo button shows its headphones once, and the swap button says it takes the part in view', async () => {
    const want = {
      en: { solo: '🎧 Solo', swap: '+ Other targets for the part in view' },
      vi: { solo: '🎧 Nghe riêng', swap: '+ Đổi đích cho đoạn đang xem' },
    };
    for (const lang of ['en', 'vi']) {
      const { page, close } = await openSong(songWith({ rule: { source: 'bass' } }), lang);
      const solo = page.locator('.pad-editor button', { has: page.locator('svg.ic[aria-label="🎧"]') });
      assert.equal(await solo.count(), 1, lang);
      assert.equal((await shownText(solo)).trim(), want[lang].solo, lang);
      assert.equal((await page.locator('.pad-editor .swap-add').textContent()).trim(), want[lang].swap, lang);
      await close();
    }
  });
});
