// Shared pieces of the real-window tests: bounded waits, free loopback ports, the peers process
// (tamrix-road-peers), a minimal WebDriver client and the program started under WebKitWebDriver
// with a temporary home. Every wait here is bounded.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

/** Polls `probe` until it gives a truthy value, for at most `limitMs` and never past `deadline`. */
export async function until(what, probe, limitMs, everyMs = 100, deadline = Infinity) {
  const end = Math.min(Date.now() + limitMs, deadline);
  for (;;) {
    const last = await probe();
    if (last) return last;
    if (Date.now() >= end) fail(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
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

/** The peers process (writes the song to `songPath`): one JSON line per command. */
export function startPeers(peersPath, songPath, children, extraArgs = []) {
  const child = spawn(peersPath, [songPath, ...extraArgs], { stdio: ['pipe', 'pipe', 'inherit'] });
  children.push(child);
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.(JSON.parse(l)));
  const next = (limitMs = 10_000) => {
    let timer;
    return Promise.race([
      new Promise((ok) => waiting.push(ok)),
      new Promise((_, no) => (timer = setTimeout(() => no(new Error('the peers did not answer')), limitMs))),
    ]).finally(() => clearTimeout(timer));
  };
  return {
    // The first line follows the writing of the song, which takes longest on a busy machine.
    ports: next(30_000),
    async send(line) {
      const reply = next();
      child.stdin.write(line + '\n');
      const r = await reply;
      if (!r.ok) fail(`peers: ${line.split(' ')[0]}: ${r.error}`);
      return r;
    },
  };
}

/** A minimal WebDriver client. */
export function webDriver(port) {
  const base = `http://127.0.0.1:${port}`;
  let session = null;
  const call = async (method, path, body, timeoutMs = 30_000) => {
    const r = await fetch(base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    }).catch((e) => fail(`webdriver ${method} ${path.replace(/[0-9a-f-]{36}/, '…')}: ${e.message}`));
    const data = await r.json();
    if (!r.ok) fail(`webdriver ${method} ${path}: ${JSON.stringify(data.value ?? data)}`);
    return data.value;
  };
  const element = async (css) => {
    const el = await call('POST', `/session/${session}/element`, { using: 'css selector', value: css });
    return Object.values(el)[0];
  };
  return {
    call,
    get session() {
      return session;
    },
    async open(binary, args) {
      // Starting the program and its web process is the slowest step on a loaded machine.
      const v = await call('POST', '/session', { capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } } }, 60_000);
      session = v.sessionId;
    },
    run: (script, ...args) => call('POST', `/session/${session}/execute/sync`, { script, args }),
    async click(css) {
      await call('POST', `/session/${session}/element/${await element(css)}/click`, {});
    },
    async shot(dir, name) {
      const png = await call('GET', `/session/${session}/screenshot`);
      writeFileSync(join(dir, name + '.png'), Buffer.from(png, 'base64'));
    },
    async shotOf(dir, css, name) {
      const png = await call('GET', `/session/${session}/element/${await element(css)}/screenshot`);
      writeFileSync(join(dir, name + '.png'), Buffer.from(png, 'base64'));
    },
    setWindowSize: (width, height) => call('POST', `/session/${session}/window/rect`, { width, height }),
    /** A mouse press and release at the middle of the element, as one pointer action. */
    async press(css) {
      const origin = { 'element-6066-11e4-a52e-4f735466cecf': await element(css) };
      const actions = [
        { type: 'pointerMove', duration: 0, origin, x: 0, y: 0 },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerUp', button: 0 },
      ];
      await call('POST', `/session/${session}/actions`, {
        actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }],
      });
      await call('DELETE', `/session/${session}/actions`).catch(() => {});
    },
    /** Presses the keys in order and lets them go in reverse order (a chord such as Control+z). */
    async keys(...values) {
      const actions = [...values.map((value) => ({ type: 'keyDown', value })), ...[...values].reverse().map((value) => ({ type: 'keyUp', value }))];
      await call('POST', `/session/${session}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await call('DELETE', `/session/${session}/actions`).catch(() => {});
    },
    async close() {
      if (session) await call('DELETE', `/session/${session}`, undefined, 10_000).catch(() => {});
      session = null;
    },
  };
}

/** Evaluates `expr` over the page's store `s` (null while the store is not there). */
export const store = (wd, expr) => wd.run(`const s = window.__TAMRIX_STORE__?.getState(); return s ? (${expr}) : null;`);

/** The environment of a program run in the temporary folder `tmp`. */
export const programEnv = (tmp, lockPort, tcPort) => ({
  ...process.env,
  HOME: tmp,
  XDG_RUNTIME_DIR: tmp,
  XDG_CONFIG_HOME: join(tmp, 'config'),
  XDG_DATA_HOME: join(tmp, 'share'),
  // One cache for every run: the web process goes on writing its shader cache for a moment after
  // the program ends, which would keep the run's own folder from being removed.
  XDG_CACHE_HOME: join(tmpdir(), 'tamrix-e2e-cache'),
  TAMRIX_DATA_DIR: join(tmp, 'data'),
  TAMRIX_LOCK_PORT: String(lockPort),
  TAMRIX_TC_PORT: String(tcPort),
  TAMRIX_NO_RES_PREFS: '1',
});

/**
 * Starts WebKitWebDriver and, through it, the program with `--automation`; gives the client and the driver.
 * With `onOutput`, what the driver and the program write is passed to it (and still shown).
 */
export async function startProgram({ driverPath, program, env, children, onOutput }) {
  const driverPort = await freeTcpPort();
  const driver = spawn(driverPath, [`--port=${driverPort}`], {
    env,
    stdio: ['ignore', onOutput ? 'pipe' : 'inherit', onOutput ? 'pipe' : 'inherit'],
  });
  children.push(driver);
  if (onOutput) {
    for (const [from, to] of [
      [driver.stdout, process.stdout],
      [driver.stderr, process.stderr],
    ]) {
      from.on('data', (chunk) => {
        to.write(chunk);
        onOutput(chunk.toString('utf8'));
      });
    }
  }
  const wd = webDriver(driverPort);
  await until(
    'the driver',
    () =>
      fetch(`http://127.0.0.1:${driverPort}/status`).then(
        (r) => r.ok,
        () => false,
      ),
    10_000,
  );
  await wd.open(program, ['--automation']);
  return { wd, driver };
}

/** The process ids of the children of `pid` (every thread's list). */
export function childPids(pid) {
  const out = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const text = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (text) out.push(...text.split(/\s+/).map(Number));
    }
  } catch {
    // The process has gone.
  }
  return out;
}

/** Whether process `pid` has ended (gone, or a zombie waiting for its parent). */
export function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

/** A private sound server: a null sink and a socket in `dir`; its address for PULSE_SERVER. */
export async function startSoundServer(pulsePath, dir, children) {
  mkdirSync(join(dir, 'pulse'), { recursive: true });
  const socket = join(dir, 'pulse', 'native');
  const child = spawn(
    pulsePath,
    [
      '-n',
      '--daemonize=no',
      '--exit-idle-time=-1',
      '--use-pid-file=no',
      '--log-target=stderr',
      '-L',
      'module-null-sink',
      '-L',
      `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    ],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir }, stdio: ['ignore', 'ignore', 'ignore'] },
  );
  children.push(child);
  await until('the sound server', () => existsSync(socket) || child.exitCode !== null, 10_000, 50);
  if (child.exitCode !== null) fail(`the sound server ended at once (${child.exitCode})`);
  return 'unix:' + socket;
}

/**
 * Puts one song on the fake recorder's timeline: a project named `project` whose one folder holds the
 * file at `path` from frame 0 for `seconds`, at `fps`; that folder is the one it plays. Then waits for
 * the program's link to the recorder.
 */
export async function placeOnRecorder(peers, wd, { project, fps, path, seconds, limitMs = 30_000 }) {
  const name = path.split('/').pop();
  const doc = {
    app: 'Tovalic',
    fps,
    project,
    activeFolderId: 'f1',
    folders: [{ id: 'f1', name: project + ' set' }],
    music: [
      { id: 'm1', folderId: 'f1', audio: 'a1', name, mime: 'audio/wav', startFrame: 0, durationFrames: Math.round(seconds * fps), audioOffset: 0 },
    ],
  };
  await peers.send('audio a1 ' + path);
  await peers.send('project ' + JSON.stringify(doc));
  await peers.send('folder f1');
  await until('the link', () => store(wd, 's.snapshot.link && s.snapshot.link.linked === true'), limitMs);
}

/** Opens `song` in the page and waits for its analysis. */
export async function openSong(wd, song, limitMs = 60_000) {
  await wd.run('return window.__TAMRIX_BRIDGE__.invoke("open_files", { paths: [arguments[0]] })', song);
  await until('the analysis', () => store(wd, '!!(s.hash && s.song && s.song.analysis)'), limitMs, 200);
}

/** Removes a temporary folder; the program's web process may still be writing its caches there. */
export function removeLater(dir) {
  try {
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  } catch (e) {
    console.error(`left ${dir}: ${e.message}`);
  }
}

/** Ends what a run started: its child processes, then its temporary folder (when given). */
export function cleanUp(children, dir) {
  for (const c of children) if (c.exitCode === null) c.kill('SIGKILL');
  if (dir) removeLater(dir);
}

/** Runs a script's `main`: exit status 0 when it resolves, else its message and 1. */
export function runScript(name, children, main) {
  main().then(
    () => process.exit(0),
    (e) => {
      console.error(`${name}:`, e.message);
      cleanUp(children);
      process.exit(1);
    },
  );
}
