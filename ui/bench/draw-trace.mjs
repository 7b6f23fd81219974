// Where the first draw's time goes, on the clock: loads the built page (and the floor page of
// first-draw.mjs) under a trace and prints, from the start of the navigation to the painted mark, the
// renderer main thread's tasks with their main steps, the idle gaps between them, the bridge commands
// and their replies, the requests as the main thread saw them and the resource timings of each load.
// Run: node bench/draw-trace.mjs [loads] [--floor] [--all] [--tree]
// --floor loads the floor page after each load of the page; --all lists the short tasks and steps too;
// --tree prints the steps of each task of 10 ms or more. TRACE_CATS=a,b,... sets the trace categories
// (e.g. add disabled-by-default-v8.cpu_profiler for samples, fonts for the font look-ups) and
// TRACE_KEEP=DIR keeps each load's trace in DIR.
import { readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { DIST, FLAGS } from '../tests/page/harness.mjs';
import { buildFloor } from './floor.mjs';
import { serveDist } from '../tests/page/server.mjs';
import { installFakeBridge } from '../tests/page/fakeBridge.js';
import { appInfo, hashOf, snapSong, snapshot, songData, stemsNone } from '../tests/page/fixtures.mjs';

const loads = Math.max(1, Number(process.argv[2]) || 3);
const withFloor = process.argv.includes('--floor');
const all = process.argv.includes('--all');
const tree = process.argv.includes('--tree');
const songs = Array.from({ length: 200 }, (_, i) => snapSong(hashOf(i + 1), { name: 'Track ' + (i + 1) }));
const fixtures = {
  get_state: snapshot({ lastSong: hashOf(1), songs }),
  app_info: appInfo,
  stems_status: stemsNone,
  set_settings: {},
  get_song: songData(hashOf(1), { name: 'Track 1' }),
};

// The same marks as first-draw.mjs, with a user-timing mark at each, so that they show in the trace.
function marks(floor) {
  const m = (window.__marks = {});
  const now = (k) => {
    m[k] = Math.round(performance.now() * 10) / 10;
    performance.mark('tmx-' + k);
  };
  document.addEventListener('DOMContentLoaded', () => now('script'));
  const bridge = window.__TAMRIX_BRIDGE__;
  const invoke = bridge.invoke;
  bridge.invoke = (name, args) => {
    performance.mark('tmx-cmd-' + name);
    if (!m.firstCommand) now('firstCommand');
    return invoke(name, args).then((r) => {
      performance.mark('tmx-reply-' + name);
      return r;
    });
  };
  new MutationObserver(() => {
    const done = floor ? document.querySelector('.floor') : document.querySelector('.song-name')?.textContent === 'Track 1';
    if (!floor && !m.listed && document.querySelector('.song-row')) now('listed');
    if (m.drawn || !done) return;
    now('drawn');
    requestAnimationFrame(() => {
      performance.mark('tmx-raf');
      setTimeout(() => {
        now('painted');
        console.debug('tamrix-painted');
      }, 0);
    });
  }).observe(document, { subtree: true, childList: true, characterData: true });
}

const STEPS = new Set([
  'ParseHTML',
  'EvaluateScript',
  'v8.compile',
  'v8.compileModule',
  'v8.evaluateModule',
  'v8.produceModuleCache',
  'FunctionCall',
  'TimerFire',
  'FireAnimationFrame',
  'UpdateLayoutTree',
  'Layout',
  'PrePaint',
  'Paint',
  'Layerize',
  'Commit',
  'ParseAuthorStyleSheet',
  'ScheduleStyleRecalculation',
  'HitTest',
  'ResourceReceivedData',
  'ResourceReceiveResponse',
  'ResourceFinish',
  'ResourceSendRequest',
  'EventDispatch',
  'RunMicrotasks',
  'v8.run',
  'BeginMainThreadFrame',
  'Decode Image',
  'ImageDecodeTask',
  'FontFaceSet::load',
  'ScrollLayer',
  'UpdateLayer',
  'MarkDOMContent',
  'MarkLoad',
]);

function analyse(trace, label) {
  const events = trace.traceEvents ?? trace;
  const painted = events.find((e) => e.name === 'tmx-painted');
  if (!painted) return console.log(label, 'no painted mark');
  const pid = painted.pid;
  const main = events.find((e) => e.ph === 'M' && e.name === 'thread_name' && e.pid === pid && e.args?.name === 'CrRendererMain');
  const tid = main ? main.tid : painted.tid;
  // The origin: navigationStart of this renderer, else from the painted mark's own time.
  const nav = events.find((e) => e.pid === pid && e.name === 'navigationStart');
  const marksOf = events.filter((e) => e.pid === pid && typeof e.name === 'string' && e.name.startsWith('tmx-'));
  const origin = nav ? nav.ts : painted.ts;
  const rel = (ts) => ((ts - origin) / 1000).toFixed(1).padStart(7);
  const end = painted.ts;
  const mine = events.filter((e) => e.pid === pid && e.tid === tid && e.ts >= origin - 50000 && e.ts <= end + 1000);
  const tasks = mine.filter((e) => e.ph === 'X' && (e.name === 'ThreadControllerImpl::RunTask' || e.name === 'RunTask')).sort((a, b) => a.ts - b.ts);
  // top-level only
  const top = [];
  for (const t of tasks) {
    const last = top[top.length - 1];
    if (last && t.ts < last.ts + last.dur) continue;
    top.push(t);
  }
  const lines = [];
  for (const m of marksOf) lines.push({ ts: m.ts, text: `mark ${m.name}` });
  let busy = 0;
  let prevEnd = null;
  const gaps = [];
  for (const t of top) {
    if (t.ts + t.dur < origin) continue;
    busy += t.dur;
    if (prevEnd !== null && t.ts - prevEnd > 2000) gaps.push([prevEnd, t.ts]);
    prevEnd = t.ts + t.dur;
    const inner = mine.filter((e) => e.ph === 'X' && e.ts >= t.ts && e.ts + (e.dur ?? 0) <= t.ts + t.dur && STEPS.has(e.name));
    const names = {};
    for (const e of inner) {
      const k =
        e.name +
        (e.name === 'EvaluateScript' || e.name === 'v8.compile'
          ? ' ' +
            String(e.args?.data?.url ?? e.args?.fileName ?? '')
              .split('/')
              .pop()
          : '');
      names[k] = (names[k] ?? 0) + e.dur;
    }
    const desc = Object.entries(names)
      .filter(([, d]) => all || d >= 500)
      .sort((a, b) => b[1] - a[1])
      .slice(0, 8)
      .map(([n, d]) => `${n} ${(d / 1000).toFixed(1)}`)
      .join(', ');
    if (all || t.dur >= 1000) lines.push({ ts: t.ts, text: `task ${(t.dur / 1000).toFixed(1).padStart(6)} ms  ${desc}` });
    if (tree && t.dur >= 10000) {
      // the task's tree of steps down to half a millisecond
      const kids = mine
        .filter((e) => e.ph === 'X' && e !== t && e.ts >= t.ts && e.ts + (e.dur ?? 0) <= t.ts + t.dur && (e.dur ?? 0) >= 500)
        .sort((a, b) => a.ts - b.ts || b.dur - a.dur);
      const stack = [];
      for (const e of kids) {
        while (stack.length && e.ts >= stack[stack.length - 1].ts + stack[stack.length - 1].dur) stack.pop();
        if (stack.length < 7) {
          const extra = e.args?.data?.url ?? e.args?.data?.functionName ?? e.args?.fileName ?? '';
          lines.push({
            ts: e.ts + 0.001,
            text: `${'  '.repeat(stack.length + 3)}${e.name} ${(e.dur / 1000).toFixed(1)} ${String(extra).split('/').pop()}`,
          });
        }
        stack.push(e);
      }
    }
  }
  for (const [a, b] of gaps) lines.push({ ts: a, text: `   idle ${((b - a) / 1000).toFixed(1)} ms` });
  // requests on any thread of this renderer, and the browser's network side
  for (const e of events) {
    if (e.ts < origin || e.ts > end) continue;
    if (e.name === 'ResourceSendRequest' || e.name === 'ResourceFinish' || e.name === 'ResourceReceiveResponse') {
      const d = e.args?.data ?? {};
      const url = String(d.url ?? d.requestId ?? '')
        .split('/')
        .pop();
      lines.push({ ts: e.ts, text: `  net ${e.name.replace('Resource', '')} ${url || d.requestId} ${e.pid === pid ? '' : '(pid ' + e.pid + ')'}` });
    }
  }
  lines.sort((a, b) => a.ts - b.ts);
  console.log(`\n== ${label}: painted at ${rel(end)} ms, main busy ${(busy / 1000).toFixed(1)} ms`);
  for (const l of lines) console.log(rel(l.ts), l.text);
}

const floor = withFloor ? await buildFloor('.tamrix-floor-trace') : null;
const server = await serveDist(DIST);
const floorServer = floor ? await serveDist(floor.dist) : null;
const browser = await chromium.launch({
  executablePath: process.env.TAMRIX_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: FLAGS,

  timeout: 30000,
});
const tracePath = join(tmpdir(), `tamrix-draw-trace-${process.pid}.json`);
try {
  for (let i = 0; i < loads; i++) {
    for (const [label, url, isFloor] of [['page', server.url, false], ...(floorServer ? [['floor', floorServer.url, true]] : [])]) {
      const context = await browser.newContext({ viewport: { width: 1480, height: 920 } });
      const page = await context.newPage();
      await page.addInitScript(installFakeBridge, fixtures);
      await page.addInitScript(marks, isFloor);
      await browser.startTracing(page, {
        path: tracePath,
        categories: (
          process.env.TRACE_CATS || 'devtools.timeline,disabled-by-default-devtools.timeline,blink.user_timing,loading,v8,toplevel,blink'
        ).split(','),
      });
      const done = page.waitForEvent('console', { predicate: (m) => m.text() === 'tamrix-painted', timeout: 30000 });
      await page.goto(url, { waitUntil: 'load', timeout: 30000 });
      await done;
      await browser.stopTracing();
      const m = await page.evaluate(() => window.__marks);
      const res = await page.evaluate(() =>
        [performance.getEntriesByType('navigation')[0], ...performance.getEntriesByType('resource')].map(
          (r) =>
            `${r.name.split('/').pop() || '/'} start ${r.startTime.toFixed(1)} req ${r.requestStart.toFixed(1)} resp ${r.responseStart.toFixed(1)} end ${r.responseEnd.toFixed(1)} size ${r.encodedBodySize}`,
        ),
      );
      if (process.env.TRACE_KEEP) await writeFile(join(process.env.TRACE_KEEP, `${label}-${i + 1}.json`), await readFile(tracePath));
      analyse(JSON.parse(await readFile(tracePath, 'utf8')), `${label} #${i + 1} ${JSON.stringify(m)}`);
      for (const r of res) console.log('   resource', r);
      await context.close();
    }
  }
} finally {
  await browser.close();
  await server.close();
  await floorServer?.close();
  await floor?.remove();
  await rm(tracePath, { force: true });
}
