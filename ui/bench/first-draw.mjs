// Time from the start of the page to the first full draw of the frame with a 200-song snapshot, in
// headless chromium against the built dist/. Prints the median and the range of several loads, and the
// renderer main thread's own running time over the same stretch (from a trace), which a busy machine
// inflates far less than the time on the clock. The machine's load is printed first.
// Beside it, the floor: a page that renders one element through React 19, built by Vite with the same
// options and served the same way, loaded in turn with the real page so that both meet the same load.
// The ratio of the two medians is the figure to watch (goal: at most 1.25). Two marks are timed: the
// first frame painted after the open song's name is in the document, and the whole first screen, the
// first frame painted once the timeline's canvas holds a drawing too, which is the figure the goal is
// for. The timeline draws within the frame that first shows the page, so the two are one frame unless
// that drawing slips to a later frame.
// Beside them, a copy of the first screen without any script: the document as the page first drew it,
// with the same style sheets and faces, loaded in turn too. It shows what the first screen's own style,
// layout and paint cost before any script of React or of the page runs.
// Run: node bench/first-draw.mjs [loads]
import { cp, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { DIST } from '../tests/page/harness.mjs';
import { buildFloor } from './floor.mjs';
import { serveDist } from '../tests/page/server.mjs';
import { installFakeBridge } from '../tests/page/fakeBridge.js';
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
// command, the first rows of the songs list in the document and the frame painted after them, the open
// song's name in the document and the frame painted after it.
function marks(watchTimeline = true) {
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
    if (!m.listed && document.querySelector('.song-row')) {
      m.listed = now();
      requestAnimationFrame(() => setTimeout(() => (m.listPainted = now()), 0));
    }
    if (m.drawn || document.querySelector('.song-name')?.textContent !== 'Track 1') return;
    m.drawn = now();
    requestAnimationFrame(() =>
      setTimeout(() => {
        m.painted = now();
        performance.mark('tamrix-painted');
        console.debug('tamrix-painted');
      }, 0),
    );
    // The screen is whole once a frame is painted after the timeline's first drawing: looked at once
    // each frame is out, so that a drawing made anywhere in a frame counts with that frame.
    const timelineDrawn = () =>
      requestAnimationFrame(() =>
        setTimeout(() => {
          if (!(window.__TAMRIX_TIMELINE__?.stats.frames > 0)) return timelineDrawn();
          m.timelinePainted = now();
          console.debug('tamrix-timeline-painted');
        }, 0),
      );
    if (watchTimeline) timelineDrawn();
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

/** Running time of the renderer's main thread from the first task of the page to the painted mark. */
function mainThreadMs(trace) {
  const events = trace.traceEvents ?? trace;
  const mark = events.find((e) => e.name === 'tamrix-painted');
  const byThread = new Map();
  for (const e of events)
    if (e.name === 'Layout' || e.name === 'ParseHTML') byThread.set(e.pid + ':' + e.tid, (byThread.get(e.pid + ':' + e.tid) ?? 0) + 1);
  const main = [...byThread].sort((a, b) => b[1] - a[1])[0]?.[0];
  if (!mark || !main) return NaN;
  let us = 0;
  for (const e of events) {
    if (e.ph !== 'X' || e.pid + ':' + e.tid !== main || e.ts > mark.ts) continue;
    if (e.name === 'RunTask' || e.name === 'ThreadControllerImpl::RunTask') us += e.tdur ?? e.dur ?? 0;
  }
  return us / 1000;
}

// The floor page's marks: the same as the real page's, for its one element.
function floorMarks() {
  const m = (window.__marks = {});
  const now = () => Math.round(performance.now() * 10) / 10;
  document.addEventListener('DOMContentLoaded', () => (m.script = now()));
  new MutationObserver(() => {
    if (m.drawn || !document.querySelector('.floor')) return;
    m.drawn = now();
    requestAnimationFrame(() =>
      setTimeout(() => {
        m.painted = now();
        console.debug('tamrix-painted');
      }, 0),
    );
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// Keeps the document as it was when the open song's name first showed, without its scripts.
function keepFirstScreen() {
  new MutationObserver((_, observer) => {
    if (document.querySelector('.song-name')?.textContent !== 'Track 1') return;
    observer.disconnect();
    const copy = document.documentElement.cloneNode(true);
    for (const el of copy.querySelectorAll('script, link[rel=modulepreload]')) el.remove();
    window.__firstScreen = '<!doctype html>' + copy.outerHTML;
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

// Loads a page and waits for its painted mark. The page says so on its console: waiting with a function
// polled in the page would have playwright compile and run its own script in the page's main thread in
// the middle of the stretch being measured (100 ms and more on a busy machine).
// With `timeline`, it also waits for the frame after the timeline's first.
async function loadPainted(page, url, { timeline = false } = {}) {
  const said = (text) => page.waitForEvent('console', { predicate: (m) => m.text() === text, timeout: 30000 });
  const painted = said('tamrix-painted');
  const timelinePainted = timeline ? said('tamrix-timeline-painted') : null;
  await page.goto(url, { waitUntil: 'load', timeout: 30000 });
  await painted;
  await timelinePainted;
  return page.evaluate(() => window.__marks);
}

console.log(
  `load average ${loadavg()
    .map((x) => x.toFixed(2))
    .join(' ')}`,
);
const floor = await buildFloor('.tamrix-floor');
const floorServer = await serveDist(floor.dist);
// The same browser, flags, server and fake bridge as the page tests; here the page is opened by hand
// so that a trace can start before it loads.
const server = await serveDist(DIST);
const browser = await chromium.launch({
  executablePath: process.env.TAMRIX_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
  timeout: 30000,
});
// Loads a page in a context of its own under the fake bridge, with `marksScript` (given `marksArg`) for its marks, and
// gives its marks once it is painted.
async function loadUntraced(url, marksScript, marksArg) {
  const context = await browser.newContext({ viewport: { width: 1480, height: 920 } });
  try {
    const page = await context.newPage();
    await page.addInitScript(installFakeBridge, fixtures);
    await page.addInitScript(marksScript, marksArg);
    return await loadPainted(page, url);
  } finally {
    await context.close();
  }
}
const runs = [];
const floors = [];
const blanks = [];
const copies = [];
const copyDir = await mkdtemp(join(tmpdir(), 'tamrix-first-screen-'));
{
  const context = await browser.newContext({ viewport: { width: 1480, height: 920 } });
  const page = await context.newPage();
  await page.addInitScript(installFakeBridge, fixtures);
  await page.addInitScript(keepFirstScreen);
  await page.goto(server.url, { waitUntil: 'load', timeout: 30000 });
  await page.waitForFunction(() => window.__firstScreen, undefined, { timeout: 30000 });
  await cp(DIST, copyDir, { recursive: true });
  await writeFile(join(copyDir, 'index.html'), await page.evaluate(() => window.__firstScreen));
  await context.close();
}
const copyServer = await serveDist(copyDir);
const tracePath = join(tmpdir(), `tamrix-first-draw-${process.pid}.json`);
try {
  for (let i = 0; i < loads; i++) {
    // Every other load is traced for the main thread's time; tracing itself costs a little.
    const traced = i % 2 === 1;
    const context = await browser.newContext({ viewport: { width: 1480, height: 920 } });
    const page = await context.newPage();
    await page.addInitScript(installFakeBridge, fixtures);
    await page.addInitScript(marks);
    if (traced)
      await browser.startTracing(page, {
        path: tracePath,
        categories: ['devtools.timeline', 'blink.user_timing', 'disabled-by-default-devtools.timeline'],
      });
    const r = await loadPainted(page, server.url, { timeline: true });
    if (traced) {
      await browser.stopTracing();
      r.mainMs = mainThreadMs(JSON.parse(await readFile(tracePath, 'utf8')));
    }
    runs.push(r);
    await context.close();
    // The floor page, loaded right after (never traced), under the same fake bridge.
    if (!traced) {
      floors.push(await loadUntraced(floorServer.url, floorMarks));
      // The copy has no timeline to wait for.
      copies.push(await loadUntraced(copyServer.url, marks, false));
    }
  }
  // The browser's own share: the first frame of a blank page from the same kind of server.
  const blankDir = await mkdtemp(join(tmpdir(), 'tamrix-blank-'));
  await writeFile(join(blankDir, 'index.html'), '<!doctype html><html><body><div>Tamrix</div></body></html>');
  const blank = await serveDist(blankDir);
  try {
    for (let i = 0; i < loads; i++) {
      const context = await browser.newContext({ viewport: { width: 1480, height: 920 } });
      const page = await context.newPage();
      await page.goto(blank.url, { waitUntil: 'load', timeout: 30000 });
      blanks.push(await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => setTimeout(() => ok(performance.now()), 0)))));
      await context.close();
    }
  } finally {
    await blank.close();
    await rm(blankDir, { recursive: true, force: true });
  }
} finally {
  await browser.close();
  await server.close();
  await floorServer.close();
  await floor.remove();
  await copyServer.close();
  await rm(copyDir, { recursive: true, force: true });
  await rm(tracePath, { force: true });
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const untraced = runs.filter((r) => r.mainMs === undefined);
for (const key of ['script', 'firstCommand', 'listed', 'listPainted', 'drawn', 'painted', 'timelinePainted']) {
  const xs = untraced.map((r) => r[key]);
  console.log(`${key.padEnd(12)} median ${median(xs).toFixed(1)} ms  (min ${Math.min(...xs).toFixed(1)}, max ${Math.max(...xs).toFixed(1)})`);
}
const cpu = runs.map((r) => r.mainMs).filter((x) => Number.isFinite(x));
if (cpu.length > 0)
  console.log(
    `main thread busy until painted: median ${median(cpu).toFixed(1)} ms (min ${Math.min(...cpu).toFixed(1)}) over ${cpu.length} traced loads`,
  );
console.log(
  `first frame with the 200-song list: ${median(untraced.map((r) => r.listPainted)).toFixed(1)} ms; with the start song drawn too: ${median(untraced.map((r) => r.painted)).toFixed(1)} ms (goal < 300 ms), ${untraced.length} untraced loads`,
);
console.log(`a blank page's first frame (the browser's own share): ${median(blanks).toFixed(1)} ms`);
const floorPainted = floors.map((r) => r.painted);
console.log(
  `floor page (one element through React 19): median ${median(floorPainted).toFixed(1)} ms (min ${Math.min(...floorPainted).toFixed(1)}, max ${Math.max(...floorPainted).toFixed(1)}), ${floors.length} loads`,
);
// The page's median at one mark over the floor's, and the median of the load-by-load ratios.
const ratioLine = (what, key, goal = '') => {
  const page = median(untraced.map((r) => r[key]));
  const pairs = untraced.map((r, i) => r[key] / floorPainted[i]);
  console.log(
    `ratio page / floor, ${what}: ${(page / median(floorPainted)).toFixed(2)} x (median of the pairs ${median(pairs).toFixed(2)} x${goal})`,
  );
};
ratioLine('the first frame after the open song is in the document', 'painted');
ratioLine("the whole first screen (the timeline's first frame painted too)", 'timelinePainted', "; goal <= 1.5, with a fifth's margin <= 1.25");
const copyPainted = copies.map((r) => r.painted);
console.log(
  `the first screen without script (its document and style sheets only): median ${median(copyPainted).toFixed(1)} ms, ${(median(copyPainted) / median(floorPainted)).toFixed(2)} x the floor (median of the pairs ${median(copyPainted.map((x, i) => x / floorPainted[i])).toFixed(2)} x)`,
);
