import { startHarness } from './tests/page/harness.mjs';
import { appInfo, hashOf, snapSong, snapshot, songData, stemsNone } from './tests/page/fixtures.mjs';
const songs = Array.from({ length: 200 }, (_, i) => snapSong(hashOf(i + 1), { name: 'Track ' + (i + 1) }));
const fixtures = { get_state: snapshot({ lastSong: hashOf(1), songs }), app_info: appInfo, stems_status: stemsNone, set_settings: {}, get_song: songData(hashOf(1), { name: 'Track 1' }) };
function marks() {
  const m = (window.__marks = {});
  const now = () => Math.round(performance.now());
  new MutationObserver(() => {
    if (m.drawn || document.querySelector('.song-name')?.textContent !== 'Track 1') return;
    m.drawn = now();
    requestAnimationFrame(() => setTimeout(() => (m.painted = now()), 0));
  }).observe(document, { subtree: true, childList: true, characterData: true });
  new PerformanceObserver((l) => { for (const e of l.getEntries()) if (e.name === 'first-paint') m.fp = Math.round(e.startTime); }).observe({ type: 'paint', buffered: true });
}
const css = {
  base: '',
  noGrad: 'body{background:#060609 !important}',
  noFont: '*{font-family:sans-serif !important}',
  none: 'body{background:#060609 !important} *{font-family:sans-serif !important}',
};
const h = await startHarness();
const res = {};
for (let round = 0; round < 4; round++)
  for (const [k, c] of Object.entries(css)) {
    const inject = new Function(`document.addEventListener('DOMContentLoaded', () => { const s = document.createElement('style'); s.textContent = ${JSON.stringify(c)}; document.head.appendChild(s); });`);
    const { page, close } = await h.open({ fixtures, init: [marks, inject] });
    await page.waitForFunction(() => window.__marks?.painted, undefined, { timeout: 15000 });
    (res[k] ??= []).push(await page.evaluate(() => window.__marks));
    await close();
  }
await h.stop();
for (const [k, v] of Object.entries(res)) console.log(k, JSON.stringify(v.map((m) => [m.fp, m.drawn, m.painted])));
