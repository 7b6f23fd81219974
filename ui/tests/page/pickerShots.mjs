// Screenshots of the target picker (Resolume tree with open lists, MIDI learn with a result, recorder
// cues) and the press panel at the minimum window size in both languages:
// `node tests/page/pickerShots.mjs OUT_DIR`.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness } from './harness.mjs';
import { snapshot } from './fixtures.mjs';
import { cues, learnedPad, paramsInit, pickFixtures, pickHash, pickSong, refreshOk } from './pickersFixtures.mjs';

const out = process.argv[2] || 'picker-shots';
mkdirSync(out, { recursive: true });
const h = await startHarness();
try {
  for (const lang of ['vi', 'en']) {
    const snap = { ...snapshot({ lang }), link: { linked: true, tcVer: '2.1' }, tc: { cues, folder: 'f2', outs: [] } };
    const fixtures = pickFixtures(lang, {
      get_state: snap,
      resolume_comp: refreshOk,
      midi_learn: { on: true, ports: ['APC40 mkII'], missing: [], preset: 'APC40 Show', mapped: 40, error: null },
      test_target: { sent: 2 },
    });
    const { page, close } = await h.open({ fixtures, width: 880, height: 560, lang, init: paramsInit() });
    await page.waitForFunction(() => window.__FAKE__.listening('tmx-state') === 1);
    await page.evaluate(([hash, s]) => window.__TAMRIX_STORE__.setState({ hash, song: s, pad: 0 }), [pickHash, pickSong()]);
    await page.locator('.pad-tile').first().waitFor();
    const shot = async (name) => {
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(out, `${name}-${lang}.png`) });
    };
    await page.evaluate(() =>
      window.__TAMRIX_STORE__.setState({
        sel: [0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 2].map((t) => ({ pi: t === 0.75 ? 2 : t === 0.25 || t === 1.25 ? 1 : 0, t })),
      }),
    );
    await page.locator('.press-panel').waitFor();
    await page.locator('.press-test').click();
    await page.locator('.press-sent').waitFor();
    await shot('presspanel');
    await page.locator('.press-osc').fill('/composition/layers/1/video/effects/blur/bypassed');
    await page.setViewportSize({ width: 1280, height: 800 });
    await shot('presspanel-typed');
    await page.setViewportSize({ width: 880, height: 560 });
    await page.evaluate(() => window.__TAMRIX_STORE__.setState({ picker: { pad: 0, target: null } }));
    await page.locator('.tab-res').click();
    await page.locator('.tree-toggle', { hasText: 'Layer 2' }).click();
    await page.locator('.tree-row.fx', { hasText: 'Blur' }).locator('.tree-toggle').click();
    await page.locator('.tree-row.clip').first().click();
    await shot('picker-res');
    await page.locator('.tab-tc').click();
    await shot('picker-tc');
    await page.locator('.tab-learn').click();
    await page.locator('.learn-start').click();
    await page.evaluate((p) => window.__FAKE__.emit('midi-learned', p), learnedPad);
    await shot('picker-learn');
    await close();
  }
} finally {
  await h.stop();
}
