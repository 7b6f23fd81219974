// The window under a show's load, measured in the real window: the program under X driven through
// WebKitWebDriver, its page's audio going to a private PulseAudio server with a null sink, three
// generated songs from tamrix-road-peers and a loopback OSC listener. It measures:
//   - preview starts and stops: from the key (Space) to the frame that shows the new state, and how
//     late the presses of each start went out (the press log's lateness, and the listener's arrival
//     times against the audio clock);
//   - edits: B (a press at the red bar), Ctrl+Z and a click on a pad tile, each from the input event
//     to the frame that shows it;
//   - the playing timeline: frames per second (over its first 10 s), then the web process's and the
//     program's processor time and both processes' memory, over a stretch of playing (`--play S`
//     seconds; memory growth is read over the second half, after the caches have filled); each
//     process's processor time is also split by thread name (`webThreads`, `programThreads`): painting
//     workers, the compositor, the GL rasterizer's threads, the audio threads and the main thread.
//     `webBeyondRasterizer` leaves out the GL rasterizer's threads, and with `--gl-split` also
//     `webBeyondSoftwareGl` the software GL's sampled share of the compositor thread: on this machine
//     Mesa draws on the processor what a GPU would draw.
// Input times are taken in the page (the input event's own time stamp), so the driver's delivery
// time is left out. Prints one JSON object with every figure; with `--check` it fails when a figure
// misses its target by less than a fifth (the targets below). Not a CTest test: on a busy machine
// the figures are measurements, not pass marks.
import { appendFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  argOf,
  childPids,
  cleanUp,
  fail,
  freeUdpPort,
  placeOnRecorder,
  programEnv,
  runScript,
  sleep,
  startPeers,
  startProgram,
  startSoundServer,
  store,
  until,
} from './harness.mjs';

const PROGRAM = argOf('program');
const PEERS = argOf('peers');
const DRIVER = argOf('driver') || 'WebKitWebDriver';
const PULSE = argOf('pulse') || 'pulseaudio';
const OUT = argOf('out') || join(process.cwd(), 'shots');
const STARTS = Number(argOf('starts') || 8);
const EDITS = Number(argOf('edits') || 8);
const PLAY_S = Number(argOf('play') || 30);
// Each song's length in seconds (`--song S`): by default long enough to play through once.
const SONG_S = Number(argOf('song') || Math.max(60, PLAY_S + 20));
// `--rss-log FILE`: while playing, one line a minute with both processes' memory, appended to FILE.
const RSS_LOG = argOf('rss-log');
// `--rotate`: when a song has played to its end, the next of the three songs is opened and played.
const ROTATE = process.argv.includes('--rotate');
const CHECK = process.argv.includes('--check');
// With --trace every input-to-frame measure is split into its steps (see TRACE below).
const TRACE = process.argv.includes('--trace');
// For telling apart what makes the web process grow while playing: `--clicks off` plays without the
// preview's clicks (the setting the solo bar's box sets), `--css TEXT` lays a style sheet over the page.
const CLICKS_OFF = argOf('clicks') === 'off';
// `--show`: the playing stretch is a show's instead of the preview's: the recorder's clock runs the open
// song (started again from the top before its end), the program fires its presses armed, and the
// timeline follows the recorder's playhead.
const SHOW = process.argv.includes('--show');
// `--start-gap S`: seconds of rest after each preview stop, so that starts also meet a page whose
// audio has gone to sleep.
const START_GAP_S = Number(argOf('start-gap') || 0);
const SHOW_FPS = 25;
// Seconds at the start of the playing stretch over which the frame rate is counted.
const FPS_S = 10;
const CSS = argOf('css');
// `--poll S`: seconds between the checks of the playing page (its paintings, whether the song has
// ended) over the playing stretch; each check runs a script in the page through the driver.
const POLL_S = Number(argOf('poll') || 1);
// `--gl-split`: samples the web process's compositor thread with perf in the middle of the playing
// stretch, for the share of its time spent inside Mesa's software GL (which a GPU's driver would not
// spend on the processor); the web process's figure beyond the GL rasterizer is then given without it.
const GL_SPLIT = process.argv.includes('--gl-split');

// The targets, each with a fifth's margin: what --check holds the figures to.
const TARGET = {
  stopMs: 150 * 0.8,
  editMs: 100 * 0.8,
  cpuShare: 0.25 * 0.8,
  fps: 60 * 0.95,
  // A press is sent up to the firing loop's send limit late; in step at the listener within this.
  lateMs: 60 * 0.8,
};

const children = [];

// Input-to-frame probe: an input event (key or pointer) taken in the capture phase starts the clock; on
// each animation frame the armed condition is checked over the store, and the frame after the one in
// which it first holds ends the measure (by then the frame that shows the change has been painted).
// The probe asks for frames only while a measure is armed or frames are counted (\`counting\`): a page at
// rest asks for none, and a probe that kept asking would make the engine render a frame every time.
const PROBE = `
if (!window.__LOAD_PROBE__) {
  const p = { inputAt: null, armed: null, result: null, frames: 0, errors: [], counting: false, looping: false, onFrame: null };
  const err = console.error.bind(console);
  console.error = (...a) => { p.errors.push(a.map((x) => String(x && x.stack ? x.stack : x)).join(' ')); if (p.errors.length > 20) p.errors.shift(); err(...a); };
  const mark = (e) => {
    if (!p.armed || p.inputAt !== null) return;
    const now = performance.now();
    const ts = e.timeStamp;
    p.inputAt = typeof ts === 'number' && ts > 0 && ts <= now ? ts : now;
  };
  for (const n of ['keydown', 'pointerdown', 'mousedown']) window.addEventListener(n, mark, true);
  const loop = (now) => {
    if (!p.armed && !p.counting) {
      p.looping = false;
      return;
    }
    p.frames++;
    if (p.onFrame) p.onFrame(now);
    const a = p.armed;
    if (a && p.inputAt !== null) {
      if (a.seen === null) {
        let ok = false;
        try { ok = !!a.cond(window.__TAMRIX_STORE__.getState(), a.memo); } catch (e) { ok = false; }
        if (ok) a.seen = performance.now();
      } else {
        p.result = { ms: performance.now() - p.inputAt, seenMs: a.seen - p.inputAt };
        p.lastResult = { ...p.result, inputAt: p.inputAt };
        p.armed = null;
      }
    }
    requestAnimationFrame(loop);
  };
  p.kick = () => {
    if (p.looping) return;
    p.looping = true;
    requestAnimationFrame(loop);
  };
  window.__LOAD_PROBE__ = p;
}
return true;`;

// The steps of one measure, recorded while it runs (--trace): each store change (the fields that
// changed), each burst of DOM changes (React's commits), the timeline's own frame work and every
// animation frame; `paint` is the last frame's wait, from the frame that saw the change to the next. SPLIT puts them on the measure's clock (0 = the input event). None of the measured inputs waits
// for a native command (the bridge is frozen, so its calls are not timed here): each shows from the store.
const TRACE_PROBE = `
const p = window.__LOAD_PROBE__;
if (p && !p.trace) {
  const log = (e) => { p.trace.push(e); if (p.trace.length > 20000) p.trace.splice(0, 5000); };
  p.trace = [];
  const st = window.__TAMRIX_STORE__;
  st.subscribe((s, prev) => {
    const keys = Object.keys(s).filter((k) => s[k] !== prev[k]);
    log({ k: 'store', keys, t0: performance.now() });
  });
  new MutationObserver((list) => log({ k: 'dom', t0: performance.now(), n: list.length })).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  const stats = () => window.__TAMRIX_TIMELINE__ && window.__TAMRIX_TIMELINE__.stats;
  let lastFrames = -1;
  p.onFrame = (now) => {
    const s = stats();
    if (s && s.frames !== lastFrames) { lastFrames = s.frames; log({ k: 'tl', t0: now, ms: s.lastTotalMs, still: s.lastStillMs, paint: s.lastFrameMs }); }
    log({ k: 'raf', t0: performance.now() });
    ch.port2.postMessage(0);
  };
  // A message posted in a frame's callback runs after the frame's own rendering on the main thread
  // (style, layout, painting records): its time tells that work from the wait for the next frame.
  const ch = new MessageChannel();
  ch.port1.onmessage = () => log({ k: 'rendered', t0: performance.now() });
}
return true;`;

/** The steps of the last measure, relative to its input: first and last of each kind. */
const SPLIT = `
const p = window.__LOAD_PROBE__;
const r = p.lastResult;
if (!p.trace || !r) return null;
const t0 = r.inputAt;
const end = t0 + r.ms;
const ev = p.trace.filter((e) => e.t0 >= t0 - 1 && e.t0 <= end + 1);
const rel = (v) => Math.round((v - t0) * 10) / 10;
const stores = ev.filter((e) => e.k === 'store').map((e) => ({ at: rel(e.t0), keys: e.keys.join(',') }));
const doms = ev.filter((e) => e.k === 'dom');
const rafs = ev.filter((e) => e.k === 'raf').map((e) => e.t0);
const gaps = rafs.map((t, i) => (i ? t - rafs[i - 1] : t - t0));
const tl = ev.filter((e) => e.k === 'tl');
// The main thread's rendering of the frame that saw the change, and the tasks run before the next frame.
const seenAt = t0 + r.seenMs;
const rendered = ev.find((e) => e.k === 'rendered' && e.t0 >= seenAt);
p.trace = p.trace.filter((e) => e.t0 > end);
return {
  stores,
  firstDom: doms.length ? rel(doms[0].t0) : null, lastDom: doms.length ? rel(doms[doms.length - 1].t0) : null,
  seen: Math.round(r.seenMs * 10) / 10, total: Math.round(r.ms * 10) / 10, paint: Math.round((r.ms - r.seenMs) * 10) / 10,
  rendered: rendered ? rel(rendered.t0) : null,
  frames: rafs.length, longestFrame: Math.round(Math.max(0, ...gaps) * 10) / 10,
  timeline: tl.map((e) => ({ at: rel(e.t0), ms: Math.round(e.ms * 10) / 10 })),
};`;

const splits = {};
/** With --trace: keeps the split of the measure just taken under `what`. */
async function keepSplit(wd, what) {
  if (!TRACE) return;
  const s = await wd.run(SPLIT);
  if (s) (splits[what] ??= []).push(s);
}

/** Arms the probe with a condition over the store `s` and a memo `m` that `setup` fills now. */
const arm = (wd, setup, cond) =>
  wd.run(
    `const p = window.__LOAD_PROBE__; const s = window.__TAMRIX_STORE__.getState(); const m = {};
     (${setup})(s, m);
     p.result = null; p.inputAt = null; p.armed = { cond: ${cond}, memo: m, seen: null }; p.kick(); return true;`,
  );

/** Waits for the probe's result: milliseconds from the input to the frame after the change showed. */
async function measured(wd, what, limitMs = 10_000) {
  try {
    const r = await until(what, () => wd.run('return window.__LOAD_PROBE__.result'), limitMs, 20);
    return r.ms;
  } catch (e) {
    const p = await wd.run(
      'const p = window.__LOAD_PROBE__; return p ? { inputAt: p.inputAt, armed: !!p.armed, seen: p.armed && p.armed.seen, frames: p.frames, errors: p.errors, pad: window.__TAMRIX_STORE__.getState().pad, playing: window.__TAMRIX_STORE__.getState().preview } : null',
    );
    await wd.shot(OUT, 'load-failed').catch(() => {});
    throw new Error(`${e.message} (probe ${JSON.stringify(p)})`, { cause: e });
  }
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length ? s[s.length >> 1] : null;
};
const summary = (a) => ({ n: a.length, median: round(median(a)), max: round(a.length ? Math.max(...a) : null), all: a.map(round) });
const round = (v) => (v === null || v === undefined ? v : Math.round(v * 10) / 10);

/** Processor ticks (user + system) and resident memory (KiB) of process `pid`. */
function procStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ticks = Number(f[11]) + Number(f[12]);
    const rss = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
    return { ticks, rss };
  } catch {
    return null;
  }
}

/** Processor ticks of each thread of process `pid`, summed by thread name: which threads burn the time. */
function threadTicks(pid) {
  const out = new Map();
  try {
    for (const tid of readdirSync(`/proc/${pid}/task`)) {
      try {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        out.set(tid, { name, ticks: Number(f[11]) + Number(f[12]) });
      } catch {
        // The thread has ended.
      }
    }
  } catch {
    // The process has gone.
  }
  return out;
}

/** Each thread name's share of a core between two `threadTicks` readings `wall` seconds apart, busiest first. */
function threadShares(a, z, wall) {
  const by = new Map();
  for (const [tid, t] of z) by.set(t.name, (by.get(t.name) ?? 0) + t.ticks - (a.get(tid)?.ticks ?? 0));
  return Object.fromEntries(
    [...by]
      .filter(([, d]) => d > 0)
      .sort((x, y) => y[1] - x[1])
      .slice(0, 16)
      .map(([name, d]) => [name, Math.round((d / TICKS_PER_S / wall) * 1000) / 1000]),
  );
}

// The libraries of Mesa's software GL: what a GPU and its driver would take over.
const SOFTWARE_GL = /swrast|gallium|llvmpipe|libGL|libEGL|glapi|GLdispatch/;

/**
 * Samples the threads named `name` of process `pid` with perf for `seconds` and gives the share of
 * their samples spent in the software GL libraries (null when perf cannot sample here).
 */
async function softwareGlShare(pid, name, seconds) {
  const tids = [...threadTicks(pid)].filter(([, t]) => t.name === name).map(([tid]) => tid);
  if (tids.length === 0) return null;
  const dir = mkdtempSync(join(tmpdir(), 'tamrix-perf-'));
  const data = join(dir, 'perf.data');
  const run = (args) =>
    new Promise((done) => {
      const p = spawn('perf', args, { stdio: ['ignore', 'pipe', 'ignore'] });
      let out = '';
      p.stdout.on('data', (d) => (out += d));
      p.on('error', () => done(null));
      p.on('close', (code) => done(code === 0 ? out : null));
    });
  let report = null;
  try {
    if ((await run(['record', '-q', '-F', '499', '-t', tids.join(','), '-o', data, '--', 'sleep', String(seconds)])) !== null)
      report = await run(['report', '-i', data, '--stdio', '--no-children', '--sort', 'dso', '-g', 'none']);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  if (report === null) return null;
  let gl = 0;
  let all = 0;
  for (const line of report.split('\n')) {
    const m = /^\s*([\d.]+)%\s+(\S+)/.exec(line);
    if (!m) continue;
    all += Number(m[1]);
    if (SOFTWARE_GL.test(m[2])) gl += Number(m[1]);
  }
  return all > 0 ? gl / all : null;
}

const commOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

/** The program's process and its web process, found under the driver's process. */
function findProcesses(driverPid) {
  const all = [];
  const walk = (pid, depth) => {
    if (depth > 4) return;
    for (const c of childPids(pid)) {
      all.push(c);
      walk(c, depth + 1);
    }
  };
  walk(driverPid, 0);
  const program = all.find((p) => commOf(p) === 'tamrix');
  const web = all.find((p) => commOf(p).startsWith('WebKitWebProces'));
  return { program, web };
}

const TICKS_PER_S = 100;

async function load() {
  if (!PROGRAM || !PEERS)
    fail(
      'usage: load.mjs --program P --peers P [--driver D] [--pulse P] [--out DIR] [--starts N] [--edits N] [--play S] [--song S] [--rotate] [--rss-log FILE] [--clicks off] [--css TEXT] [--show] [--start-gap S] [--poll S] [--gl-split] [--check] [--trace]',
    );
  if (!(POLL_S > 0)) fail(`--poll takes a number of seconds above 0, not "${argOf('poll')}"`);
  mkdirSync(OUT, { recursive: true });
  const tmp = mkdtempSync(join(tmpdir(), 'tamrix-load-'));
  try {
    return await loadIn(tmp);
  } finally {
    cleanUp(children, tmp);
  }
}

async function loadIn(tmp) {
  const pulseServer = await startSoundServer(PULSE, tmp, children);
  // Three songs of different lengths (so three different hashes); the first peers' listener hears the OSC.
  const songs = [0, 1, 2].map((i) => join(tmp, `load-${i}.wav`));
  const peers = startPeers(PEERS, songs[0], children, [String(SONG_S)]);
  const others = [1, 2].map((i) => startPeers(PEERS, songs[i], children, [String(SONG_S + 7 * i)]));
  const ports = await peers.ports;
  await Promise.all(others.map((o) => o.ports));
  const env = { ...programEnv(tmp, await freeUdpPort(), ports.udp), PULSE_SERVER: pulseServer };
  const { wd, driver } = await startProgram({ driverPath: DRIVER, program: PROGRAM, env, children });
  const figures = {};
  try {
    await wd.setWindowSize(1400, 900);
    await until('the first snapshot', () => store(wd, 's.snapshot !== null && !!window.__TAMRIX_PREVIEW__'), 30_000);
    // All three songs analysed, the first one open.
    await wd.run('return window.__TAMRIX_BRIDGE__.invoke("open_files", { paths: arguments[0] })', [songs[1], songs[2], songs[0]]);
    await until(
      'three analysed songs',
      () => store(wd, '(s.snapshot.songs || []).filter((x) => x.status && x.status.state === "ready").length >= 3'),
      120_000,
      250,
    );
    await until('the open song', () => store(wd, '!!(s.hash && s.song && s.song.analysis)'), 20_000, 100);

    // Four pads sending OSC to the listener.
    const setPads = () =>
      wd.run(
        `const port = arguments[0];
       const pad = (i, source, color) => ({
         id: 'p' + i, name: 'Load ' + source, color, enabled: true, mode: 'trigger', rule: { source },
         targets: [{ id: 'tload' + i, kind: 'osc', name: 'listener', host: '127.0.0.1', port,
                     address: '/load/' + source, args: [], upArgs: [] }],
       });
       window.__TAMRIX_EDIT__.editDoc((doc) => ({ ...doc, pads: [
         pad(1, 'kick', '#ff2d55'), pad(2, 'snare', '#2d9cff'), pad(3, 'hat', '#ffd02d'), pad(4, 'beat', '#2dff8a'),
       ] }), true);
       return window.__TAMRIX_EDIT__.flushSave();`,
        ports.osc,
      );
    await setPads();
    await until('the pad presses', () => store(wd, 's.song.presses && s.song.presses.length === 4 && s.song.presses[0].length > 4'), 20_000);
    await wd.run(PROBE);
    if (TRACE) await wd.run(TRACE_PROBE);
    if (CLICKS_OFF) {
      await wd.run('return window.__TAMRIX_BRIDGE__.invoke("set_settings", { patch: { previewClick: false } })');
      await until('the clicks off', () => store(wd, 's.snapshot.settings.previewClick === false'), 5_000, 50);
    }
    if (CSS)
      await wd.run('const el = document.createElement("style"); el.textContent = arguments[0]; document.head.appendChild(el); return true;', CSS);
    const kicks = await store(wd, 's.song.presses[0].map((p) => p.t)');
    await wd.shot(OUT, 'load-1-pads');

    // 1. Preview starts and stops by Space.
    const startMs = [];
    const stopMs = [];
    const lateLogged = [];
    const offBeat = [];
    const repressed = [];
    const dur = await store(wd, 's.song.analysis.duration');
    for (let k = 0; k < STARTS; k++) {
      // Red bars spread over the song, never on a press, some inside a press's hold.
      const at = 2 + ((k * 7.37) % Math.max(1, dur - 12));
      await wd.run('window.__TAMRIX_STORE__.setState({ cursor: arguments[0], log: [] });', at);
      const before = (await peers.send('osc')).heard.length;
      await arm(wd, '() => {}', '(s) => s.preview.playing === true');
      await wd.keys(' ');
      startMs.push(await measured(wd, 'the start'));
      await keepSplit(wd, 'start');
      await until('the engine preview', () => store(wd, 's.snapshot.schedule && s.snapshot.schedule.preview === true'), 5_000, 50);
      // Audio clock: the song time of every message heard is compared with the kick times.
      await until(
        'the audio clock',
        () => wd.run('const c = window.__TAMRIX_PREVIEW__.clock(); return !!c && c.state === "running" && c.now > c.startAt + 0.2'),
        5_000,
        50,
      );
      const clock = await wd.run('return window.__TAMRIX_PREVIEW__.clock()');
      await sleep(2000);
      const log = await store(wd, 's.log.filter((e) => e.live).map((e) => ({ late: e.lateMs, t: e.tSong, pad: e.pad }))');
      for (const e of log) {
        // A press pressed again at the start carries the time since its planned press.
        if (e.late > 60 + 1) repressed.push(e.late);
        else lateLogged.push(e.late);
      }
      const heard = (await peers.send('osc')).heard.slice(before).filter((m) => m.address === '/load/kick');
      // The regular kicks heard (the press again at the start left out) against the planned kicks from
      // the first of them: how far each is out of step.
      const expected = kicks.filter((t) => t >= clock.startOffset - 0.0005);
      const again = log.filter((e) => e.pad === 'Load kick' && e.late > 60 + 1).length;
      const regular = heard.slice(again);
      const n = Math.min(regular.length, expected.length);
      for (let i = 1; i < n; i++) offBeat.push(regular[i].ms - regular[0].ms - (expected[i] - expected[0]) * 1000);
      await arm(wd, '() => {}', '(s) => s.preview.playing === false && !document.querySelector(".sh-listen.primary")');
      await wd.keys(' ');
      stopMs.push(await measured(wd, 'the stop'));
      await keepSplit(wd, 'stop');
      await until('the engine stop', () => store(wd, 's.snapshot.schedule && s.snapshot.schedule.preview === false'), 5_000, 50);
      if (START_GAP_S > 0) await sleep(START_GAP_S * 1000);
    }
    figures.previewStartMs = summary(startMs);
    figures.previewStopMs = summary(stopMs);
    figures.pressLateMs = summary(lateLogged);
    figures.pressAgainAtStartMs = summary(repressed);
    figures.kickSpacingErrorMs = summary(offBeat.map(Math.abs));

    // 2. Edits: B at the red bar, then Ctrl+Z; a click on another pad tile.
    const bMs = [];
    const undoMs = [];
    const tileMs = [];
    for (let k = 0; k < EDITS; k++) {
      // A red bar on (or within a sixteenth of) one of the pad's presses would only select that press:
      // the bar is moved on by a third of a sixteenth until no press lies that near.
      await wd.run(
        `let at = arguments[0];
         const s = window.__TAMRIX_STORE__.getState();
         const near = (t) => (s.song.presses[0] || []).some((p) => Math.abs(p.t - t) < 0.15);
         for (let i = 0; i < 40 && near(at); i++) at += 0.04;
         window.__TAMRIX_STORE__.setState({ cursor: at, pad: 0, sel: [] });`,
        3.1 + k * 2.13,
      );
      await sleep(300);
      await arm(wd, '(s, m) => { m.n = s.song.presses[0].length; }', '(s, m) => s.song.presses[0].length > m.n');
      await wd.keys('b');
      bMs.push(await measured(wd, 'the new press'));
      await keepSplit(wd, 'b');
      // The save and the engine's presses settle before the undo.
      await until('the save', () => wd.run('return !window.__TAMRIX_EDIT__.busy()'), 5_000, 20);
      await sleep(300);
      await arm(wd, '(s, m) => { m.n = s.song.presses[0].length; }', '(s, m) => s.song.presses[0].length < m.n');
      await wd.keys('\uE009', 'z');
      undoMs.push(await measured(wd, 'the undo'));
      await keepSplit(wd, 'undo');
      await until('the save', () => wd.run('return !window.__TAMRIX_EDIT__.busy()'), 5_000, 20);
      await sleep(200);
      const tile = 1 + (k % 3);
      await arm(
        wd,
        `(s, m) => { m.name = s.song.doc.pads[${tile}].name; }`,
        `(s, m) => s.pad === ${tile} && document.querySelector('.pad-editor .pad-name-input')?.value === m.name`,
      );
      // The click itself is dispatched in the page (a driver's click on these tiles has been seen not to
      // reach their handler); the clock starts just before it.
      await wd.run(
        `const el = document.querySelector('.pad-tiles .pad-tile:nth-child(${tile + 1})'); window.__LOAD_PROBE__.inputAt = performance.now(); el.click();`,
      );
      tileMs.push(await measured(wd, 'the pad editor'));
      await keepSplit(wd, 'padEditor');
      await wd.run(`document.querySelector('.pad-tiles .pad-tile:nth-child(1)').click();`);
      await sleep(200);
    }
    figures.pressAtRedBarMs = summary(bMs);
    figures.undoMs = summary(undoMs);
    figures.padEditorMs = summary(tileMs);

    // 3. The playing timeline: frames, processor time and memory.
    const { program, web } = findProcesses(driver.pid);
    if (!program || !web) fail(`no program or web process under the driver (${program}, ${web})`);
    // At rest first: the web process's share of a core while nothing plays and nothing is touched.
    await sleep(1000);
    const rest0 = { at: Date.now(), web: procStat(web) };
    await sleep(5000);
    const rest1 = { at: Date.now(), web: procStat(web) };
    figures.restWebCpuShare = round((100 * (rest1.web.ticks - rest0.web.ticks)) / TICKS_PER_S / ((rest1.at - rest0.at) / 1000)) / 100;
    let clockAt = 0;
    let showSongS = SONG_S;
    const runClock = async () => {
      await peers.send(`run 0 ${SHOW_FPS}`);
      clockAt = Date.now();
    };
    if (SHOW) {
      await wd.run('return window.__TAMRIX_BRIDGE__.invoke("set_settings", { patch: { when: "play", arm: true } })');
      await until('the play setting, armed', () => store(wd, "s.snapshot.settings.when === 'play' && s.snapshot.settings.arm === true"), 10_000, 50);
      // The recorder plays the open song, so its playhead moves on the timeline.
      const openName = await store(wd, '(s.snapshot.songs.find((x) => x.hash === s.hash) || {}).name');
      const open = Math.max(
        0,
        songs.findIndex((p) => p.endsWith('/' + openName)),
      );
      showSongS = SONG_S + 7 * open;
      await placeOnRecorder(peers, wd, { project: 'Load', fps: SHOW_FPS, path: songs[open], seconds: showSongS });
    }
    await wd.run('window.__TAMRIX_STORE__.setState({ cursor: 1, log: [] }); window.__LOAD_PROBE__.counting = true; window.__LOAD_PROBE__.kick();');
    if (SHOW) {
      await runClock();
      await until('the firing', () => store(wd, 's.clock.running === true && s.snapshot.firing === true'), 10_000, 50);
    } else {
      await wd.keys(' ');
      await until('the preview', () => store(wd, 's.preview.playing === true'), 10_000, 50);
    }
    await sleep(1500);
    // The frame rate is counted over the first seconds: the probe's own frame requests make the engine
    // render every frame, which a page at a show does not do when nothing asks for frames, so the
    // processor time is measured after them, with the probe quiet.
    const frameCount = () => wd.run('return { raf: window.__LOAD_PROBE__.frames, at: performance.now() }');
    const f0 = await frameCount();
    await sleep(FPS_S * 1000);
    const f1 = await frameCount();
    await wd.run('window.__LOAD_PROBE__.counting = false;');
    const samples = [];
    const sample = async () => {
      const page = await wd.run(
        'return { drawn: window.__TAMRIX_TIMELINE__.stats.frames, at: performance.now(), heap: performance.memory ? performance.memory.usedJSHeapSize : null }',
      );
      samples.push({ at: Date.now(), page, web: procStat(web), program: procStat(program) });
    };
    await sample();
    const threads0 = { web: threadTicks(web), program: threadTicks(program) };
    const end = Date.now() + PLAY_S * 1000;
    const mib = (kib) => round((kib ?? 0) / 1024);
    const logRss = (s) => {
      if (!RSS_LOG) return;
      const line = {
        minute: round((s.at - samples[0].at) / 60_000),
        webRssMiB: mib(s.web?.rss),
        programRssMiB: mib(s.program?.rss),
        jsHeapMiB: s.page.heap ? round(s.page.heap / 1048576) : null,
        drawn: s.page.drawn,
        songs: played,
      };
      appendFileSync(RSS_LOG, JSON.stringify(line) + '\n');
    };
    let played = 1;
    // The perf sampling runs beside the loop, from a quarter into the stretch, for half of it.
    const glShare = GL_SPLIT
      ? sleep(PLAY_S * 250).then(() => softwareGlShare(web, 'eadedCompositor', Math.max(5, Math.round(PLAY_S / 2))))
      : Promise.resolve(null);
    let nextLog = samples[0].at;
    logRss(samples[0]);
    nextLog += 60_000;
    while (Date.now() < end) {
      await sleep(POLL_S * 1000);
      await sample();
      const s = samples[samples.length - 1];
      if (s.at >= nextLog) {
        logRss(s);
        nextLog += 60_000;
      }
      if (SHOW) {
        if (Date.now() - clockAt > (showSongS - 2) * 1000) await runClock();
      } else if (!(await store(wd, 's.preview.playing'))) {
        if (ROTATE) {
          const was = JSON.stringify(await store(wd, 's.hash'));
          await wd.run('return window.__TAMRIX_BRIDGE__.invoke("open_files", { paths: arguments[0] })', [songs[played % 3]]);
          await until('the next song', () => store(wd, `!!(s.hash && s.hash !== ${was} && s.song && s.song.analysis)`), 20_000, 100).catch(() => {});
          if (!(await store(wd, 's.song.presses && s.song.presses.length === 4'))) {
            await setPads();
            await until('the pad presses', () => store(wd, 's.song.presses && s.song.presses.length === 4'), 20_000).catch(() => {});
          }
          played++;
        }
        await wd.run('window.__TAMRIX_STORE__.setState({ cursor: 1 });');
        await wd.keys(' ');
      }
    }
    const threads1 = { web: threadTicks(web), program: threadTicks(program) };
    await wd.shot(OUT, 'load-2-playing');
    if (!SHOW) await wd.keys(' ');
    const a = samples[0];
    const z = samples[samples.length - 1];
    const mid = samples[samples.length >> 1];
    const secs = (z.page.at - a.page.at) / 1000;
    const wall = (z.at - a.at) / 1000;
    figures.playing = {
      seconds: round(secs),
      fps: round((f1.raf - f0.raf) / ((f1.at - f0.at) / 1000)),
      fpsSeconds: round((f1.at - f0.at) / 1000),
      drawsPerSecond: round((z.page.drawn - a.page.drawn) / secs),
      webCpuShare: round((100 * (z.web.ticks - a.web.ticks)) / TICKS_PER_S / wall) / 100,
      programCpuShare: round((100 * (z.program.ticks - a.program.ticks)) / TICKS_PER_S / wall) / 100,
      webRssMiB: round(z.web.rss / 1024),
      programRssMiB: round(z.program.rss / 1024),
      webRssGrowthMiBPerMin: round(((z.web.rss - mid.web.rss) / 1024 / Math.max(1, (z.at - mid.at) / 1000)) * 60),
      programRssGrowthMiBPerMin: round(((z.program.rss - mid.program.rss) / 1024 / Math.max(1, (z.at - mid.at) / 1000)) * 60),
      webThreads: threadShares(threads0.web, threads1.web, wall),
      programThreads: threadShares(threads0.program, threads1.program, wall),
    };
    // What the web process spends beyond the software GL: less its rasterizer threads and, sampled, the
    // software GL's share of the compositor thread.
    const shares = figures.playing.webThreads;
    const beyondRasterizer = Object.entries(shares).reduce((sum, [name, v]) => (name.startsWith('llvmpipe') ? sum : sum + v), 0);
    figures.playing.webBeyondRasterizer = round(beyondRasterizer * 1000) / 1000;
    const gl = await glShare;
    if (gl !== null) {
      figures.playing.compositorSoftwareGlShare = round(gl * 1000) / 1000;
      figures.playing.webBeyondSoftwareGl = round((beyondRasterizer - gl * (shares.eadedCompositor ?? 0)) * 1000) / 1000;
    }
    figures.loadavg = readFileSync('/proc/loadavg', 'utf8').trim();
    if (TRACE) figures.splits = splits;
    console.log(JSON.stringify(figures, null, 1));

    if (CHECK) {
      const misses = [];
      if (figures.previewStopMs.max > TARGET.stopMs) misses.push(`stop ${figures.previewStopMs.max} ms`);
      for (const k of ['pressAtRedBarMs', 'undoMs', 'padEditorMs']) if (figures[k].max > TARGET.editMs) misses.push(`${k} ${figures[k].max} ms`);
      if (figures.pressLateMs.max > TARGET.lateMs) misses.push(`a press ${figures.pressLateMs.max} ms late`);
      if (figures.playing.fps < TARGET.fps) misses.push(`${figures.playing.fps} fps`);
      const [web, beyond] =
        figures.playing.webBeyondSoftwareGl !== undefined
          ? [figures.playing.webBeyondSoftwareGl, 'the software GL']
          : [figures.playing.webBeyondRasterizer, "the GL rasterizer's threads"];
      if (web > TARGET.cpuShare) misses.push(`web process at ${web} of a core beyond ${beyond}`);
      if (misses.length) fail('targets missed: ' + misses.join(', '));
    }
  } finally {
    await wd.close();
  }
  await peers.send('quit').catch(() => {});
  for (const o of others) await o.send('quit').catch(() => {});
}

runScript('load', children, load);
