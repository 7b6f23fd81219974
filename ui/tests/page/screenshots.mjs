// Screenshots of the frame for a person to look at: both languages at the design size, the minimum
// window size, and the confirmation overlay. Run: node tests/page/screenshots.mjs OUT_DIR
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness } from './harness.mjs';
import { appInfo, hashOf, snapSong, snapshot, songData, stemsNone } from './fixtures.mjs';

const out = process.argv[2] || 'screenshots';
mkdirSync(out, { recursive: true });
const a = hashOf(0x1a);
const fixtures = (lang, songs) => ({
  get_state: snapshot({ lang, lastSong: a, songs }),
  app_info: appInfo,
  stems_status: stemsNone,
  set_settings: {},
  get_song: songData(a, { name: 'Sóng Gió (Extended Mix)' }),
});
const fired = [
  { pad: 'Kick', color: '#ff5c5c', rec: true, live: true, lateMs: 1.3, label: '/composition/layers/1/clips/2/connect', tSong: 12.5, frame: 375 },
  { pad: 'Snare', color: '#3dffa0', live: true, lateMs: -0.4, label: 'cue 4', tSong: 12.9, frame: 387 },
];
const shots = [
  { name: 'frame-vi', lang: 'vi', songs: [snapSong(a)] },
  { name: 'frame-en', lang: 'en', songs: [snapSong(a)], fired },
  { name: 'frame-empty-vi', lang: 'vi', songs: [] },
  { name: 'frame-min-en', lang: 'en', songs: [snapSong(a)], width: 880, height: 560 },
  { name: 'confirm-en', lang: 'en', songs: [snapSong(a)], confirm: true },
];

const h = await startHarness();
try {
  for (const s of shots) {
    const { page, close } = await h.open({ fixtures: fixtures(s.lang, s.songs), width: s.width, height: s.height });
    await page.waitForFunction((lang) => document.documentElement.lang === lang && document.fonts.status === 'loaded', s.lang);
    if (s.fired) await page.evaluate((p) => window.__FAKE__.emit('fired', p), s.fired);
    if (s.confirm)
      await page.evaluate(() =>
        window.__TAMRIX_STORE__.setState({
          confirm: {
            title: 'Remove the song from Tamrix?',
            text: '“Sóng Gió” leaves the list of songs.',
            ok: 'Remove from the list',
            danger: true,
            onOk() {},
          },
        }),
      );
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(out, s.name + '.png') });
    await close();
  }
} finally {
  await h.stop();
}
console.log('screenshots in', out);
