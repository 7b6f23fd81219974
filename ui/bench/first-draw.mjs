// Time from the start of the page to the first full draw of the frame with a 200-song snapshot, in
// headless chromium against the built dist/. Prints the median and the range of several loads.
// Run: node bench/first-draw.mjs [loads]
import { startHarness } from '../tests/page/harness.mjs';
import { appInfo, hashOf, snapSong, snapshot, songData, stemsNone } from '../tests/page/fixtures.mjs';

const loads = Math.max(1, Number(process.argv[2]) || 7);
const songs = Array.from({ length: 200 }, (_, i) => snapSong(hashOf(i + 1), { name: 'Track ' + (i + 1) }));
const fixtures = {
  get_state: snapshot({ lastSong: hashOf(1), songs }),
  app_info: appInfo,
  stems_status: stemsNone,
  set_settings: {},
  get_song: songData(hashOf(1), { name: 'Track 1' }),
};

// Marks, in milliseconds since the navigation started: the script's end (DOMContentLoaded), the first
// command, the open song's name in the document, and the frame painted after it.
function marks() {
  const m = (window.__marks = {});
  const now = () => Math.round(performance.now() * 10) / 10;
  document.addEventListener('DOMContentLoaded', () => (m.script = now()));
  const bridge = window.__TAMRIX_BRIDGE__;
  const invoke = bridge.invoke;
  bridge.invoke = (name, args) => {
    m.firstCommand ??= now();
    return invoke(name, args);
  };
  new MutationObserver(() => {
    if (m.drawn || document.querySelector('.song-name')?.textContent !== 'Track 1') return;
    m.drawn = now();
    requestAnimationFrame(() => setTimeout(() => (m.painted = now()), 0));
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

const h = await startHarness();
const runs = [];
try {
  for (let i = 0; i < loads; i++) {
    const { page, close } = await h.open({ fixtures, init: [marks] });
    await page.waitForFunction(() => window.__marks?.painted, undefined, { timeout: 10000 });
    runs.push(await page.evaluate(() => window.__marks));
    await close();
  }
} finally {
  await h.stop();
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (const key of ['script', 'firstCommand', 'drawn', 'painted']) {
  const xs = runs.map((r) => r[key]);
  console.log(`${key.padEnd(12)} median ${median(xs).toFixed(1)} ms  (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`);
}
console.log(`first full draw with 200 songs: ${median(runs.map((r) => r.painted)).toFixed(1)} ms (goal < 300 ms), ${loads} loads`);
