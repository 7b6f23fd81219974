// The page's memory over a show-like stretch in headless chromium against the built dist/: three
// analysed songs with four pads each, the preview playing the open song (its clicks on), the recorder's
// "clock" event ten times a second, "fired" events as the song's presses go by and a state snapshot every
// few seconds; every `--switch` seconds the next song is opened from the songs column and played from its
// start, as a show moves on. Every `--every` seconds, after forced collections, it prints one JSON line:
// the JS heap in use, the DOM counters (documents, nodes, listeners), the page's canvases and the
// renderer's resident memory. With `--snapshots DIR` it writes a heap summary (count and bytes per
// constructor) at minute `--snap-at` (3) and at the end, and prints the constructors that grew most.
// The clock is real (the audio context's time cannot be hurried), so the run takes `--minutes`.
// Run: node bench/heap.mjs [--minutes 12] [--switch 180] [--every 60] [--snapshots DIR] [--snap-at M]
import { loadavg } from 'node:os';
import { readFileSync, writeFileSync, mkdirSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { startHarness } from '../tests/page/harness.mjs';
import { appInfo, hashOf, snapSong, snapshot, songData } from '../tests/page/fixtures.mjs';
import { previewPresses } from '../tests/page/previewFixtures.mjs';

const arg = (name, def) => {
  const i = process.argv.indexOf('--' + name);
  return i >= 0 ? process.argv[i + 1] : def;
};
const minutes = Number(arg('minutes', 12));
const switchS = Number(arg('switch', 180));
const everyS = Number(arg('every', 60));
const snapDir = arg('snapshots', '');
// The first heap summary is taken at the first reading from this minute on, after the caches have filled.
const snapAt = Number(arg('snap-at', 3));
// `--alloc S`: instead of the long run, S seconds of playing under the sampling heap profiler (collected
// objects included): what the page allocates a minute, by function, the garbage an engine must collect.
const allocS = Number(arg('alloc', 0));
const SONG_S = Math.max(switchS + 20, 200);
const RATE = 22050;

const COLORS = ['#ff5c5c', '#3dffa0', '#ffd32a', '#2ad4ff'];
const NAMES = ['Kick', 'Snare', 'Hat', 'Hand'];
const SOURCES = ['kick', 'snare', 'hat', 'manual'];

function showFixtures() {
  const hashes = [0x61, 0x62, 0x63].map(hashOf);
  const songs = {};
  const pressesBy = {};
  const snapSongs = [];
  hashes.forEach((hash, k) => {
    const beats = [];
    for (let i = 0, t = 0.1; t < SONG_S; i++, t = 0.1 + i * 0.5) beats.push({ t, bar: Math.floor(i / 4), n: (i % 4) + 1, s: 1 });
    const analysis = { duration: SONG_S, bpm: 120, beatsPerBar: 4, tempo: [], beats, hits: [], sections: [], events: [], vocals: false };
    const presses = previewPresses(SONG_S);
    const name = 'Show song ' + (k + 1);
    const data = songData(hash, { name, analysis, presses });
    data.doc.duration = SONG_S;
    data.doc.pads = NAMES.map((n, i) => ({ id: 'p' + (i + 1), name: n, color: COLORS[i], enabled: true, rule: { source: SOURCES[i] }, targets: [] }));
    songs[hash] = data;
    pressesBy[hash] = presses;
    snapSongs.push({ ...snapSong(hash, { name, pads: presses.map((p) => p.length) }), duration: SONG_S });
  });
  const snap = snapshot({ lang: 'en', lastSong: hashes[0], songs: snapSongs });
  snap.settings.showLanes = ['kick', 'snare', 'hat', 'clap'];
  return {
    hashes,
    songs,
    fixtures: {
      get_state: snap,
      app_info: appInfo,
      stems_status: { state: 'none', progress: 0, error: '' },
      set_settings: null,
      get_song: { $byHash: songs },
      get_presses: { $byHash: pressesBy },
      preview_set: null,
    },
  };
}

// In the page, before its own scripts: the song's samples come as an ArrayBuffer (as the shell gives
// them), made here so that megabytes of numbers need not pass through the fixtures.
function audioInPage(args) {
  const bridge = window.__TAMRIX_BRIDGE__;
  const invoke = bridge.invoke;
  bridge.invoke = (name, a) => {
    if (name !== 'preview_audio') return invoke(name, a);
    const n = Math.round(args.seconds * args.rate);
    const buf = new ArrayBuffer(8 + 2 * n);
    const view = new DataView(buf);
    view.setUint32(0, args.rate, true);
    view.setUint32(4, n, true);
    const f = 110 * (1 + (parseInt(a.hash, 16) % 4));
    for (let i = 0; i < n; i++) view.setInt16(8 + 2 * i, Math.round(3000 * Math.sin((2 * Math.PI * f * i) / args.rate)), true);
    return Promise.resolve(buf);
  };
}

// In the page: the native side's events at a show's rates, from the open song and the preview's time.
function showEvents() {
  let pos = 0;
  let frameAt = performance.now();
  let last = -1;
  let sent = 0;
  setInterval(() => {
    if (!window.__TAMRIX_STORE__) return;
    const now = performance.now();
    pos += ((now - frameAt) / 1000) * 25;
    frameAt = now;
    window.__FAKE__.emit('clock', { running: true, pos: Math.round(pos), fps: 25, folder: 'f1', at: now / 1000 });
  }, 100);
  setInterval(() => {
    if (!window.__TAMRIX_STORE__) return;
    const st = window.__TAMRIX_STORE__.getState();
    const t = window.__TAMRIX_PREVIEW__?.time();
    if (t == null || !st.song?.presses) {
      last = -1;
      return;
    }
    const from = last < 0 ? t - 0.001 : last;
    const out = [];
    st.song.presses.forEach((list, pi) => {
      const pad = st.song.doc.pads[pi];
      for (const p of list) {
        if (p.t > from && p.t <= t)
          out.push({
            ms: Date.now(),
            song: st.song.doc.name,
            pad: pad.name,
            label: pad.name,
            color: pad.color,
            frame: p.t * 25,
            tSong: p.t,
            lateMs: Math.random() * 4,
            live: true,
            rec: false,
          });
      }
    });
    last = t;
    if (out.length) {
      sent += out.length;
      window.__FAKE__.emit('fired', out);
    }
  }, 50);
  setInterval(() => {
    if (!window.__TAMRIX_STORE__?.getState().snapshot) return;
    const snap = JSON.parse(JSON.stringify(window.__TAMRIX_STORE__.getState().snapshot));
    snap.fired = sent;
    window.__FAKE__.emit('tmx-state', snap);
  }, 5000);
}

// The resident memory of the renderer processes started under this program (its chromium's children).
function rendererRssKb() {
  const parent = {};
  const cmd = {};
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      parent[d] = stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1];
      cmd[d] = readFileSync(`/proc/${d}/cmdline`, 'utf8');
    } catch {
      // Gone between the listing and the read.
    }
  }
  const mine = (d) => {
    for (let p = parent[d], i = 0; p && p !== '0' && i < 20; p = parent[p], i++) if (p === String(process.pid)) return true;
    return false;
  };
  let total = 0;
  for (const d of Object.keys(cmd)) {
    if (!cmd[d].includes('--type=renderer') || !mine(d)) continue;
    try {
      total += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${d}/status`, 'utf8'))?.[1] || 0);
    } catch {
      // Gone.
    }
  }
  return total;
}

/** Count and self size per constructor name of a heap snapshot. */
async function heapSummary(cdp) {
  const chunks = [];
  const onChunk = (e) => chunks.push(e.chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  const snap = JSON.parse(chunks.join(''));
  const f = snap.snapshot.meta.node_fields;
  const types = snap.snapshot.meta.node_types[0];
  const step = f.length;
  const iType = f.indexOf('type');
  const iName = f.indexOf('name');
  const iSize = f.indexOf('self_size');
  const out = {};
  const nodes = snap.nodes;
  for (let i = 0; i < nodes.length; i += step) {
    const type = types[nodes[i + iType]];
    let name = snap.strings[nodes[i + iName]];
    if (type === 'string' || type === 'concatenated string' || type === 'sliced string') name = '(string)';
    else if (type === 'number') name = '(number)';
    else if (type === 'code') name = '(code)';
    else if (type === 'closure') name = 'closure ' + name;
    else if (type === 'array') name = '(array) ' + name;
    else if (type === 'hidden' || type === 'object shape') name = '(' + type + ')';
    const key = type + ':' + name;
    const e = (out[key] ||= { n: 0, bytes: 0 });
    e.n++;
    e.bytes += nodes[i + iSize];
  }
  return out;
}

async function collect(cdp) {
  for (let i = 0; i < 3; i++) await cdp.send('HeapProfiler.collectGarbage');
}

async function reading(cdp, page, t0) {
  await collect(cdp);
  const usage = await cdp.send('Runtime.getHeapUsage');
  const metrics = Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const dom = await cdp.send('Memory.getDOMCounters');
  const page_ = await page.evaluate(() => ({
    canvases: document.querySelectorAll('canvas').length,
    log: window.__TAMRIX_STORE__.getState().log.length,
    song: window.__TAMRIX_STORE__.getState().song?.doc?.name,
    playing: window.__TAMRIX_STORE__.getState().preview.playing,
    // The fake bridge keeps a record of every call: its growth is the bench's, not the page's.
    bridgeCalls: window.__FAKE__.calls.length,
  }));
  return {
    min: Math.round((Date.now() - t0) / 6000) / 10,
    heapMB: +(usage.usedSize / 1048576).toFixed(2),
    heapTotalMB: +(usage.totalSize / 1048576).toFixed(2),
    jsHeapUsedMB: +(metrics.JSHeapUsedSize / 1048576).toFixed(2),
    documents: dom.documents,
    nodes: dom.nodes,
    listeners: dom.jsEventListeners,
    ...page_,
    rendererRssMB: +(rendererRssKb() / 1024).toFixed(1),
    load: loadavg()[0].toFixed(1),
  };
}

async function playSong(page, hash) {
  const open = await page.evaluate(() => window.__TAMRIX_STORE__.getState().hash);
  if (open !== hash) await page.click(`.song-row[data-hash="${hash}"]`);
  await page.waitForFunction((h) => window.__TAMRIX_STORE__.getState().song?.doc?.hash === h, hash);
  await page.evaluate(() => window.__TAMRIX_PREVIEW__.start(0));
  await page.waitForFunction(() => window.__TAMRIX_STORE__.getState().preview.playing, undefined, { timeout: 20000 });
}

const h = await startHarness();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
try {
  const { fixtures, hashes } = showFixtures();
  const page = await h.open({
    fixtures,
    init: [{ content: `(${audioInPage})(${JSON.stringify({ seconds: SONG_S, rate: RATE })});` }, { content: `(${showEvents})();` }],
  });
  const { page: pg, errors } = page;
  await pg.waitForFunction(() => window.__TAMRIX_STORE__.getState().song && document.fonts.status === 'loaded');
  const cdp = await pg.context().newCDPSession(pg);
  await cdp.send('Performance.enable');
  await cdp.send('HeapProfiler.enable');
  console.log(JSON.stringify({ minutes, switchS, everyS, songS: SONG_S, rate: RATE, load: loadavg().map((v) => v.toFixed(1)) }));
  if (allocS > 0) {
    await playSong(pg, hashes[0]);
    await sleep(20000);
    await cdp.send('HeapProfiler.startSampling', {
      samplingInterval: 4096,
      includeObjectsCollectedByMajorGC: true,
      includeObjectsCollectedByMinorGC: true,
    });
    await sleep(allocS * 1000);
    const { profile } = await cdp.send('HeapProfiler.stopSampling');
    const by = {};
    let all = 0;
    const walk = (n) => {
      const f = n.callFrame;
      const key = `${f.functionName || '(anonymous)'} ${f.url.replace(/^.*\//, '')}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
      by[key] = (by[key] || 0) + n.selfSize;
      all += n.selfSize;
      for (const c of n.children) walk(c);
    };
    walk(profile.head);
    const perMin = (b) => +((b / 1048576) * (60 / allocS)).toFixed(2);
    console.log(JSON.stringify({ allocatedMBPerMin: perMin(all), seconds: allocS, load: loadavg()[0].toFixed(1) }));
    for (const [k2, b] of Object.entries(by)
      .sort((x, y) => y[1] - x[1])
      .slice(0, 25))
      console.log(JSON.stringify({ at: k2, MBPerMin: perMin(b) }));
    await page.close();
    await h.stop();
    process.exit(0);
  }
  const t0 = Date.now();
  let k = 0;
  await playSong(pg, hashes[0]);
  let nextSwitch = Date.now() + switchS * 1000;
  let nextRead = Date.now() + everyS * 1000;
  const end = t0 + minutes * 60000;
  let first = null;
  console.log(JSON.stringify(await reading(cdp, pg, t0)));
  while (Date.now() < end) {
    await sleep(Math.max(0, Math.min(nextSwitch, nextRead, end) - Date.now()));
    if (Date.now() >= nextSwitch) {
      k = (k + 1) % hashes.length;
      await playSong(pg, hashes[k]);
      nextSwitch += switchS * 1000;
    }
    if (Date.now() >= nextRead || Date.now() >= end) {
      console.log(JSON.stringify(await reading(cdp, pg, t0)));
      nextRead += everyS * 1000;
      if (snapDir && !first && Date.now() - t0 >= snapAt * 60000) {
        mkdirSync(snapDir, { recursive: true });
        first = await heapSummary(cdp);
        writeFileSync(join(snapDir, 'first.json'), JSON.stringify(first));
      }
    }
  }
  if (snapDir && first) {
    await collect(cdp);
    const last = await heapSummary(cdp);
    writeFileSync(join(snapDir, 'last.json'), JSON.stringify(last));
    const grew = Object.entries(last)
      .map(([k2, v]) => ({ what: k2.slice(0, 120), n: v.n - (first[k2]?.n ?? 0), bytes: v.bytes - (first[k2]?.bytes ?? 0) }))
      .filter((e) => e.n !== 0 || e.bytes !== 0)
      .sort((a, b) => Math.abs(b.bytes) - Math.abs(a.bytes))
      .slice(0, 25);
    const total = (o) => +(Object.values(o).reduce((sum, v) => sum + v.bytes, 0) / 1048576).toFixed(2);
    console.log(JSON.stringify({ snapshotMB: { first: total(first), last: total(last) } }));
    for (const g of grew) console.log(JSON.stringify(g));
  }
  if (errors.length) console.log(JSON.stringify({ pageErrors: errors.slice(0, 5) }));
  await page.close();
} finally {
  await h.stop();
}
