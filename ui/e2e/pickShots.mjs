// Screenshots of the press panel and the target picker in the real window at 880x560, in English and
// Vietnamese, with a generated song and the fake Resolume's composition. Run inside an X server:
//   xvfb-run -a -s "-screen 0 1600x1000x24" node e2e/pickShots.mjs build/app/tamrix \
//     build/tools/fake_resolume/tamrix-fake-resolume-serve OUT_DIR
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createSocket } from 'node:dgram';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const [PROGRAM, FAKE_RES, OUT] = process.argv.slice(2);
mkdirSync(OUT, { recursive: true });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const children = [];
async function until(what, probe, limitMs = 30000) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    const v = await probe();
    if (v) return v;
    await sleep(150);
  }
  throw new Error('timed out waiting for ' + what);
}
const freeTcp = () =>
  new Promise((ok) => {
    const s = createServer();
    s.listen(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => ok(p));
    });
  });
const freeUdp = () =>
  new Promise((ok) => {
    const s = createSocket('udp4');
    s.bind(0, '127.0.0.1', () => {
      const p = s.address().port;
      s.close(() => ok(p));
    });
  });

function wav(path, seconds = 16, rate = 22050) {
  const n = seconds * rate;
  const buf = Buffer.alloc(44 + n * 2);
  buf.write('RIFF', 0);
  buf.writeUInt32LE(36 + n * 2, 4);
  buf.write('WAVE', 8);
  buf.write('fmt ', 12);
  buf.writeUInt32LE(16, 16);
  buf.writeUInt16LE(1, 20);
  buf.writeUInt16LE(1, 22);
  buf.writeUInt32LE(rate, 24);
  buf.writeUInt32LE(rate * 2, 28);
  buf.writeUInt16LE(2, 32);
  buf.writeUInt16LE(16, 34);
  buf.write('data', 36);
  buf.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) {
    const t = i / rate;
    const beat = t % 0.5;
    const kick = beat < 0.12 ? Math.sin(2 * Math.PI * (60 + 120 * Math.exp(-beat * 40)) * beat) * Math.exp(-beat * 25) : 0;
    const v = Math.max(-1, Math.min(1, 0.9 * kick + 0.02 * Math.sin(2 * Math.PI * 440 * t)));
    buf.writeInt16LE(Math.round(v * 32000), 44 + i * 2);
  }
  writeFileSync(path, buf);
}

function driver(port) {
  const base = `http://127.0.0.1:${port}`;
  let s = null;
  const call = async (method, path, body) => {
    const r = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30000),
    });
    const d = await r.json();
    if (!r.ok) throw new Error(`webdriver ${method} ${path}: ${JSON.stringify(d.value ?? d)}`);
    return d.value;
  };
  return {
    async open(binary, args) {
      s = (await call('POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } })).sessionId;
    },
    run: (script, ...args) =>
      call('POST', `/session/${s}/execute/async`, {
        script: `const done = arguments[arguments.length - 1]; Promise.resolve((async () => { ${script} })(...Array.from(arguments).slice(0, -1))).then(done, (e) => done('ERR ' + e));`,
        args,
      }),
    rect: (w, h) => call('POST', `/session/${s}/window/rect`, { width: w, height: h }),
    async shot(name) {
      writeFileSync(join(OUT, name + '.png'), Buffer.from(await call('GET', `/session/${s}/screenshot`), 'base64'));
    },
    close: () => call('DELETE', `/session/${s}`).catch(() => {}),
  };
}

const tmp = mkdtempSync(join(tmpdir(), 'tamrix-pickshots-'));
try {
  const res = spawn(FAKE_RES, ['0'], { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(res);
  const resPort = Number(await new Promise((ok) => createInterface({ input: res.stdout }).once('line', ok)));
  const song = join(tmp, 'pick.wav');
  wav(song);
  const dport = await freeTcp();
  const env = {
    ...process.env,
    HOME: tmp,
    XDG_RUNTIME_DIR: tmp,
    XDG_CONFIG_HOME: join(tmp, 'config'),
    XDG_DATA_HOME: join(tmp, 'share'),
    XDG_CACHE_HOME: join(tmp, 'cache'),
    TAMRIX_DATA_DIR: join(tmp, 'data'),
    TAMRIX_LOCK_PORT: String(await freeUdp()),
    TAMRIX_TC_PORT: String(await freeUdp()),
    TAMRIX_NO_RES_PREFS: '1',
  };
  const drv = spawn('WebKitWebDriver', [`--port=${dport}`], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  children.push(drv);
  const wd = driver(dport);
  await until(
    'driver',
    () =>
      fetch(`http://127.0.0.1:${dport}/status`).then(
        (r) => r.ok,
        () => false,
      ),
    10000,
  );
  await wd.open(PROGRAM, ['--automation']);
  try {
    await wd.rect(880, 560).catch((e) => console.error('rect', String(e)));
    const store = (expr) => wd.run(`const s = window.__TAMRIX_STORE__?.getState(); return s ? (${expr}) : null;`);
    await until('snapshot', () => store('s.snapshot !== null && !!window.__TAMRIX_EDIT__'));
    const invoke = (name, args) => wd.run('return window.__TAMRIX_BRIDGE__.invoke(arguments[0], arguments[1]);', name, args);
    await invoke('set_settings', { patch: { resolume: { host: '127.0.0.1', restPort: resPort, oscPort: 7000, oscFromTc: false } } });
    await invoke('open_files', { paths: [song] });
    await until('analysis', () => store('!!(s.hash && s.song && s.song.analysis)'), 90000);
    const refresh = await invoke('resolume_refresh', {});
    const comp = refresh?.comp;
    const L = comp?.layers?.[0]?.index ?? 1;
    const clip = comp?.layers?.[0]?.clips?.find((c) => !c.empty)?.index ?? 1;
    await wd.run(
      `
      const [L, C] = arguments;
      window.__TAMRIX_EDIT__.editDoc((doc) => ({ ...doc, pads: [
        { id: 'p1', name: 'Kick', color: '#ff7a1a', enabled: true, mode: 'flash', holdBeats: 0.5, flashMs: 120, rule: { source: 'kick' },
          targets: [
            { id: 'ta', key: '', kind: 'res', name: 'Clip ' + C, address: '/composition/layers/' + L + '/clips/' + C + '/connect', args: [{ type: 'int', value: 1 }], upArgs: [{ type: 'int', value: 0 }], host: '', port: 0, ptype: 'event' },
            { id: 'tb', key: '', kind: 'res', name: 'Layer ' + L + ' opacity', address: '/composition/layers/' + L + '/video/opacity', args: [{ type: 'float', value: 1 }], upArgs: [{ type: 'float', value: 0 }], host: '', port: 0, ptype: 'range' }],
          swaps: [] },
        { id: 'p2', name: 'Pad 2', color: '#3dffa0', enabled: true, mode: 'trigger', rule: { source: 'beat' }, targets: [{ id: 'tm', key: '', kind: 'midi', name: '' }], swaps: [] },
      ] }), true);
      return window.__TAMRIX_EDIT__.flushSave();`,
      L,
      clip,
    );
    await until('presses', () => store('s.song.presses && s.song.presses[0] && s.song.presses[0].length > 8'), 30000);
    for (const lang of ['en', 'vi']) {
      await invoke('set_settings', { patch: { lang } });
      await sleep(800);
      await wd.run(`const s = window.__TAMRIX_STORE__.getState();
        window.__TAMRIX_STORE__.setState({ picker: null, sel: s.song.presses[0].slice(1, 9).map((p) => ({ pi: 0, t: p.t })).concat(s.song.presses[1].slice(0, 1).map((p) => ({ pi: 1, t: p.t }))) });`);
      await sleep(600);
      await wd.run(`document.querySelector('.press-test')?.click();`);
      await sleep(900);
      await wd.shot(`real-presspanel-${lang}`);
      await wd.run(`window.__TAMRIX_STORE__.setState({ picker: { pad: 0, target: null } });`);
      await until('tree', () => wd.run(`return !!document.querySelector('.res-tree') || !!document.querySelector('.res-none');`), 15000);
      await sleep(600);
      await wd.run(
        `const t = [...document.querySelectorAll('.res-tree .tree-toggle')].find((b) => b.textContent.includes('Layer ${L}') || b.textContent.includes('Layer')); t?.click();`,
      );
      await sleep(800);
      await wd.run(`document.querySelector('.res-tree .tree-row.clip')?.click();`);
      await sleep(800);
      await wd.shot(`real-picker-res-${lang}`);
      await wd.run(`document.querySelector('.tab-learn')?.click();`);
      await sleep(300);
      await wd.run(`document.querySelector('.learn-start')?.click();`);
      await sleep(1200);
      await wd.shot(`real-picker-learn-${lang}`);
      await wd.run(`document.querySelector('.picker-cancel')?.click();`);
      await sleep(300);
    }
  } finally {
    await wd.close();
  }
} finally {
  for (const c of children)
    try {
      c.kill('SIGTERM');
    } catch {
      /* already gone */
    }
}
