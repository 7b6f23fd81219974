// The whole road in the real window: the program under X driven through WebKitWebDriver, a fake
// recorder and a loopback OSC listener (tamrix-road-peers). Opens a generated song, waits for its
// analysis, adds a pad with a rule and an OSC target, arms firing from the top bar, places the song
// in the recorder's folder, runs the recorder's clock and checks that the presses arrive on time
// and the press log fills. A screenshot is written at every step. Every wait is bounded.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  argOf,
  cleanUp,
  fail,
  freeUdpPort,
  placeOnRecorder,
  programEnv,
  runScript,
  startPeers as peersProcess,
  startProgram,
  store,
  until as untilBounded,
} from './harness.mjs';

const PROGRAM = argOf('program');
const PEERS = argOf('peers');
const DRIVER = argOf('driver') || 'WebKitWebDriver';
const OUT = argOf('out') || join(process.cwd(), 'shots');
const FPS = 25;
const ON_TIME_MS = 150;

const deadline = Date.now() + 120_000;
const children = [];
const until = (what, probe, limitMs = 30_000, everyMs = 100) => untilBounded(what, probe, limitMs, everyMs, deadline);
const startPeers = (songPath) => peersProcess(PEERS, songPath, children);

async function road() {
  if (!PROGRAM || !PEERS) fail('usage: road.mjs --program P --peers P [--driver D] [--out DIR]');
  mkdirSync(OUT, { recursive: true });
  const tmp = mkdtempSync(join(tmpdir(), 'tamrix-road-'));
  try {
    const song = join(tmp, 'road.wav');
    const peers = startPeers(song);
    const ports = await peers.ports;

    const env = programEnv(tmp, await freeUdpPort(), ports.udp);
    const { wd } = await startProgram({ driverPath: DRIVER, program: PROGRAM, env, children });
    try {
      // 1. The page is up with a snapshot, and the program greeted the recorder.
      await until('the first snapshot', () => store(wd, 's.snapshot !== null && !!window.__TAMRIX_EDIT__'));
      await wd.shot(OUT, '1-start');

      // 2. Open the generated song and wait for its analysis.
      await wd.run('return window.__TAMRIX_BRIDGE__.invoke("open_files", { paths: [arguments[0]] })', song);
      await until('the analysis', () => store(wd, '!!(s.hash && s.song && s.song.analysis)'), 60_000, 200);
      await wd.shot(OUT, '2-analysed');

      // 3. A pad with a rule and an OSC target to the listener.
      await wd.run(
        `const port = arguments[0];
         window.__TAMRIX_EDIT__.editDoc((doc) => ({ ...doc, pads: [{
           id: 'p1', name: 'Road kick', color: '#ff2d55', enabled: true, mode: 'trigger',
           rule: { source: 'kick' },
           targets: [{ id: 'troad1', kind: 'osc', name: 'listener', host: '127.0.0.1', port,
                       address: '/road/kick', args: [], upArgs: [] }],
         }] }), true);
         return window.__TAMRIX_EDIT__.flushSave();`,
        ports.osc,
      );
      const presses = await until(
        'the pad presses',
        () => store(wd, 's.song.presses && s.song.presses[0] && s.song.presses[0].length > 2 ? s.song.presses[0].map((p) => p.t) : null'),
        20_000,
      );
      await wd.shot(OUT, '3-pad');

      // 4. Fire on every Play, armed, from the top bar's own switches.
      await wd.click('[data-testid=when] button:nth-child(2)');
      await until('the play setting', () => store(wd, "s.snapshot.settings.when === 'play'"), 10_000);
      if (!(await store(wd, 's.snapshot.settings.arm === true'))) await wd.click('[data-testid=arm]');
      await until('the armed setting', () => store(wd, 's.snapshot.settings.arm === true'), 10_000);

      // 5. The same song in the recorder's folder, from frame 0.
      await placeOnRecorder(peers, wd, { project: 'Road', fps: FPS, path: song, seconds: 24, limitMs: 20_000 });
      await until(
        'the placement',
        () => store(wd, '(s.snapshot.songs || []).some((x) => x.hash === s.hash && (x.placed || []).some((p) => p.here))'),
        30_000,
      );
      await until('the plan', () => store(wd, 's.snapshot.schedule && s.snapshot.schedule.events > 2'), 20_000);
      await wd.shot(OUT, '4-placed');

      // 6. Run the clock: presses reach the listener on time and fill the press log.
      const first = presses[0];
      const startAt = (await peers.send('osc')).heard.length;
      await peers.send(`run 0 ${FPS}`);
      const heard = await until(
        'three presses at the listener',
        async () => {
          const h = (await peers.send('osc')).heard.slice(startAt).filter((m) => m.address === '/road/kick');
          return h.length >= 3 ? h : null;
        },
        first * 1000 + 20_000,
        100,
      );
      await until('the press log', () => store(wd, 's.log.length >= 3'), 10_000);
      const rows = await wd.run('return document.querySelectorAll(".log-entry").length');
      if (rows < 3) fail(`the press log shows ${rows} entries`);
      // On time: each press heard at its song time after the first, within the margin.
      const t0 = heard[0].ms - first * 1000;
      for (let i = 0; i < 3; i++) {
        const late = heard[i].ms - t0 - presses[i] * 1000;
        if (Math.abs(late) > ON_TIME_MS) fail(`press ${i} at ${presses[i]} s arrived ${late.toFixed(1)} ms off`);
      }
      const lateness = await store(wd, 's.log.slice(0, 3).map((e) => e.lateMs)');
      for (const l of lateness) if (typeof l === 'number' && Math.abs(l) > ON_TIME_MS) fail(`logged lateness ${l} ms`);
      await wd.shot(OUT, '5-fired');
      console.log(`road: ${heard.length} presses heard, log ${rows} rows, shots in ${OUT}`);
    } finally {
      await wd.close();
    }
    await peers.send('quit').catch(() => {});
  } finally {
    cleanUp(children, tmp);
  }
}

runScript('road', children, road);
