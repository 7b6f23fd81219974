// From the key to the screen, in the real window: the program under Xvfb with a generated song and four
// OSC pads, its page's audio on a private PulseAudio null sink. The screen probe (tamrix-screen-probe)
// sends each input as the X server's own event (XTest) and times the first changed pixel on the screen
// (MIT-SHM grabs, led by the server's damage reports) of:
//   - preview start and stop (Space), in the Listen button;
//   - B (a press at the red bar), Ctrl+Z and a click on a pad tile (its editor opening), in the window,
//     each taken at rest.
// Two rounds in one run: quiet, then with a busy process on every core at normal priority (started and
// stopped here, by pid, in this run's own session as any other program would be). For each measure it
// prints p50, p90 and max in milliseconds and the keys lost (nothing changed within 3 s), with the
// machine's load beside them; and, taken from the page's own clock, where each measure's time went: to
// the page's handler, to the page's first change of its document, and from there to the screen. A measurement, not a CTest test: the figures follow the machine's load.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" node e2e/screen.mjs --program P --peers P --probe P
//       [--driver D] [--pulse P] [--n N] [--busy K] [--rounds quiet,busy] [--out DIR]
// or: cmake --build build --target ui-screen
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import {
  argOf,
  cleanUp,
  fail,
  freeUdpPort,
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
const PROBE = argOf('probe');
const DRIVER = argOf('driver') || 'WebKitWebDriver';
const PULSE = argOf('pulse') || 'pulseaudio';
const OUT = argOf('out') || join(process.cwd(), 'shots');
// Measures of each kind per round.
const N = Number(argOf('n') || 12);
// Busy processes of the busy round: one per core by default.
const BUSY = Number(argOf('busy') || availableParallelism());
const ROUNDS = (argOf('rounds') || 'quiet,busy').split(',');
// A key whose answer is not on the screen within this is lost.
const LOST_MS = 3000;
// The screen counts as at rest once the watched rectangle has not changed for this long.
const REST_MS = 400;
const SONG_S = 90;

// The targets, each with a fifth's margin: p90 of the busy round's stops and edits, each quiet edit.
const TARGET = { busyStopMs: 150 * 0.8, busyEditMs: 200 * 0.8, quietEditMs: 100 * 0.8 };

const children = [];

/** The screen probe: one command a line, one JSON answer each. */
async function startProbe() {
  const child = spawn(PROBE, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(JSON.parse(l)));
  const next = (limitMs) => {
    let timer;
    return Promise.race([
      new Promise((ok) => waiting.push(ok)),
      new Promise((_, no) => (timer = setTimeout(() => no(new Error('the screen probe did not answer')), limitMs))),
    ]).finally(() => clearTimeout(timer));
  };
  const hello = await next(10_000);
  if (!hello.ok) fail(`screen probe: ${hello.error}`);
  return {
    hello,
    async send(line, limitMs = 20_000) {
      const reply = next(limitMs);
      child.stdin.write(line + '\n');
      const r = await reply;
      if (!r.ok) fail(`screen probe: ${line.split(' ')[0]}: ${r.error}`);
      return r;
    },
  };
}

/** Busy processes at normal priority, one loop each, started as children of this script. */
function startBusy(count) {
  const busy = [];
  for (let i = 0; i < count; i++) {
    const c = spawn('/bin/sh', ['-c', 'while :; do :; done'], { stdio: 'ignore' });
    children.push(c);
    busy.push(c);
  }
  return busy;
}

function stopBusy(busy) {
  for (const c of busy) if (c.exitCode === null) c.kill('SIGKILL');
}

/** Processor ticks (user + system) of process `pid`. */
function ticksOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]);
  } catch {
    return 0;
  }
}

const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const round1 = (v) => (v === null || v === undefined ? v : Math.round(v * 10) / 10);
/** The nearest-rank percentile `p` (0..1) of `a`. */
const percentile = (a, p) => {
  if (a.length === 0) return null;
  const s = [...a].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(p * s.length) - 1))];
};
const summary = (list) => {
  const shown = list.filter((m) => !m.lost).map((m) => m.ms);
  const part = (k) => {
    const v = list.filter((m) => !m.lost && m.split && m.split[k] !== null).map((m) => m.split[k]);
    return v.length ? { p50: round1(percentile(v, 0.5)), p90: round1(percentile(v, 0.9)) } : null;
  };
  return {
    n: list.length,
    lost: list.length - shown.length,
    p50: round1(percentile(shown, 0.5)),
    p90: round1(percentile(shown, 0.9)),
    max: round1(shown.length ? Math.max(...shown) : null),
    all: list.map((m) => (m.lost ? 'lost' : round1(m.ms))),
    // Where the time went (see SPLIT): to the page's handler, to the page's first change of its
    // document, and from that change to the screen.
    split: { toHandler: part('toHandler'), toDocument: part('toDocument'), toScreen: part('toScreen') },
  };
};

// In the page: when the handler of each input event ran and when the document first changed after it,
// on the system clock (the page's time origin plus its clock). Watching costs the page nothing between
// inputs: no frames are asked for. (The event's own time stamp is left aside: WebKit derives it from
// the X server's time, which is not on the same clock.)
const PAGE_WATCH = `
if (!window.__SCREEN_WATCH__) {
  const w = { events: [], mutations: [] };
  const origin = performance.timeOrigin;
  const keep = (list, v) => { list.push(v); if (list.length > 200) list.shift(); };
  for (const n of ['keydown', 'mousedown']) window.addEventListener(n, () => keep(w.events, { type: n, ran: origin + performance.now() }), true);
  new MutationObserver(() => keep(w.mutations, origin + performance.now())).observe(document.documentElement, { subtree: true, childList: true, attributes: true, characterData: true });
  window.__SCREEN_WATCH__ = w;
}
return true;`;

/** The split of one measure: the page's times after the input at `t0` (system clock, ms). */
const SPLIT = `
const w = window.__SCREEN_WATCH__, t0 = arguments[0], type = arguments[1];
const e = w.events.find((x) => x.type === type && x.ran >= t0 - 5);
const m = e ? w.mutations.find((x) => x >= e.ran) : undefined;
return { ran: e ? e.ran : null, mutation: m === undefined ? null : m };`;

async function splitOf(wd, t0, type, screenMs) {
  const s = await wd.run(SPLIT, t0, type);
  const rel = (v) => (v === null ? null : v - t0);
  const toHandler = rel(s.ran);
  const toDocument = rel(s.mutation);
  return { toHandler, toDocument, toScreen: toDocument === null ? null : screenMs - toDocument };
}

/** The screen rectangle of the element `css` (device pixels of the root window), from the page's layout. */
async function rectOf(wd, win, css) {
  const r = await wd.run(
    `const el = document.querySelector(arguments[0]); if (!el) return null;
     const b = el.getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height, iw: window.innerWidth };`,
    css,
  );
  if (!r) fail(`no element ${css} in the page`);
  // The web view fills the window: its width in device pixels over the page's in CSS pixels.
  const k = win.w / r.iw;
  const x = Math.max(0, Math.floor(r.x * k));
  const y = Math.max(0, Math.floor(r.y * k));
  return {
    x: win.x + x,
    y: win.y + y,
    w: Math.max(1, Math.min(win.w - x, Math.ceil(r.w * k))),
    h: Math.max(1, Math.min(win.h - y, Math.ceil(r.h * k))),
  };
}

const rectText = (r) => `${r.x} ${r.y} ${r.w} ${r.h}`;

async function screen() {
  if (!PROGRAM || !PEERS || !PROBE)
    fail('usage: screen.mjs --program P --peers P --probe P [--driver D] [--pulse P] [--n N] [--busy K] [--rounds quiet,busy] [--out DIR]');
  if (!(N >= 1)) fail(`--n takes a count of at least 1, not "${argOf('n')}"`);
  if (!(BUSY >= 1)) fail(`--busy takes a count of at least 1, not "${argOf('busy')}"`);
  for (const r of ROUNDS) if (r !== 'quiet' && r !== 'busy') fail(`--rounds takes quiet and busy, not "${r}"`);
  mkdirSync(OUT, { recursive: true });
  const tmp = mkdtempSync(join(tmpdir(), 'tamrix-screen-'));
  try {
    await screenIn(tmp);
  } finally {
    cleanUp(children, tmp);
  }
}

async function screenIn(tmp) {
  const probe = await startProbe();
  const pulseServer = await startSoundServer(PULSE, tmp, children);
  const song = join(tmp, 'screen.wav');
  const peers = startPeers(PEERS, song, children, [String(SONG_S)]);
  const ports = await peers.ports;
  const env = { ...programEnv(tmp, await freeUdpPort(), ports.udp), PULSE_SERVER: pulseServer };
  const { wd } = await startProgram({ driverPath: DRIVER, program: PROGRAM, env, children });
  const figures = { probe: probe.hello, cores: availableParallelism(), rounds: {} };
  try {
    await wd.setWindowSize(1400, 900);
    await until('the first snapshot', () => store(wd, 's.snapshot !== null && !!window.__TAMRIX_PREVIEW__'), 30_000);
    await wd.run('return window.__TAMRIX_BRIDGE__.invoke("open_files", { paths: [arguments[0]] })', song);
    await until('the analysis', () => store(wd, '!!(s.hash && s.song && s.song.analysis)'), 60_000, 200);
    await wd.run(
      `const port = arguments[0];
       const pad = (i, source, color) => ({
         id: 'p' + i, name: 'Screen ' + source, color, enabled: true, mode: 'trigger', rule: { source },
         targets: [{ id: 'tscreen' + i, kind: 'osc', name: 'listener', host: '127.0.0.1', port,
                     address: '/screen/' + source, args: [], upArgs: [] }],
       });
       window.__TAMRIX_EDIT__.editDoc((doc) => ({ ...doc, pads: [
         pad(1, 'kick', '#ff2d55'), pad(2, 'snare', '#2d9cff'), pad(3, 'hat', '#ffd02d'), pad(4, 'beat', '#2dff8a'),
       ] }), true);
       return window.__TAMRIX_EDIT__.flushSave();`,
      ports.osc,
    );
    await until('the pad presses', () => store(wd, 's.song.presses && s.song.presses.length === 4 && s.song.presses[0].length > 4'), 20_000);
    await wd.run(PAGE_WATCH);
    // The preview's audio once, so that every measured start finds the song's samples in the page.
    await wd.run('window.__TAMRIX_PREVIEW__.start(1); return true;');
    await until('the first preview', () => store(wd, 's.preview.playing === true'), 20_000, 50);
    await wd.run('window.__TAMRIX_PREVIEW__.stop(true); return true;');
    await until('the first stop', () => store(wd, 's.preview.playing === false'), 10_000, 50);

    const win = await probe.send('window Tamrix');
    const whole = { x: win.x, y: win.y, w: win.w, h: win.h };
    // The pointer rests on the brand at the top left, where it lights nothing.
    const rest = { x: win.x + 12, y: win.y + 12 };
    await probe.send(`move ${rest.x} ${rest.y}`);
    await probe.send(`snap ${rectText(whole)} ${join(OUT, 'screen-window.ppm')}`);
    const dur = await store(wd, 's.song.analysis.duration');

    for (const name of ROUNDS) {
      const busy = name === 'busy' ? startBusy(BUSY) : [];
      const busyTicks0 = busy.map((c) => ticksOf(c.pid));
      const at0 = Date.now();
      try {
        if (busy.length) await sleep(3000);
        const load0 = loadavg();
        const starts = [];
        const stops = [];
        const bs = [];
        const undos = [];
        const tiles = [];

        // Measures one input; a lost one is put right through the page, so the next starts from the state it expects.
        const measure = async (rect, input, type) => {
          const r = await probe.send(`measure ${rectText(rect)} ${LOST_MS} 0 ${input}`, LOST_MS + 20_000);
          const m = { lost: r.lost, ms: r.ms, pixels: r.pixels, grabMsMax: r.grabMsMax };
          if (!r.lost) m.split = await splitOf(wd, r.t0Epoch, type, r.ms);
          return m;
        };
        const atRest = (rect) => probe.send(`rest ${rectText(rect)} ${REST_MS} 10000`, 30_000);
        const blur = () => wd.run('document.activeElement && document.activeElement.blur && document.activeElement.blur(); return true;');

        // 1. Preview start and stop by Space, the red bar spread over the song.
        const button = await rectOf(wd, win, '.sh-listen');
        for (let k = 0; k < N; k++) {
          const at = 2 + ((k * 7.37) % Math.max(1, dur - 14));
          await wd.run('window.__TAMRIX_STORE__.setState({ cursor: arguments[0] }); return true;', at);
          await blur();
          await atRest(button);
          const start = await measure(button, 'key space', 'keydown');
          starts.push(start);
          if (!(await until('the start', () => store(wd, 's.preview.playing === true'), 10_000, 50).catch(() => false))) {
            start.lost = true;
            await wd.run('window.__TAMRIX_PREVIEW__.start(arguments[0]); return true;', at);
            await until('the start, put right', () => store(wd, 's.preview.playing === true'), 20_000, 50);
          }
          await sleep(1500);
          const stop = await measure(button, 'key space', 'keydown');
          stops.push(stop);
          if (!(await until('the stop', () => store(wd, 's.preview.playing === false'), 10_000, 50).catch(() => false))) {
            stop.lost = true;
            await wd.run('window.__TAMRIX_PREVIEW__.stop(true); return true;');
            await until('the stop, put right', () => store(wd, 's.preview.playing === false'), 20_000, 50);
          }
          await sleep(300);
        }

        // 2. Edits at rest: B at a red bar clear of the pad's presses, Ctrl+Z, a click on another pad tile.
        for (let k = 0; k < N; k++) {
          await wd.run(
            `let at = arguments[0];
             const s = window.__TAMRIX_STORE__.getState();
             const near = (t) => (s.song.presses[0] || []).some((p) => Math.abs(p.t - t) < 0.15);
             for (let i = 0; i < 40 && near(at); i++) at += 0.04;
             window.__TAMRIX_STORE__.setState({ cursor: at, pad: 0, sel: [] });`,
            3.1 + ((k * 2.13) % Math.max(1, dur - 10)),
          );
          await blur();
          await atRest(whole);
          const n0 = await store(wd, 's.song.presses[0].length');
          const b = await measure(whole, 'key b', 'keydown');
          bs.push(b);
          if (!(await until('the new press', () => store(wd, `s.song.presses[0].length > ${n0}`), 10_000, 50).catch(() => false))) b.lost = true;
          await until('the save', () => wd.run('return !window.__TAMRIX_EDIT__.busy()'), 20_000, 50);
          await atRest(whole);
          const n1 = await store(wd, 's.song.presses[0].length');
          const undo = await measure(whole, 'key z Control_L', 'keydown');
          undos.push(undo);
          if (!(await until('the undo', () => store(wd, `s.song.presses[0].length < ${n1}`), 10_000, 50).catch(() => false))) undo.lost = true;
          await until('the save', () => wd.run('return !window.__TAMRIX_EDIT__.busy()'), 20_000, 50);
          const tile = 1 + (k % 3);
          const t = await rectOf(wd, win, `.pad-tiles .pad-tile:nth-child(${tile + 1})`);
          const cx = t.x + Math.round(t.w / 2);
          const cy = t.y + Math.round(t.h / 2);
          // The pointer goes onto the tile first, so that its hover has been drawn before the click.
          await probe.send(`move ${cx} ${cy}`);
          await atRest(whole);
          const name = await store(wd, `s.song.doc.pads[${tile}].name`);
          const open = await measure(whole, `click ${cx} ${cy}`, 'mousedown');
          tiles.push(open);
          const opened = `s.pad === ${tile} && document.querySelector('.pad-editor .pad-name-input')?.value === ${JSON.stringify(name)}`;
          if (!(await until('the pad editor', () => store(wd, opened), 10_000, 50).catch(() => false))) open.lost = true;
          await probe.send(`move ${rest.x} ${rest.y}`);
          await wd.run(`document.querySelector('.pad-tiles .pad-tile:nth-child(1)').click(); return true;`);
          await until('the first pad', () => store(wd, 's.pad === 0'), 10_000, 50);
        }

        const wall = (Date.now() - at0) / 1000;
        figures.rounds[name] = {
          busyProcesses: busy.length,
          // The busy processes' share of a core each, on average: how much of the machine they held.
          busyShareEach: busy.length
            ? round1((busy.reduce((sum, c, i) => sum + ticksOf(c.pid) - busyTicks0[i], 0) / busy.length / 100 / wall) * 100) / 100
            : 0,
          loadBefore: load0,
          loadAfter: loadavg(),
          previewStart: summary(starts),
          previewStop: summary(stops),
          pressAtRedBar: summary(bs),
          undo: summary(undos),
          padEditor: summary(tiles),
        };
      } finally {
        stopBusy(busy);
      }
      if (busy.length) await sleep(2000);
    }
    figures.targets = targetsMet(figures.rounds);
    console.log(JSON.stringify(figures, null, 1));
  } finally {
    await wd.close();
  }
  await peers.send('quit').catch(() => {});
  await probe.send('quit').catch(() => {});
}

/** Each target against its figure (with the fifth's margin): busy p90 of stops and edits, every quiet edit. */
function targetsMet(rounds) {
  const out = {};
  const edits = ['pressAtRedBar', 'undo', 'padEditor'];
  if (rounds.busy) {
    const b = rounds.busy;
    out.busyStopP90 = { aim: TARGET.busyStopMs, got: b.previewStop.p90, met: b.previewStop.lost === 0 && b.previewStop.p90 <= TARGET.busyStopMs };
    for (const k of edits) out[`busy ${k} p90`] = { aim: TARGET.busyEditMs, got: b[k].p90, met: b[k].lost === 0 && b[k].p90 <= TARGET.busyEditMs };
    out.busyKeysLost = ['previewStart', 'previewStop', ...edits].reduce((n, k) => n + b[k].lost, 0);
  }
  if (rounds.quiet) {
    const q = rounds.quiet;
    for (const k of edits) out[`quiet ${k} max`] = { aim: TARGET.quietEditMs, got: q[k].max, met: q[k].lost === 0 && q[k].max <= TARGET.quietEditMs };
  }
  return out;
}

runScript('screen', children, screen);
