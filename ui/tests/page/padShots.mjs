// Screenshots of the pad views at the minimum window size in both languages, a tile lit by a press,
// and the target picker open on the typed-OSC tab: `node tests/page/padShots.mjs OUT_DIR`.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness } from './harness.mjs';
import { appInfo, snapshot, stemsNone } from './fixtures.mjs';
import { padHash, padSong } from './padsFixtures.mjs';

const out = process.argv[2] || 'pad-shots';
mkdirSync(out, { recursive: true });
const h = await startHarness();
try {
  for (const lang of ['vi', 'en']) {
    const fixtures = {
      get_state: snapshot({ lang }),
      app_info: appInfo,
      stems_status: stemsNone,
      set_settings: {},
      save_song: { ok: true },
      get_presses: null,
      midi_reach: { midiOut: true, heard: false },
      recognize_osc: null,
      resolume_refresh: null,
      resolume_watch: null,
      midi_learn: {},
    };
    const { page, close } = await h.open({ fixtures, width: 880, height: 560, lang });
    await page.waitForFunction(() => window.__FAKE__.listening('tmx-state') === 1);
    const song = padSong();
    song.doc.pads[0].targets = [
      { id: 'a', key: 'n:16:36', kind: 'osc', name: 'clips · 1 · connect', address: '/composition/layers/1/clips/1/connect', ptype: 'event' },
      { id: 'b', key: 'n:16:37', kind: 'osc', name: '1 · video · opacity', address: '/composition/layers/1/video/opacity', ptype: 'range' },
    ];
    await page.evaluate(([hash, s]) => window.__TAMRIX_STORE__.setState({ hash, song: s, pad: 0, lowerH: 420 }), [padHash, song]);
    await page.locator('.pad-tile').first().waitFor();
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `pads-${lang}.png`) });
    // The Kick tile lit by a fired press (the flash lasts a moment: the shot is taken straight away).
    await page.evaluate((song) => window.__FAKE__.emit('fired', [{ song, pad: 'Kick', color: '#ff7a1a', live: true, lateMs: 0.4 }]), padHash);
    await page.screenshot({ path: join(out, `pads-lit-${lang}.png`) });
    await page.locator('.add-target').click();
    await page.locator('.tab-osc').click();
    await page.locator('.osc-address').fill('/composition/layers/2/clips/3/connect');
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(out, `picker-${lang}.png`) });
    await close();
  }
} finally {
  await h.stop();
}
