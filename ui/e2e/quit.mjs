// Quitting the real program lets nothing hang: in each of its three ways (the page's quit_app, the
// window's close, SIGTERM) a press that the running firing loop holds (a flash pad with a long hold,
// fired by the preview) gets its release at the loopback OSC listener, and the goodbye reaches the
// fake recorder after the releases and soon after the quit was asked for. The program runs under X
// through WebKitWebDriver, the peers in tamrix-road-peers. Every wait is bounded.
import { readFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  argOf,
  childPids,
  cleanUp,
  ended,
  fail,
  freeUdpPort,
  openSong,
  programEnv,
  runScript,
  startPeers,
  startProgram,
  store,
  until,
} from './harness.mjs';

const PROGRAM = argOf('program');
const PEERS = argOf('peers');
const DRIVER = argOf('driver') || 'WebKitWebDriver';
const WAYS = (argOf('ways') || 'command,close,term').split(',');
// The held press outlives the test by far: only the quit can release it.
const HOLD_MS = 30_000;
// From the quit request to the goodbye: the shutdown's bounded wait (300 ms), its pause (20 ms) and
// the loop's own 100 ms before it ends, plus the web driver's way to the page, which on a loaded
// machine alone can take seconds. Still far below the hold, so a quit that waited for the held press
// to end fails here.
const BYE_WITHIN_MS = 8_000;

const started = Date.now();
const deadline = started + 80_000;
const step = (way, what) => console.log(`quit ${way}: ${what} at ${((Date.now() - started) / 1000).toFixed(1)} s`);
const children = [];

/** The program's process: the child of the driver that runs the program's file. */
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

/** The address and the integer argument of an OSC message in hex, or null when it is not one. */
function readOsc(hex) {
  const buf = Buffer.from(hex, 'hex');
  const end = buf.indexOf(0);
  if (end <= 0 || buf[0] !== 0x2f) return null;
  const tags = (end + 4) & ~3;
  const tagEnd = buf.indexOf(0, tags);
  const data = (tagEnd + 4) & ~3;
  const typed = tagEnd > tags && buf.toString('latin1', tags, tagEnd) === ',i';
  const arg = typed && data + 4 <= buf.length ? buf.readInt32BE(data) : null;
  return { address: buf.toString('utf8', 0, end), arg };
}

const QUIT = {
  async command(wd) {
    // The reply may not come back before the program ends; the call is not awaited.
    await wd.run("window.__TAMRIX_BRIDGE__.invoke('quit_app').catch(() => {}); return true;");
  },
  async close(wd) {
    // As the window's close button: the driver closes the top-level browsing context.
    await wd.call('DELETE', `/session/${wd.session}/window`, undefined, 10_000).catch(() => {});
  },
  async term(_wd, pid) {
    process.kill(pid, 'SIGTERM');
  },
};

async function quitOnce(way, song, peers, ports, tmp, lockPort) {
  const env = programEnv(tmp, lockPort, ports.udp);
  const { wd, driver } = await startProgram({ driverPath: DRIVER, program: PROGRAM, env, children });
  try {
    await until('the first snapshot', () => store(wd, 's.snapshot !== null && !!window.__TAMRIX_EDIT__'), 30_000, 100, deadline);
    step(way, 'the page is up');
    await openSong(wd, song);
    step(way, 'the song is analysed');
    const address = '/quit/' + way;
    await wd.run(
      `const [port, address, hold, linkPort] = arguments;
       const target = (id, name, at) => ({ id, kind: 'osc', name, host: '127.0.0.1', port: at, address,
         args: [{ type: 'int', value: 1 }], upArgs: [{ type: 'int', value: 0 }] });
       window.__TAMRIX_EDIT__.editDoc((doc) => ({ ...doc, pads: [{
         id: 'pq', name: 'Held', color: '#2dff7a', enabled: true, mode: 'flash', flashMs: hold,
         rule: { source: 'bar' }, all: true,
         targets: [target('tq1', 'listener', port), target('tq2', 'recorder', linkPort)],
       }] }), true);
       return window.__TAMRIX_EDIT__.flushSave();`,
      ports.osc,
      address,
      HOLD_MS,
      ports.udp,
    );
    const first = await until(
      'the pad presses',
      () => store(wd, 's.song.presses && s.song.presses[0] && s.song.presses[0].length > 0 ? s.song.presses[0][0].t : null'),
      20_000,
      100,
      deadline,
    );
    const heardHere = async () => (await peers.send('osc')).heard.filter((m) => m.address === address);
    const byesBefore = (await peers.send('byes')).byes.length;

    // The preview fires from the top: the loop presses and holds.
    await wd.run('return window.__TAMRIX_BRIDGE__.invoke("preview_set", arguments[0])', {
      hash: await store(wd, 's.hash'),
      playing: true,
      t: 0,
      fire: true,
    });
    await until('the held press at the listener', async () => (await heardHere()).some((m) => m.first === 1), first * 1000 + 15_000, 50, deadline);
    if ((await heardHere()).some((m) => m.first !== 1)) fail(`${way}: a release came before the quit`);

    step(way, 'a press is held');
    const pid = programPid(driver.pid);
    if (!pid) fail(`${way}: the program's process was not found`);
    const asked = (await peers.send('now')).ms;
    await QUIT[way](wd, pid);
    await until('the end of the program', () => ended(pid), 10_000, 20, deadline);

    const byes = (
      await until(
        'the goodbye',
        async () => {
          const b = (await peers.send('byes')).byes;
          return b.length > byesBefore ? b : null;
        },
        3_000,
        50,
        deadline,
      )
    ).slice(byesBefore);
    if (byes.length !== 1) fail(`${way}: ${byes.length} goodbyes`);
    if (byes[0].bytes !== '{"t":"bye"}') fail(`${way}: the goodbye was ${byes[0].bytes}`);
    // At the listener: every held press released, after the quit.
    const heard = await heardHere();
    const downs = heard.filter((m) => m.first === 1);
    const ups = heard.filter((m) => m.first === 0);
    if (ups.length !== downs.length) fail(`${way}: ${downs.length} presses held, ${ups.length} released`);
    for (const up of ups) if (up.ms < asked) fail(`${way}: a release ${(asked - up.ms).toFixed(1)} ms before the quit`);
    // The same presses also went to the recorder's port, where one socket keeps the sending order:
    // every release there comes before the goodbye.
    const link = (await peers.send('link')).link.map((d) => ({ ...d, osc: d.kind ? null : readOsc(d.hex) }));
    const bye = link.findLastIndex((d) => d.kind === 'bye');
    const mine = link.map((d, i) => ({ ...d, i })).filter((d) => d.osc && d.osc.address === address);
    const linkUps = mine.filter((d) => d.osc.arg === 0);
    if (mine.length - linkUps.length !== downs.length || linkUps.length !== ups.length)
      fail(`${way}: the recorder's port got ${mine.length - linkUps.length} presses and ${linkUps.length} releases`);
    for (const d of linkUps) if (d.i > bye) fail(`${way}: a release after the goodbye`);
    const took = byes[0].ms - asked;
    if (took > BYE_WITHIN_MS) fail(`${way}: the goodbye came ${took.toFixed(0)} ms after the quit`);
    console.log(`quit ${way}: ${ups.length} held presses released, goodbye ${took.toFixed(0)} ms after the quit`);
  } finally {
    await wd.close();
    if (driver.exitCode === null) driver.kill('SIGKILL');
  }
}

async function main() {
  if (!PROGRAM || !PEERS) fail('usage: quit.mjs --program P --peers P [--driver D] [--ways a,b]');
  const tmp = mkdtempSync(join(tmpdir(), 'tamrix-quit-'));
  try {
    const song = join(tmp, 'quit.wav');
    // Long enough that the preview does not reach its end (which releases too) before the quit.
    const peers = startPeers(PEERS, song, children, ['30']);
    const ports = await peers.ports;
    // One data folder for every run: the song's analysis is kept from the first.
    const lockPort = await freeUdpPort();
    for (const way of WAYS) {
      if (!QUIT[way]) fail(`no quit way ${way}`);
      await quitOnce(way, song, peers, ports, tmp, lockPort);
    }
    await peers.send('quit').catch(() => {});
  } finally {
    cleanUp(children, tmp);
  }
}

runScript('quit', children, main);
