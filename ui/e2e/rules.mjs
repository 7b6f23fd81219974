// A rule change in the real window reaches the timeline: the first pad of a newly opened song has its
// rule changed through the rule editor (the source from its menu, every n-th press typed in) and
// after each change the presses the engine computes for it are the ones in the page's store and the
// ones drawn as marks in the pad's lane of the timeline canvas. The program runs under X through
// WebKitWebDriver; the song comes from tamrix-road-peers. Every wait is bounded.
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { argOf, cleanUp, fail, freeUdpPort, openSong, programEnv, runScript, startPeers, startProgram, store, until } from './harness.mjs';

const PROGRAM = argOf('program');
const PEERS = argOf('peers');
const DRIVER = argOf('driver') || 'WebKitWebDriver';
const OUT = argOf('out') || join(process.cwd(), 'shots');

const deadline = Date.now() + 80_000;
const children = [];

// Press times in a comparable form.
const timesOf = (presses) => (presses ?? []).map((p) => Math.round(p.t * 1e4) / 1e4);
const same = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

/**
 * The marks drawn on the middle row of pad `pi`'s lane: runs of pixels of the pad's colour (laid over
 * the lane's background at any opacity) right of the lane heads, and the presses the view shows.
 */
const MARKS = `
  const pi = arguments[0];
  const s = window.__TAMRIX_STORE__.getState();
  const L = window.__TAMRIX_TIMELINE__ && window.__TAMRIX_TIMELINE__.layout();
  const canvas = document.querySelector('canvas.timeline-canvas');
  const lane = L && L.lanes.find((l) => l.pi === pi);
  if (!lane || !canvas || !s.song) return null;
  const left = 104;
  const ratio = canvas.width / L.W;
  const row = Math.round((lane.y + lane.h / 2 - 1) * ratio);
  const px = canvas.getContext('2d').getImageData(0, row, canvas.width, 1).data;
  const hex = String(lane.pad.color).replace('#', '');
  const col = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const from = Math.ceil(left * ratio);
  const line = [];
  for (let x = from; x < canvas.width; x++) line.push([px[4 * x], px[4 * x + 1], px[4 * x + 2]]);
  const bg = [0, 1, 2].map((k) => line.map((p) => p[k]).sort((a, b) => a - b)[line.length >> 1]);
  const c = col.map((v, k) => v - bg[k]);
  const cc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  let runs = 0;
  let inRun = false;
  for (const p of line) {
    const d = p.map((v, k) => v - bg[k]);
    const a = (d[0] * c[0] + d[1] * c[1] + d[2] * c[2]) / cc;
    const r = Math.hypot(d[0] - a * c[0], d[1] - a * c[1], d[2] - a * c[2]);
    const mark = a > 0.35 && r < 40;
    if (mark && !inRun) runs++;
    inRun = mark;
  }
  const v = s.view;
  const x = (t) => left + ((t - v.start) / v.span) * (L.W - left);
  // As the lane draws them: every press from the left edge of the view to its right end.
  const shown = (s.song.presses[pi] || []).filter((p) => p.t <= v.start + v.span && x(p.t) >= left).length;
  return { runs, shown };
`;

/** Picks `value` in the menu `css` as a user does: a click on its option. */
async function choose(wd, css, value) {
  await wd.click(`${css} option[value="${value}"]`);
}

/** Types `text` into the field `css` and presses Enter (the field commits then). */
async function type(wd, css, text) {
  const el = Object.values(await wd.call('POST', `/session/${wd.session}/element`, { using: 'css selector', value: css }))[0];
  await wd.call('POST', `/session/${wd.session}/element/${el}/clear`, {});
  await wd.call('POST', `/session/${wd.session}/element/${el}/value`, { text: text + '\uE007' });
}

/**
 * Waits until the page's document shows the rule `check` asks for and the engine's presses for pad 0
 * differ from `before` (null: any, none too) and equal the store's, then until the canvas shows them;
 * gives the times.
 */
async function settled(wd, what, check, before) {
  const times = await until(
    `${what}: the engine's presses in the page`,
    async () => {
      const got = await wd.run(
        `const [check] = arguments;
         const s = window.__TAMRIX_STORE__.getState();
         const rule = s.song && s.song.doc.pads && s.song.doc.pads[0] && s.song.doc.pads[0].rule;
         if (!rule || !new Function('rule', 'return ' + check)(rule)) return null;
         const page = (s.song.presses && s.song.presses[0]) || [];
         return window.__TAMRIX_BRIDGE__.invoke('get_presses', { hash: s.hash })
           .then((engine) => ({ engine: (engine && engine[0]) || [], page }));`,
        check,
      );
      if (!got) return null;
      const engine = timesOf(got.engine);
      const changed = before === null || (engine.length > 0 && !same(engine, before));
      if (!changed || !same(engine, timesOf(got.page))) return null;
      // The rule's own presses, without those placed by hand.
      engine.ruled = timesOf(got.engine.filter((p) => !p.manual));
      return engine;
    },
    20_000,
    150,
    deadline,
  );
  const marks = await until(
    `${what}: the marks on the timeline`,
    async () => {
      const m = await wd.run(MARKS, 0);
      return m && m.runs === m.shown && (before === null || m.shown > 0) ? m : null;
    },
    5_000,
    100,
    deadline,
  ).catch(async (e) => fail(`${e.message} (last ${JSON.stringify(await wd.run(MARKS, 0))})`));
  console.log(`rules ${what}: ${times.length} presses, ${marks.runs} marks in view`);
  return times;
}

async function main() {
  if (!PROGRAM || !PEERS) fail('usage: rules.mjs --program P --peers P [--driver D] [--out DIR]');
  mkdirSync(OUT, { recursive: true });
  const tmp = mkdtempSync(join(tmpdir(), 'tamrix-rules-'));
  try {
    const song = join(tmp, 'rules.wav');
    const peers = startPeers(PEERS, song, children, ['12']);
    const ports = await peers.ports;
    const env = programEnv(tmp, await freeUdpPort(), ports.udp);
    const { wd } = await startProgram({ driverPath: DRIVER, program: PROGRAM, env, children });
    try {
      await until('the first snapshot', () => store(wd, 's.snapshot !== null'), 30_000, 100, deadline);
      await openSong(wd, song);

      // The song opens with its pads; the first is in the editor.
      await wd.shot(OUT, 'rules-open');
      await until(
        'the first pad in the editor',
        () => store(wd, 's.song.doc.pads && s.song.doc.pads.length > 0 && s.pad === 0'),
        10_000,
        100,
        deadline,
      );
      const first = await settled(wd, 'the first pad', 'true', null);

      // Every bar from the source menu.
      await choose(wd, 'select.rule-source', 'bar');
      const bars = await settled(wd, 'source bar', "rule.source === 'bar'", first);

      // Every beat: four presses to a bar.
      await choose(wd, 'select.rule-source', 'beat');
      const beats = await settled(wd, 'source beat', "rule.source === 'beat'", bars);
      if (beats.length < 12) fail(`only ${beats.length} beats in a 12 s song at 120 bpm`);
      if (bars.length < 3 || bars.length > beats.length / 2) fail(`${bars.length} bars for ${beats.length} beats`);
      await wd.shot(OUT, 'rules-beat');

      // Every second beat, typed in: every other one of those presses, the first kept.
      await type(wd, 'input.rule-every', '2');
      const halves = await settled(wd, 'every 2nd beat', "rule.source === 'beat' && rule.every === 2", beats);
      const want = beats.ruled.filter((_, i) => i % 2 === 0);
      if (!same(halves.ruled, want)) fail(`every 2nd beat gave ${JSON.stringify(halves.ruled)}, not ${JSON.stringify(want)}`);

      // Back to every bar, with every second one kept.
      await choose(wd, 'select.rule-source', 'bar');
      const everyOtherBar = await settled(wd, 'every 2nd bar', "rule.source === 'bar' && rule.every === 2", halves);
      const wantBars = bars.ruled.filter((_, i) => i % 2 === 0);
      if (!same(everyOtherBar.ruled, wantBars)) fail(`every 2nd bar gave ${JSON.stringify(everyOtherBar.ruled)}, not ${JSON.stringify(wantBars)}`);
      await wd.shot(OUT, 'rules-bar');
    } finally {
      await wd.close();
    }
    await peers.send('quit').catch(() => {});
  } finally {
    cleanUp(children, tmp);
  }
}

runScript('rules', children, main);
