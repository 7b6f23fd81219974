// The local preview in the real window: the program under X driven through WebKitWebDriver, its page's
// audio going to a private PulseAudio server with a null sink (this machine has no sound card), and
// tamrix-road-peers for a generated song and a loopback OSC listener. Opens the song, gives it a pad
// with an OSC target, previews it and checks that the engine's preview starts and stops with it and
// that the firing loop's presses reach the listener, in step, only while the page previews. Then
// screenshots of the solo bar in both languages at the smallest window. Every wait is bounded.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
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
  until as untilBounded,
} from './harness.mjs';

const PROGRAM = argOf('program');
const PEERS = argOf('peers');
const DRIVER = argOf('driver') || 'WebKitWebDriver';
const PULSE = argOf('pulse') || 'pulseaudio';
const OUT = argOf('out') || join(process.cwd(), 'shots');
const IN_STEP_MS = 150;
// The press again at the start goes out when the preview starts; the presses after it follow the audio
// clock, which the sound server may start later than that on a busy machine.
const AUDIO_START_MS = 1000;
const ADDRESS = '/preview/kick';

const deadline = Date.now() + 55_000;
const until = (what, probe, limitMs = 30_000, everyMs = 100) => untilBounded(what, probe, limitMs, everyMs, deadline);
const children = [];

async function preview() {
  if (!PROGRAM || !PEERS) fail('usage: preview.mjs --program P --peers P [--driver D] [--pulse P] [--out DIR]');
  mkdirSync(OUT, { recursive: true });
  const tmp = mkdtempSync(join(tmpdir(), 'tamrix-preview-'));
  try {
    await previewIn(tmp);
  } finally {
    cleanUp(children, tmp);
  }
}

async function previewIn(tmp) {
  const pulseServer = await startSoundServer(PULSE, tmp, children);
  const song = join(tmp, 'preview.wav');
  const peers = startPeers(PEERS, song, children);
  const ports = await peers.ports;
  const env = { ...programEnv(tmp, await freeUdpPort(), ports.udp), PULSE_SERVER: pulseServer };
  const { wd } = await startProgram({ driverPath: DRIVER, program: PROGRAM, env, children });
  try {
    await until('the first snapshot', () => store(wd, 's.snapshot !== null && !!window.__TAMRIX_PREVIEW__'));

    // 1. The generated song, analysed, with one kick pad sending OSC to the listener.
    await wd.run('return window.__TAMRIX_BRIDGE__.invoke("open_files", { paths: [arguments[0]] })', song);
    await until('the analysis', () => store(wd, '!!(s.hash && s.song && s.song.analysis)'), 40_000, 200);
    await wd.run(
      `const port = arguments[0], address = arguments[1];
       window.__TAMRIX_EDIT__.editDoc((doc) => ({ ...doc, pads: [{
         id: 'p1', name: 'Preview kick', color: '#ff2d55', enabled: true, mode: 'trigger',
         rule: { source: 'kick' },
         targets: [{ id: 'tprev1', kind: 'osc', name: 'listener', host: '127.0.0.1', port,
                     address, args: [], upArgs: [] }],
       }] }), true);
       return window.__TAMRIX_EDIT__.flushSave();`,
      ports.osc,
      ADDRESS,
    );
    const presses = await until(
      'the pad presses',
      () => store(wd, 's.song.presses && s.song.presses[0] && s.song.presses[0].length > 5 ? s.song.presses[0].map((p) => p.t) : null'),
      15_000,
    );
    await wd.shot(OUT, 'preview-1-pad');

    // 2. Preview from just before the third press: the engine's preview plan follows the page.
    const at = Math.max(0, presses[2] - 0.3);
    const expected = presses.filter((t) => t >= at);
    const before = (await peers.send('osc')).heard.length;
    // Web audio starts only from a user's gesture: a real click (through the driver) on the song head's
    // listen button.
    await wd.run('window.__TAMRIX_STORE__.setState({ cursor: arguments[0] });', at);
    await wd.click('.sh-listen');
    await until('the page preview', () => store(wd, 's.preview.playing === true'), 10_000, 50);
    await until('the engine preview', () => store(wd, 's.snapshot.schedule && s.snapshot.schedule.preview === true'), 5_000, 50);
    // The page's audio clock runs through the sound server.
    const time = () => wd.run('return window.__TAMRIX_PREVIEW__.time()');
    const t0 = await time();
    const moved = await until('the audio clock', async () => ((await time()) > t0 + 0.15 ? true : null), 4_000, 50).catch(() => false);
    if (!moved) {
      const clock = await wd.run('return JSON.stringify(window.__TAMRIX_PREVIEW__.clock())');
      fail(`the preview's audio clock does not run (from ${t0}; ${clock})`);
    }

    // 3. The firing loop's presses reach the listener, spaced as the song's presses. A press whose hold
    // (one second at most, and no longer than to the next press) covers the start is pressed again at
    // once, so the first message heard can be that one, at the start itself.
    const chased = presses.some((t, i) => t < at && at < t + Math.min(1, (presses[i + 1] ?? Infinity) - t)) ? 1 : 0;
    const heard = await until(
      'three presses at the listener',
      async () => {
        const h = (await peers.send('osc')).heard.slice(before).filter((m) => m.address === ADDRESS);
        return h.length >= chased + 3 ? h : null;
      },
      (expected[2] - at) * 1000 + 8_000,
      50,
    );
    await wd.shot(OUT, 'preview-2-playing');
    const inStep = (i, fromMs, fromT) => {
      const off = heard[chased + i].ms - fromMs - (expected[i] - fromT) * 1000;
      if (Math.abs(off) > IN_STEP_MS) fail(`press ${i} (${expected[i]} s) arrived ${off.toFixed(1)} ms out of step`);
    };
    if (chased) {
      // Measured against the audio clock that the later presses follow: the press again at the start may
      // come early by as long as the sound output took to start, never late.
      const early = heard[chased].ms - heard[0].ms - (expected[0] - at) * 1000;
      if (early < -IN_STEP_MS || early > AUDIO_START_MS)
        fail(
          `the press again at the start came ${early.toFixed(1)} ms ahead of the audio clock (from -${IN_STEP_MS} to ${AUDIO_START_MS} ms allowed)`,
        );
    }
    for (let i = 1; i < 3; i++) inStep(i, heard[chased].ms, expected[0]);

    // 4. Stopping the page's preview stops the engine's: no press arrives afterwards.
    await wd.run('window.__TAMRIX_PREVIEW__.toggle();');
    await until('the page stop', () => store(wd, 's.preview.playing === false'), 5_000, 50);
    await until('the engine stop', () => store(wd, 's.snapshot.schedule && s.snapshot.schedule.preview === false'), 5_000, 50);
    const cursor = await store(wd, 's.cursor');
    if (!(cursor > at)) fail(`the red bar stayed at ${cursor} after the stop`);
    await sleep(200);
    const settled = (await peers.send('osc')).heard.length;
    const nextPress = presses.find((t) => t > cursor + 0.2);
    await sleep(nextPress !== undefined ? Math.min(2_000, (nextPress - cursor) * 1000 + 500) : 1_000);
    const later = (await peers.send('osc')).heard.length;
    if (later !== settled) fail(`${later - settled} presses arrived after the preview stopped`);

    // 5. The solo bar in both languages at the smallest window.
    await wd.setWindowSize(880, 560);
    for (const lang of ['vi', 'en']) {
      await wd.run('return window.__TAMRIX_BRIDGE__.invoke("set_settings", { patch: { lang: arguments[0] } })', lang);
      await until(
        `the ${lang} texts`,
        () => wd.run('return document.documentElement.lang === arguments[0] && !!document.querySelector(".solo-bar")', lang),
        5_000,
      );
      await sleep(150);
      await wd.shot(OUT, `preview-solo-${lang}-880x560`);
      await wd.shotOf(OUT, '.solo-bar', `preview-solo-bar-${lang}`);
    }
    console.log(`preview: ${heard.length} presses heard while previewing, none after the stop, shots in ${OUT}`);
  } finally {
    await wd.close();
  }
  await peers.send('quit').catch(() => {});
}

runScript('preview', children, preview);
