// Screenshots of the top bar, the settings panel, the keys help and the press log in both languages
// and at the minimum window size. Run: node tests/page/topbarShots.mjs OUT_DIR
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness } from './harness.mjs';
import { baseFixtures, linkedSnapshot } from './topbarFixtures.mjs';

const out = process.argv[2] || 'screenshots';
mkdirSync(out, { recursive: true });
const checking = {
  running: true,
  rc: null,
  secs: 12,
  progress: '… 30/120',
  summary: '',
  head: '',
  errors: [],
  problem: '',
  report: '/home/u/Desktop/r.txt',
};
const prefs = {
  app: 'Resolume Arena',
  version: '7.20.1',
  oscIn: { on: true, port: 7000 },
  web: { on: false, port: 8080 },
  sendTo: { host: '127.0.0.1', port: 7000 },
};
const fired = [
  { pad: 'Kick', color: '#ff5c5c', rec: true, live: true, lateMs: -2.04, label: '/composition/layers/1/clips/2/connect', tSong: 12.5, frame: 375 },
  { pad: 'Snare', color: '#3dffa0', live: true, lateMs: 0.4, label: 'cue 4', tSong: 12.9, frame: 387 },
];
const shots = [];
for (const lang of ['vi', 'en']) {
  shots.push({ name: `top-${lang}`, lang });
  shots.push({ name: `top-min-${lang}`, lang, width: 880, height: 560 });
  shots.push({ name: `settings-${lang}`, lang, settings: true });
  shots.push({ name: `settings-min-${lang}`, lang, settings: true, width: 880, height: 560 });
  shots.push({ name: `keys-${lang}`, lang, keys: true });
}
shots.push({ name: 'warn-en', lang: 'en', when: 'play' });

const h = await startHarness();
try {
  for (const s of shots) {
    const snap = linkedSnapshot({
      lang: s.lang,
      when: s.when ?? 'rec',
      arm: true,
      firing: true,
      rec: { armed: true, midi: true },
      cues: [{ id: 'c1', midiKey: 'n:12:40' }],
    });
    const fixtures = baseFixtures(snap, { res_check_status: checking, resolume_prefs: prefs });
    const { page, close } = await h.open({ fixtures, width: s.width, height: s.height });
    await page.waitForFunction((lang) => document.documentElement.lang === lang && document.fonts.status === 'loaded', s.lang);
    await page.evaluate(() => window.__FAKE__.emit('clock', { running: true, pos: 4521, fps: 25, folder: 'f1', at: 0 }));
    if (!s.when) await page.evaluate((p) => window.__FAKE__.emit('fired', p), fired);
    if (s.settings) await page.locator('[data-testid=settings-btn]').click();
    if (s.keys) await page.keyboard.press('F1');
    await page.waitForTimeout(400);
    await page.screenshot({ path: join(out, s.name + '.png') });
    await close();
  }
} finally {
  await h.stop();
}
console.log('screenshots in', out);
