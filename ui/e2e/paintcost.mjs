// What the playing window's painting costs, style by style: the program under X through WebKitWebDriver
// with one generated song, four OSC pads and the page's audio on a private PulseAudio null sink. The
// song plays while each style sheet of a list is laid over the page in turn; for each the frames per
// second and the web process's share of a core are read over a stretch of playing. Every style sheet
// is taken in several rounds, interleaved, so that a change in the machine's load falls on all of them
// alike. A measurement, not a CTest test.
//
//   node paintcost.mjs --program P --peers P --styles FILE [--driver D] [--pulse P] [--seconds S] [--rounds N]
//
// under Xvfb (xvfb-run -a -s "-screen 0 1600x1000x24" node paintcost.mjs ...). FILE holds a JSON list of
// { "name": ..., "css": ... } (an empty css is the page as it is; "rest": true reads the page at rest
// instead). Prints one JSON line per reading and then the medians by name.
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  argOf,
  childPids,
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
const STYLES = argOf('styles');
const DRIVER = argOf('driver') || 'WebKitWebDriver';
const PULSE = argOf('pulse') || 'pulseaudio';
const SECONDS = Number(argOf('seconds') || 8);
const ROUNDS = Number(argOf('rounds') || 3);
const TICKS_PER_S = 100;

const children = [];

const commOf = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

function ticksOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(f[11]) + Number(f[12]);
}

function webProcess(driverPid) {
  const all = [];
  const walk = (pid, depth) => {
    if (depth > 4) return;
    for (const c of childPids(pid)) {
      all.push(c);
      walk(c, depth + 1);
    }
  };
  walk(driverPid, 0);
  return all.find((p) => commOf(p).startsWith('WebKitWebProces'));
}

const median = (a) => {
  const s = [...a].sort((x, y) => x - y);
  return s.length ? s[s.length >> 1] : null;
};
const round = (v) => Math.round(v * 100) / 100;

async function main() {
  if (!PROGRAM || !PEERS || !STYLES)
    fail('usage: paintcost.mjs --program P --peers P --styles FILE [--driver D] [--pulse P] [--seconds S] [--rounds N]');
  const styles = JSON.parse(readFileSync(STYLES, 'utf8'));
  if (!Array.isArray(styles) || styles.length === 0) fail(`${STYLES}: not a list of style sheets`);
  const tmp = mkdtempSync(join(tmpdir(), 'tamrix-paintcost-'));
  try {
    const pulse = await startSoundServer(PULSE, tmp, children);
    const song = join(tmp, 'paintcost.wav');
    const peers = startPeers(PEERS, song, children, ['90']);
    const ports = await peers.ports;
    const env = { ...programEnv(tmp, await freeUdpPort(), ports.udp), PULSE_SERVER: pulse };
    const { wd, driver } = await startProgram({ driverPath: DRIVER, program: PROGRAM, env, children });
    try {
      await wd.setWindowSize(1400, 900);
      await until('the first snapshot', () => store(wd, 's.snapshot !== null && !!window.__TAMRIX_PREVIEW__'), 30_000);
      await wd.run('return window.__TAMRIX_BRIDGE__.invoke("open_files", { paths: arguments[0] })', [song]);
      await until('the analysed song', () => store(wd, '!!(s.hash && s.song && s.song.analysis)'), 120_000, 250);
      await wd.run(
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
      await until('the pad presses', () => store(wd, 's.song.presses && s.song.presses.length === 4 && s.song.presses[0].length > 4'), 20_000);
      // A frame counter of its own: asks for every frame, so it counts what the engine can render.
      await wd.run(
        'window.__PAINTCOST__ = { n: 0 }; const loop = () => { window.__PAINTCOST__.n++; requestAnimationFrame(loop); }; requestAnimationFrame(loop); return true;',
      );
      const web = webProcess(driver.pid);
      if (!web) fail('no web process under the driver');
      const readings = [];
      for (let r = 0; r < ROUNDS; r++) {
        for (const style of styles) {
          await wd.run(
            `let el = document.getElementById('paintcost-style');
             if (!el) { el = document.createElement('style'); el.id = 'paintcost-style'; document.head.appendChild(el); }
             el.textContent = arguments[0]; return true;`,
            String(style.css ?? ''),
          );
          const playing = await store(wd, 's.preview.playing');
          if (style.rest ? playing : !playing) {
            if (!style.rest) await wd.run('window.__TAMRIX_STORE__.setState({ cursor: 1 });');
            await wd.keys(' ');
          }
          await sleep(1500);
          const a = { frames: await wd.run('return window.__PAINTCOST__.n'), ticks: ticksOf(web), at: Date.now() };
          await sleep(SECONDS * 1000);
          const z = { frames: await wd.run('return window.__PAINTCOST__.n'), ticks: ticksOf(web), at: Date.now() };
          // A song that ended during the reading spoils it: it is left out.
          const still = !!(await store(wd, 's.preview.playing')) === !style.rest;
          const s = (z.at - a.at) / 1000;
          const reading = {
            round: r,
            name: style.name,
            fps: round((z.frames - a.frames) / s),
            webCpuShare: round((z.ticks - a.ticks) / TICKS_PER_S / s),
            valid: still,
          };
          console.log(JSON.stringify(reading));
          if (still) readings.push(reading);
        }
      }
      const byName = {};
      for (const style of styles) {
        const mine = readings.filter((x) => x.name === style.name);
        byName[style.name] = { n: mine.length, fps: median(mine.map((x) => x.fps)), webCpuShare: median(mine.map((x) => x.webCpuShare)) };
      }
      console.log(JSON.stringify({ medians: byName, loadavg: readFileSync('/proc/loadavg', 'utf8').trim() }, null, 1));
    } finally {
      await wd.close();
    }
    await peers.send('quit').catch(() => {});
  } finally {
    cleanUp(children, tmp);
  }
}

runScript('paintcost', children, main);
