// The page's `pressTargets` against the real program: generated songs are previewed with firing on,
// every target of every pad listens on its own loopback OSC port, and the port each press reaches must
// be the target the page's copy of the engine's choice gives for that press.
import { createSocket, type Socket } from 'node:dgram';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { newPad } from '../../src/pads/newPad';
import { pressTargets } from '../../src/targets/spread';
import type { PadRec, Swap, Target } from '../../src/model/target';
import type { Press, SongDoc } from '../../src/model/types';
import { Driver, readOsc, wavBytes } from './driver';

const DRIVER = process.env.TAMRIX_DRIVER ?? '';
const RATE = 22050;

/** Clicks every `beat` seconds after a second of near silence, accented every fourth, softer between. */
function clickSong(beat: number, count: number): Buffer {
  const lead = 1;
  const out = new Float32Array(Math.ceil((lead + beat * count + 1) * RATE));
  // A steady hum under the clicks: the beat source presses only where the song is loud.
  for (let i = Math.round(0.8 * RATE); i < out.length; i++) out[i] = 0.35 * Math.sin((2 * Math.PI * 220 * i) / RATE);
  for (let k = 0; k < count; k++) {
    const at = Math.round((lead + k * beat) * RATE);
    const amp = k % 4 === 0 ? 0.95 : 0.25 + 0.15 * (k % 3);
    for (let i = 0; i < 0.03 * RATE; i++) {
      const env = Math.exp(-i / (0.004 * RATE));
      out[at + i] += amp * env * Math.sin((2 * Math.PI * 1800 * i) / RATE) + amp * env * 0.4 * Math.sin((2 * Math.PI * 90 * i) / RATE);
    }
  }
  return wavBytes(out, RATE);
}

// One socket takes every target's datagrams, each target having its own address: one queue keeps the
// order the engine sent them in, where datagrams spread over several sockets are read socket by socket
// when the test process falls behind on a busy machine.
interface Listener {
  socket: Socket;
  port: number;
  got: string[];
}

async function listener(): Promise<Listener> {
  const socket = createSocket('udp4');
  const l: Listener = { socket, port: 0, got: [] };
  socket.on('message', (buf) => {
    const m = readOsc(buf);
    // Presses send 1; a release (0) is not a press.
    if (m && m.arg === 1) l.got.push(m.address);
  });
  await new Promise<void>((ok) => socket.bind(0, '127.0.0.1', () => ok()));
  l.port = socket.address().port;
  return l;
}

interface PadPlan {
  spread: string;
  all?: boolean;
  targets: number;
  spreadBars?: number;
  rangeSwap?: [number, number];
  pressSwapAt?: number[];
}

const PLANS: PadPlan[] = [
  { spread: 'turn', targets: 3, rangeSwap: [0.3, 0.6] },
  { spread: 'strength', targets: 3 },
  { spread: 'beat', targets: 4, pressSwapAt: [3, 6] },
  { spread: 'bars', targets: 2, spreadBars: 1, rangeSwap: [0.5, 0.7] },
  { spread: 'random', targets: 3, pressSwapAt: [5] },
  { spread: 'turn', all: true, targets: 2 },
];

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The song's presses once every pad has some (a save may analyse the song again first); at most 15 s. */
async function pressesOf(driver: Driver, hash: string, pads: number): Promise<Press[][]> {
  let presses: Press[][] = [];
  for (let i = 0; i < 150; i++) {
    presses = (await driver.call<Press[][]>('get_presses', { hash })) ?? [];
    if (presses.length === pads && presses.every((p) => p.length > 0)) break;
    await wait(100);
  }
  return presses;
}

describe.skipIf(!DRIVER)('the page agrees with the engine on the target of every press', () => {
  let dir = '';
  let driver: Driver;
  let sink: Listener;
  beforeAll(async () => {
    sink = await listener();
    dir = mkdtempSync(join(tmpdir(), 'tamrix-mirror-'));
    driver = new Driver(DRIVER, { TAMRIX_DATA_DIR: join(dir, 'data'), HOME: dir, XDG_CONFIG_HOME: dir, XDG_DATA_HOME: dir });
  });
  afterAll(async () => {
    await driver?.stop();
    sink?.socket.close();
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it.each([
    ['120 bpm', 0.5, 14],
    ['150 bpm', 0.4, 16],
  ])('%s', async (_, beat, count) => {
    const path = join(dir, 'clicks-' + count + '.wav');
    writeFileSync(path, clickSong(beat, count));
    const opened = await driver.call<{ hash?: string; error?: string }[]>('open_files', { paths: [path] });
    const hash = opened[0]?.hash ?? '';
    expect(hash, JSON.stringify(opened)).not.toBe('');
    let state = '';
    for (let i = 0; i < 150 && state !== 'ready'; i++) {
      const song = await driver.call<{ status?: { state?: string; error?: string } }>('get_song', { hash });
      state = song?.status?.state ?? '';
      expect(state).not.toBe('error');
      if (state !== 'ready') await wait(100);
    }
    expect(state).toBe('ready');

    const doc = (await driver.call<{ doc: SongDoc }>('get_doc', { hash })).doc;
    const duration = Number(doc.duration ?? 0);
    // Each target's address: "/mirror/<pad>/<name>".
    const addresses: string[][] = [];
    const pads: PadRec[] = [];
    const target = (k: number, name: string): Target => ({
      kind: 'osc',
      name,
      address: '/mirror/' + k + '/' + name,
      args: [{ type: 'int', value: 1 }],
      upArgs: [],
      host: '127.0.0.1',
      port: sink.port,
    });
    for (const [k, plan] of PLANS.entries()) {
      const own: string[] = [];
      const make = (name: string) => {
        const t = target(k, name);
        own.push(t.address);
        return t;
      };
      const targets: Target[] = [];
      for (let j = 0; j < plan.targets; j++) targets.push(make('t' + j));
      const swaps: Swap[] = [];
      if (plan.rangeSwap) {
        swaps.push({ id: '', from: duration * plan.rangeSwap[0], to: duration * plan.rangeSwap[1], targets: [make('range0'), make('range1')] });
      }
      addresses.push(own);
      pads.push({
        id: 'p' + (k + 1),
        name: 'Mirror ' + k,
        color: '#ff7a1a',
        enabled: true,
        mode: 'trigger',
        flashMs: 120,
        rule: { ...newPad(null).rule, source: 'beat', min: 0, max: 1 },
        targets,
        swaps,
        all: plan.all === true,
        spread: plan.spread,
        spreadBars: plan.spreadBars ?? 4,
      });
    }
    const saved = await driver.call<{ ok?: boolean }>('save_song', { doc: { ...doc, pads } });
    expect(saved?.ok, JSON.stringify(saved)).toBe(true);
    let presses = await pressesOf(driver, hash, PLANS.length);
    // Per-press swaps at some of the engine's own press times (a second save: they do not move presses).
    for (const [k, plan] of PLANS.entries()) {
      expect(presses[k]?.length ?? 0, 'presses of pad ' + k).toBeGreaterThan(6);
      if (!plan.pressSwapAt) continue;
      const at = plan.pressSwapAt.map((i) => presses[k][i].t);
      const own = target(k, 'own');
      addresses[k].push(own.address);
      pads[k].swaps = [...(pads[k].swaps ?? []), { id: '', from: at[0] - 0.02, to: at[at.length - 1] + 0.02, at, targets: [own] }];
    }
    expect((await driver.call<{ ok?: boolean }>('save_song', { doc: { ...doc, pads } }))?.ok).toBe(true);
    const stored = (await driver.call<{ doc: SongDoc }>('get_doc', { hash })).doc;
    presses = await pressesOf(driver, hash, PLANS.length);

    // What the page says each press hits.
    const want: string[][][] = PLANS.map((_, k) =>
      pressTargets(
        { song: { doc: stored, presses } },
        presses[k].map((p) => ({ pi: k, t: p.t })),
      ).map((row) => row.targets.map((x) => String(x.address)).sort()),
    );
    const total = want.flat(2).length;
    sink.got.length = 0;

    await driver.call('preview_set', { hash, playing: true, t: 0, fire: true });
    const until = Date.now() + (duration + 8) * 1000;
    const received = () => sink.got.length;
    while (received() < total && Date.now() < until) await wait(50);
    await driver.call('preview_set', { hash, playing: false, t: 0, fire: false });

    // Each pad's datagrams in arrival order, grouped into presses (an `all` press reaches every target at once).
    for (const [k, plan] of PLANS.entries()) {
      const got = sink.got.filter((a) => a.startsWith('/mirror/' + k + '/'));
      const per = plan.all ? plan.targets : 1;
      const seen: string[][] = [];
      for (let i = 0; i < got.length; i += per) seen.push(got.slice(i, i + per).sort());
      expect(seen, 'pad ' + k + ' (' + plan.spread + ')').toEqual(want[k]);
    }
    // Every spread mode reached more than one of its targets, and the swaps took presses.
    for (const [k, plan] of PLANS.entries()) {
      const distinct = new Set(want[k].flat());
      expect(distinct.size, 'targets reached by pad ' + k).toBeGreaterThan(plan.all ? plan.targets - 1 : 1);
      if (plan.pressSwapAt) expect(want[k].filter((w) => w[0] === addresses[k].at(-1)).length).toBe(plan.pressSwapAt.length);
    }
  });
});
