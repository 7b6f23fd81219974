// What the real-window tests share: bounded waits, free loopback ports, the peers process
// (tamrix-road-peers), a minimal WebDriver client and the program's private environment.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { createSocket } from 'node:dgram';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

export const argOf = (name) => {
  const i = process.argv.indexOf('--' + name);
  return i > 0 ? process.argv[i + 1] : undefined;
};

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export function fail(message) {
  throw new Error(message);
}

/** A wait for `probe` to give a truthy value, bounded by its own limit and by the run's deadline. */
export function waiter(deadline) {
  return async function until(what, probe, limitMs = 30_000, everyMs = 100) {
    const end = Math.min(Date.now() + limitMs, deadline);
    let last;
    while (Date.now() < end) {
      last = await probe();
      if (last) return last;
      await sleep(everyMs);
    }
    fail(`timed out waiting for ${what}`);
  };
}

export const freeTcpPort = () =>
  new Promise((ok, no) => {
    const s = createServer();
    s.once('error', no);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

export const freeUdpPort = () =>
  new Promise((ok, no) => {
    const s = createSocket('udp4');
    s.once('error', no);
    s.bind(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => ok(port));
    });
  });

/** The peers process: one JSON line per command. `children` collects it for the final clean-up. */
export function startPeers(peers, songPath, children) {
  const child = spawn(peers, [songPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(JSON.parse(l)));
  const next = () =>
    Promise.race([
      new Promise((ok) => waiting.push(ok)),
      sleep(10_000).then(() => fail('the peers did not answer')),
    ]);
  return {
    ports: next(),
    async send(line) {
      const reply = next();
      child.stdin.write(line + '\n');
      const r = await reply;
      if (!r.ok) fail(`peers: ${line.split(' ')[0]}: ${r.error}`);
      return r;
    },
  };
}

/** A minimal WebDriver client; screenshots go to `out`. */
export function webDriver(port, out) {
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  const call = async (method, path, body) => {
    const r = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(30_000),
    });
    const data = await r.json();
    if (!r.ok) fail(`webdriver ${method} ${path}: ${JSON.stringify(data.value ?? data)}`);
    return data.value;
  };
  const element = async (css) =>
    Object.values(await call('POST', `/session/${session}/element`, { using: 'css selector', value: css }))[0];
  const save = (name, png) => writeFileSync(join(out, name + '.png'), Buffer.from(png, 'base64'));
  return {
    async open(binary, args) {
      const v = await call('POST', '/session', {
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
      });
      session = v.sessionId;
    },
    run: (script, ...args) => call('POST', `/session/${session}/execute/sync`, { script, args }),
    async click(css) {
      await call('POST', `/session/${session}/element/${await element(css)}/click`, {});
    },
    async shot(name) {
      save(name, await call('GET', `/session/${session}/screenshot`));
    },
    async shotOf(css, name) {
      save(name, await call('GET', `/session/${session}/element/${await element(css)}/screenshot`));
    },
    setWindowSize: (width, height) => call('POST', `/session/${session}/window/rect`, { width, height }),
    async close() {
      if (session) await call('DELETE', `/session/${session}`).catch(() => {});
      session = null;
    },
  };
}

/** Evaluates an expression over the page's store (`s`); null before the store exists. */
export const store = (wd, expr) => wd.run(`const s = window.__TAMRIX_STORE__?.getState(); return s ? (${expr}) : null;`);

/** The program's private folders, ports and recorder link inside the temporary folder `tmp`. */
export async function programEnv(tmp, ports, extra = {}) {
  return {
    ...process.env,
    HOME: tmp,
    XDG_RUNTIME_DIR: tmp,
    XDG_CONFIG_HOME: join(tmp, 'config'),
    XDG_DATA_HOME: join(tmp, 'share'),
    XDG_CACHE_HOME: join(tmp, 'cache'),
    TAMRIX_DATA_DIR: join(tmp, 'data'),
    TAMRIX_LOCK_PORT: String(await freeUdpPort()),
    TAMRIX_TC_PORT: String(ports.udp),
    TAMRIX_NO_RES_PREFS: '1',
    ...extra,
  };
}

/** Starts WebKitWebDriver on a free port and opens the program in it with `--automation`. */
export async function openWindow({ driver, program, env, out, children, until }) {
  const driverPort = await freeTcpPort();
  children.push(spawn(driver, [`--port=${driverPort}`], { env, stdio: ['ignore', 'inherit', 'inherit'] }));
  const wd = webDriver(driverPort, out);
  await until('the driver', () => fetch(`http://127.0.0.1:${driverPort}/status`).then((r) => r.ok, () => false), 10_000);
  await wd.open(program, ['--automation']);
  return wd;
}

/** Kills every child still running, by its own pid. */
export function killAll(children) {
  for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
}

/**
 * Runs a window test in a fresh temporary folder and exits with 0, or 1 after printing why it failed;
 * either way every child is killed and the folder removed first.
 */
export function runWindowTest(name, children, body) {
  const tmp = mkdtempSync(join(tmpdir(), `tamrix-${name}-`));
  body(tmp)
    .then(
      () => 0,
      (e) => {
        console.error(`${name}:`, e.message);
        return 1;
      },
    )
    .then((code) => {
      killAll(children);
      // The program may still be writing its caches while it goes: retry, and never fail on it.
      try {
        rmSync(tmp, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch (e) {
        console.error(`${name}: could not remove ${tmp}: ${e.message}`);
      }
      process.exit(code);
    });
}
