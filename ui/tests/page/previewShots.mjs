// Screenshots of the solo bar at the minimum window size in both languages, in three states of the
// split (none while following the pads, working, ready with stems heard): `node tests/page/previewShots.mjs OUT_DIR`.
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness } from './harness.mjs';
import { previewFixtures } from './previewFixtures.mjs';

const out = process.argv[2] || 'preview-shots';
mkdirSync(out, { recursive: true });
const states = {
  none: { stems: { state: 'none', progress: 0, error: '' }, solo: [], listenPads: true, heard: [] },
  working: { stems: { state: 'working', progress: 0.42, error: '' }, solo: ['bass', 'vocals'], listenPads: false, heard: [] },
  heard: { stems: { state: 'ready', progress: 1, error: '' }, solo: ['kick', 'hat'], listenPads: false, heard: ['kick', 'hat'] },
};
const h = await startHarness();
try {
  for (const lang of ['vi', 'en']) {
    const f = previewFixtures({ settings: { lang } });
    const { page, close } = await h.open({ fixtures: f.fixtures, width: 880, height: 560, lang });
    await page.locator('.solo-bar').waitFor();
    for (const [name, s] of Object.entries(states)) {
      await page.evaluate(
        ([hash, s]) => {
          const st = window.__TAMRIX_STORE__.getState();
          window.__TAMRIX_STORE__.setState({
            stems: { [hash]: s.stems },
            solo: s.solo,
            snapshot: { ...st.snapshot, settings: { ...st.snapshot.settings, listenPads: s.listenPads } },
            preview: { ...st.preview, heard: s.heard },
          });
        },
        [f.hash, s],
      );
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(out, `solo-${name}-${lang}.png`) });
    }
    await close();
  }
} finally {
  await h.stop();
}
