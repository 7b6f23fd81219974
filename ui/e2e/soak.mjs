// The soak road: the real window used for a set time as a user uses it during a show, to catch what
// only shows after a while (a corrupted heap, a reply or event lost, a window that stops answering).
// The program runs under X through WebKitWebDriver with tamrix-road-peers (a fake recorder and an OSC
// listener). One song fires on the recorder's running clock the whole time while, round after round:
// bursts of small and big command replies and byte replies, songs dropped in and analysed, songs
// removed, the settings panel opened and its language switched, the timeline zoomed and scrolled, the
// window resized. Every round checks the replies, that the page still answers, that presses still
// reach the listener and that the program is still running and has written no allocator or sanitizer
// report. Every wait is bounded.
//
//   node soak.mjs --program P --peers P [--driver D] [--minutes M] [--out DIR] [--debug-heap]
//
// under Xvfb (xvfb-run -a -s "-screen 0 1600x1000x24" node soak.mjs ...). The short form (a few
// minutes) runs with the tests; the long form is `--minutes 30` (the build's `ui-soak-long` target).
// --debug-heap runs the program, its web processes and the driver on the system allocator (WebKit's
// `Malloc=1`) under AddressSanitizer's allocator (preloaded), with GLib's slices on malloc, so a wrong
// free is reported where it happens rather than found by WebKit's allocator minutes later.
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  argOf,
  childPids,
  cleanUp,
  ended,
  fail,
  freeUdpPort,
  placeOnRecorder,
  programEnv,
  runScript,
  sleep,
  startPeers,
  startProgram,
  store,
  until as untilBounded,
} from './harness.mjs';

const PROGRAM = argOf('program');
const PEERS = argOf('peers');
const DRIVER = argOf('driver') || 'WebKitWebDriver';
const OUT = argOf('out') || join(process.cwd(), 'soak-shots');
const MINUTES = Number(argOf('minutes') || '3');
const DEBUG_HEAP = process.argv.includes('--debug-heap');
const FPS = 25;
const SONG_SECONDS = 24;
// How long the clock runs before it is started again from the top (the song is 24 s long).
const CLOCK_ROUND_MS = 20_000;
const SIZES = [
  [1480, 920],
  [1000, 700],
  [1600, 1000],
  [900, 600],
  [1200, 800],
];
// Lines that mean the process's heap is broken, whatever else happens after them, or that a library
// was handed something it must not get (GLib's criticals: a dead object, a wrong type).
const HEAP_REPORTS = [/pas panic/, /AddressSanitizer/, /double free/, /free\(\): invalid/, /malloc\(\): /, /corrupted/, /CRITICAL \*\*/];

const children = [];
// Set again when the road starts over (see soak()).
let soakEnd = Date.now() + MINUTES * 60_000;
// Setup, the last round and the checks after it get their own time beyond the soak's.
let deadline = soakEnd + 150_000;
const until = (what, probe, limitMs = 30_000, everyMs = 100) => untilBounded(what, probe, limitMs, everyMs, deadline);

// The shell's line when the page's web process has died and the page is loaded again.
const PAGE_ENDED = "the page's web process ended";

const output = { text: '', reports: [], pageEnds: 0 };
function watchOutput(chunk) {
  output.text = (output.text + chunk).slice(-20_000);
  for (const line of chunk.split('\n')) {
    if (HEAP_REPORTS.some((r) => r.test(line))) output.reports.push(line);
    if (line.includes(PAGE_ENDED)) output.pageEnds += 1;
  }
}

/** A mono 16-bit WAV of `seconds` with kicks at `bpm` and a tone whose pitch is `seed`'s own. */
function writeSong(path, seconds, bpm, seed) {
  const rate = 22050;
  const n = Math.round(seconds * rate);
  const data = Buffer.alloc(n * 2);
  const beat = (60 / bpm) * rate;
  const tone = 220 + (seed % 17) * 23;
  let noise = seed * 7919 + 1;
  for (let i = 0; i < n; i++) {
    const sinceBeat = i % beat;
    const kick = sinceBeat < rate * 0.12 ? Math.sin((2 * Math.PI * 55 * sinceBeat) / rate) * Math.exp(-sinceBeat / (rate * 0.04)) : 0;
    noise = (noise * 1103515245 + 12345) & 0x7fffffff;
    const offBeat = (i + beat / 2) % beat;
    const hat = offBeat < rate * 0.02 ? ((noise / 0x7fffffff) * 2 - 1) * 0.3 * Math.exp(-offBeat / (rate * 0.005)) : 0;
    const pad = 0.15 * Math.sin((2 * Math.PI * tone * i) / rate);
    const v = Math.max(-1, Math.min(1, 0.8 * kick + hat + pad));
    data.writeInt16LE(Math.round(v * 32000), i * 2);
  }
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([head, data]));
}

/**
 * A starter that runs the program, and the web processes it starts, on allocators that report a wrong
 * free: WebKit's own allocator off (`Malloc=1`), AddressSanitizer's preloaded, GLib's slices on
 * malloc. The driver itself stays on the plain allocators (it does not start under the preload).
 */
function debugHeapStarter(dir) {
  const asan = execFileSync('gcc', ['-print-file-name=libasan.so'], { encoding: 'utf8' }).trim();
  const quote = (v) => `'${v.replaceAll("'", "'\\''")}'`;
  const env = {
    LD_PRELOAD: asan,
    Malloc: '1',
    G_SLICE: 'always-malloc',
    G_DEBUG: 'gc-friendly',
    // A crash is reported with its stack; handlers the libraries install of their own still come first.
    ASAN_OPTIONS: 'detect_leaks=0:handle_segv=1:handle_sigbus=1:handle_sigill=1:allow_user_segv_handler=1',
  };
  const path = join(dir, 'debug-heap-start');
  const lines = Object.entries(env).map(([k, v]) => `export ${k}=${quote(v)}`);
  writeFileSync(path, ['#!/bin/sh', ...lines, `exec ${quote(PROGRAM)} "$@"`, ''].join('\n'), { mode: 0o755 });
  return path;
}

function programPid(driverPid) {
  for (const pid of childPids(driverPid)) {
    try {
      if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0] === PROGRAM) return pid;
    } catch {
      // Gone meanwhile.
    }
  }
  return 0;
}

// One burst of calls, as the page makes them when it starts or a song opens: several at once, small
// and big replies, a call that fails, and byte replies. Gives what it checked.
const BURST = `
  const [hash, copies] = arguments;
  return (async () => {
  const b = window.__TAMRIX_BRIDGE__;
  const kinds = [];
  const calls = [];
  for (let i = 0; i < copies; i++) {
    calls.push(b.invoke('get_state', {}).then((v) => { if (!v || !Array.isArray(v.songs)) throw 'get_state: ' + JSON.stringify(v).slice(0, 80); kinds.push('state'); }));
    calls.push(b.invoke('app_info', {}).then((v) => { if (!v || typeof v !== 'object') throw 'app_info'; kinds.push('info'); }));
    calls.push(b.invoke('get_log', { since: 0 }).then(() => kinds.push('log')));
    calls.push(b.invoke('get_song', { hash }).then((v) => { if (!v || typeof v !== 'object') throw 'get_song'; kinds.push('song'); }));
    calls.push(b.invoke('get_presses', { hash }).then(() => kinds.push('presses')));
    calls.push(b.invoke('no_such_command', {}).then(() => { throw 'an unknown command was answered'; }, (e) => {
      if (typeof e !== 'string' || !e) throw 'a rejection without its text';
      kinds.push('failure');
    }));
    calls.push(b.invoke('preview_audio', { hash }).then((v) => {
      if (!(v instanceof ArrayBuffer) || v.byteLength < 1000) throw 'preview_audio gave ' + Object.prototype.toString.call(v);
      kinds.push('bytes');
    }));
    calls.push(b.view.innerSize().then((v) => { if (!(v.width > 0)) throw 'innerSize'; kinds.push('view'); }));
  }
  const settled = await Promise.allSettled(calls);
  const failed = settled.filter((s) => s.status === 'rejected').map((s) => String(s.reason));
  return { kinds: kinds.length, failed };
  })();
`;

// The settings panel opened, its language switched as the user does, and closed again.
const SWITCH_LANGUAGE = `
  const [lang] = arguments;
  return (async () => {
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  document.querySelector('[data-testid=settings-btn]').click();
  let select = null;
  for (let i = 0; i < 100 && !select; i++) { await wait(20); select = document.querySelector('[data-testid=set-lang]'); }
  if (!select) return 'no language field';
  const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set;
  set.call(select, lang);
  select.dispatchEvent(new Event('change', { bubbles: true }));
  await wait(150);
  const close = document.querySelector('[data-testid=settings-close]');
  if (close) close.click();
  return document.documentElement.lang;
  })();
`;

// Zoom and scroll the timeline with the wheel, as a trackpad does.
const WHEEL = `
  const [zoom] = arguments;
  const c = document.querySelector('.timeline-canvas');
  if (!c) return false;
  const r = c.getBoundingClientRect();
  for (let i = 0; i < 12; i++) {
    c.dispatchEvent(new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: r.left + r.width / 2,
      clientY: r.top + r.height / 2, deltaY: zoom ? (i < 6 ? -60 : 60) : 0, deltaX: zoom ? 0 : (i < 6 ? 80 : -80), ctrlKey: zoom }));
  }
  return true;
`;

// Pictures are for the reader: one that takes too long on a busy machine (or under the debugging
// allocators) is left out rather than failing the road.
async function shot(wd, name) {
  await wd.shot(OUT, name).catch((e) => console.log(`soak: no picture ${name}: ${e.message}`));
}

async function soak() {
  if (!PROGRAM || !PEERS) fail('usage: soak.mjs --program P --peers P [--driver D] [--minutes M] [--out DIR] [--debug-heap]');
  if (!(MINUTES > 0)) fail('--minutes must be a positive number');
  mkdirSync(OUT, { recursive: true });
  // Under the software GL of a machine without a GPU, the page's web process can die inside the
  // rasterizer (a fault below the page; the shell loads the page again, but the driver's session
  // does not survive it). Such a run starts over once, with a fresh program and data folder; a
  // second such end, or any other failure, fails the road.
  for (let attempt = 1; ; attempt += 1) {
    const tmp = mkdtempSync(join(tmpdir(), 'tamrix-soak-'));
    try {
      await soakIn(tmp);
      return;
    } catch (e) {
      if (attempt > 1 || output.pageEnds === 0 || output.reports.length > 0 || e.message.includes('the program ended')) throw e;
      console.log(`soak: the page's web process ended (${e.message.split('\n')[0].slice(0, 200)}); starting over once`);
    } finally {
      cleanUp(children, tmp);
      children.length = 0;
    }
    output.text = '';
    output.pageEnds = 0;
    soakEnd = Date.now() + MINUTES * 60_000;
    deadline = soakEnd + 150_000;
  }
}

async function soakIn(tmp) {
  const song = join(tmp, 'soak.wav');
  const peers = startPeers(PEERS, song, children, [String(SONG_SECONDS)]);
  const ports = await peers.ports;
  const env = programEnv(tmp, await freeUdpPort(), ports.udp);
  const program = DEBUG_HEAP ? debugHeapStarter(tmp) : PROGRAM;
  const { wd, driver } = await startProgram({ driverPath: DRIVER, program, env, children, onOutput: watchOutput });
  const stats = { rounds: 0, calls: 0, opened: 0, removed: 0, languages: 0, resizes: 0, wheels: 0, presses: 0, clocks: 0 };
  const startedAt = Date.now();
  let pid = 0;
  try {
    await until('the first snapshot', () => store(wd, 's.snapshot !== null && !!window.__TAMRIX_EDIT__'), 60_000);
    pid = programPid(driver.pid);
    if (!pid) fail("the program's process was not found");
    const alive = (when) => {
      if (output.reports.length > 0) fail(`${when}: the program reported: ${output.reports[0]}`);
      if (ended(pid)) fail(`${when}: the program ended after ${((Date.now() - startedAt) / 1000).toFixed(0)} s:\n${output.text.slice(-2000)}`);
    };

    // The song that fires all the time: dropped in, analysed, one kick pad to the listener.
    await wd.run('window.__TAMRIX_DELIVER__("drop", "", [arguments[0]]); return true;', song);
    // The analysis runs below the normal priority: on two cores busy with the other tests it can take
    // minutes, and the soak's own stretch is counted from its start in any case.
    await until('the analysis', () => store(wd, '!!(s.hash && s.song && s.song.analysis)'), 240_000, 200);
    const mainHash = await store(wd, 's.hash');
    await wd.run(
      `const port = arguments[0];
       window.__TAMRIX_EDIT__.editDoc((doc) => ({ ...doc, pads: [{
         id: 'ps', name: 'Soak kick', color: '#ff2d55', enabled: true, mode: 'trigger', rule: { source: 'kick' },
         targets: [{ id: 'tsoak', kind: 'osc', name: 'listener', host: '127.0.0.1', port, address: '/soak/kick',
                     args: [], upArgs: [] }],
       }] }), true);
       return window.__TAMRIX_EDIT__.flushSave();`,
      ports.osc,
    );
    await until('the pad presses', () => store(wd, 's.song.presses && s.song.presses[0] && s.song.presses[0].length > 2'), 30_000);
    await wd.click('[data-testid=when] button:nth-child(2)');
    await until('the play setting', () => store(wd, "s.snapshot.settings.when === 'play'"), 10_000);
    if (!(await store(wd, 's.snapshot.settings.arm === true'))) await wd.click('[data-testid=arm]');
    await until('the armed setting', () => store(wd, 's.snapshot.settings.arm === true'), 10_000);
    await placeOnRecorder(peers, wd, { project: 'Soak', fps: FPS, path: song, seconds: SONG_SECONDS });
    await until('the plan', () => store(wd, 's.snapshot.schedule && s.snapshot.schedule.events > 2'), 30_000);
    await shot(wd, 'soak-1-start');

    const heardKicks = async () => (await peers.send('osc')).heard.filter((m) => m.address === '/soak/kick').length;
    let clockAt = 0;
    let kicksAtClock = 0;
    const extra = [];
    let lang = 'en';
    let round = 0;
    while (Date.now() < soakEnd) {
      round += 1;
      alive(`round ${round}`);
      // The clock: run from the top every round of it, and the round before must have fired.
      if (Date.now() - clockAt >= CLOCK_ROUND_MS) {
        const kicks = await heardKicks();
        if (clockAt !== 0 && kicks <= kicksAtClock) fail(`round ${round}: no press reached the listener in the last clock round`);
        stats.presses = kicks;
        kicksAtClock = kicks;
        await peers.send(`run 0 ${FPS}`);
        clockAt = Date.now();
        stats.clocks += 1;
      }

      const burst = await wd.run(BURST, mainHash, 1 + (round % 4));
      if (burst.failed.length > 0) fail(`round ${round}: calls failed: ${burst.failed.slice(0, 3).join('; ')}`);
      stats.calls += burst.kinds;

      if (round % 3 === 0) {
        // A new song dropped in; the page opens it and it is analysed.
        const path = join(tmp, `drop-${round}.wav`);
        writeSong(path, 8 + (round % 5), 90 + ((round * 7) % 60), round);
        await wd.run('window.__TAMRIX_DELIVER__("drop", "", [arguments[0]]); return true;', path);
        const known = JSON.stringify([mainHash, ...extra]);
        await until(
          `the analysis of song ${round}`,
          () => store(wd, `!!(s.hash && !${known}.includes(s.hash) && s.song && s.song.analysis)`),
          90_000,
          200,
        );
        extra.push(await store(wd, 's.hash'));
        stats.opened += 1;
      }
      if (extra.length > 2) {
        // Songs that are neither open nor placed are removed again.
        const open = await store(wd, 's.hash');
        const i = extra.findIndex((h) => h !== open);
        if (i >= 0) {
          const [hash] = extra.splice(i, 1);
          const reply = await wd.run('return window.__TAMRIX_BRIDGE__.invoke("remove_song", { hash: arguments[0] })', hash);
          if (!reply || reply.ok !== true) fail(`round ${round}: remove_song gave ${JSON.stringify(reply)}`);
          await until(
            'the removal in the list',
            () => store(wd, `!(s.snapshot.songs || []).some((x) => x.hash === ${JSON.stringify(hash)})`),
            20_000,
          );
          stats.removed += 1;
        }
      }
      if (round % 2 === 0) {
        lang = lang === 'en' ? 'vi' : 'en';
        const shown = await wd.run(SWITCH_LANGUAGE, lang);
        if (shown !== lang) fail(`round ${round}: the page shows language ${shown} after switching to ${lang}`);
        await until(`the language ${lang} in the settings`, () => store(wd, `s.snapshot.settings.lang === ${JSON.stringify(lang)}`), 20_000);
        stats.languages += 1;
      }
      if (await wd.run(WHEEL, round % 2 === 1)) stats.wheels += 1;
      if (round % 4 === 1) {
        const [w, h] = SIZES[stats.resizes % SIZES.length];
        await wd.setWindowSize(w, h);
        stats.resizes += 1;
      }
      stats.rounds = round;
      if (round % 20 === 0) {
        await shot(wd, 'soak-2-round');
        console.log(`soak: ${((Date.now() - startedAt) / 60_000).toFixed(1)} min ${JSON.stringify(stats)}`);
      }
      await sleep(200);
    }

    // The end: the page still answers, the last clock round fired, and nothing was reported.
    alive('the end');
    const kicks = await until(
      'a press in the last clock round',
      async () => {
        const k = await heardKicks();
        return k > kicksAtClock ? k : null;
      },
      CLOCK_ROUND_MS + 10_000,
    );
    stats.presses = kicks;
    const final = await wd.run(BURST, mainHash, 2);
    if (final.failed.length > 0) fail(`the last calls failed: ${final.failed.slice(0, 3).join('; ')}`);
    await shot(wd, 'soak-3-end');
    alive('the end');
    console.log(`soak: ${MINUTES} min${DEBUG_HEAP ? ' (debug heap)' : ''} done: ${JSON.stringify(stats)}`);
  } catch (e) {
    // A call that failed because the program died says so: the program's end and its last words
    // are the finding, not the driver's lost session.
    await sleep(1000);
    if (output.reports.length > 0) fail(`${e.message}\nthe program reported: ${output.reports[0]}`);
    if (pid === 0 || ended(pid)) {
      fail(
        `${e.message}\nthe program ended after ${((Date.now() - startedAt) / 1000).toFixed(0)} s, ${JSON.stringify(stats)}:\n${output.text.slice(-2000)}`,
      );
    }
    throw e;
  } finally {
    await wd.close();
  }
  // The window closed with the session: the program ends in order and says nothing wrong on its way out.
  await until('the end of the program', () => ended(pid), 20_000, 100);
  if (output.reports.length > 0) fail(`on the way out the program reported: ${output.reports[0]}`);
  await peers.send('quit').catch(() => {});
}

runScript('soak', children, soak);
