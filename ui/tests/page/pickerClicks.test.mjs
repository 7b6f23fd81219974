// A double-click in the target picker commits the row it was made on: the first click's candidate line
// must not move the rows before the second click lands.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness } from './harness.mjs';
import { pickFixtures, pickHash, pickSong } from './pickersFixtures.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(async () => {
  await h?.stop();
});

async function openSong(size) {
  const o = await h.open({ fixtures: pickFixtures('en'), lang: 'en', ...size });
  await o.page.waitForFunction(() => window.__FAKE__.listening('tmx-state') === 1);
  await o.page.evaluate(([hash, s]) => window.__TAMRIX_STORE__.setState({ hash, song: s, pad: 2 }), [pickHash, pickSong()]);
  await o.page.locator('.pad-tile').first().waitFor();
  await o.page.evaluate(() => document.fonts.ready);
  return o;
}

/** Opens the picker to add a target to the pad without targets. */
async function openPicker(page) {
  await page.evaluate(() => window.__TAMRIX_STORE__.setState({ picker: { pad: 2, target: null } }));
  await page.locator('.res-tree .tree-row').first().waitFor();
}

async function rowBox(page, label) {
  const row = page.locator('.res-tree .tree-row', { hasText: label }).first();
  // Scrolled to the middle of the list, so that the whole row shows.
  await row.evaluate((e) => e.scrollIntoView({ block: 'center' }));
  return row.boundingBox();
}
const targetsOf = (page) => page.evaluate(() => window.__TAMRIX_STORE__.getState().song.doc.pads[2].targets);

describe('target picker clicks', () => {
  for (const size of [
    { width: 880, height: 560 },
    { width: 1480, height: 920 },
  ]) {
    it(`a double-click commits the row under the pointer, wherever in the row it lands (${size.width} x ${size.height})`, async () => {
      // row label, committed address; the rows lie next to each other so that a shifted row would hit a neighbour
      const cases = [
        ['Logo', '/composition/layers/2/clips/1/connect'],
        ['Clouds', '/composition/layers/1/clips/1/connect'],
        ['Strobe loop', '/composition/layers/1/clips/3/connect'],
        ['✨ Blur', '/composition/layers/2/video/effects/blur/bypassed'],
        ['▥ Intro', '/composition/columns/1/connect'],
      ];
      const { page, errors, close } = await openSong(size);
      for (const [label, address] of cases) {
        for (const where of ['middle', 'bottom', 'top']) {
          await openPicker(page);
          const box = await rowBox(page, label);
          const y = where === 'middle' ? box.y + box.height / 2 : where === 'bottom' ? box.y + box.height - 2 : box.y + 2;
          await page.mouse.dblclick(box.x + 40, y);
          await page.locator('.picker').waitFor({ state: 'detached' });
          const targets = await targetsOf(page);
          assert.equal(targets.at(-1)?.address, address, `${label} (${where})`);
        }
      }
      assert.equal((await targetsOf(page)).length, cases.length * 3, 'every double-click committed one target');
      await close();
      assert.deepEqual(errors, []);
    });
  }

  it('the rows stay where they are when a click picks a candidate and when the pick changes', async () => {
    const { page, close } = await openSong({ width: 880, height: 560 });
    await openPicker(page);
    const dialog = () => page.locator('.picker').boundingBox();
    // A first pick, then another one with a longer line: neither moves the dialog or the row clicked.
    for (const [label, address] of [
      ['Logo', '/composition/layers/2/clips/1/connect'],
      ['✨ Strobe', '/composition/layers/1/video/effects/strobe/bypassed'],
    ]) {
      const box = await rowBox(page, label);
      const shell = await dialog();
      await page.mouse.click(box.x + 40, box.y + box.height / 2);
      await page.locator('.picker-candidate', { hasText: address }).waitFor();
      assert.deepEqual(await dialog(), shell, label + ': the dialog keeps its place and size');
      assert.deepEqual(await page.locator('.res-tree .tree-row', { hasText: label }).first().boundingBox(), box, label + ': the row stays');
    }
    await close();
  });
});
