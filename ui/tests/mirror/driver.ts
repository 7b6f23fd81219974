// The program's command driver as a child process: one JSON line per call, replies matched by id.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { createInterface } from 'node:readline';

export interface DriverEvent {
  event: string;
  payload: unknown;
}

export class Driver {
  private child: ChildProcessWithoutNullStreams;
  private next = 1;
  private waiting = new Map<number, { ok: (v: unknown) => void; fail: (e: Error) => void }>();
  readonly events: DriverEvent[] = [];
  stderr = '';

  constructor(path: string, env: Record<string, string>) {
    this.child = spawn(path, [], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (d) => (this.stderr += String(d)));
    createInterface({ input: this.child.stdout }).on('line', (line) => {
      let msg: { id?: number; reply?: unknown; error?: string; event?: string; payload?: unknown };
      try {
        msg = JSON.parse(line);
      } catch {
        return;
      }
      if (typeof msg.event === 'string') {
        this.events.push({ event: msg.event, payload: msg.payload });
        return;
      }
      const w = typeof msg.id === 'number' ? this.waiting.get(msg.id) : undefined;
      if (!w) return;
      this.waiting.delete(msg.id as number);
      if (typeof msg.error === 'string') w.fail(new Error(msg.error));
      else w.ok(msg.reply);
    });
    this.child.on('exit', () => {
      for (const w of this.waiting.values()) w.fail(new Error('driver ended: ' + this.stderr));
      this.waiting.clear();
    });
  }

  /** One command; fails after `timeoutMs` without a reply. */
  call<T = unknown>(cmd: string, args: Record<string, unknown> = {}, timeoutMs = 15000): Promise<T> {
    const id = this.next++;
    return new Promise<T>((ok, fail) => {
      const timer = setTimeout(() => {
        this.waiting.delete(id);
        fail(new Error('no reply to ' + cmd));
      }, timeoutMs);
      this.waiting.set(id, {
        ok: (v) => {
          clearTimeout(timer);
          ok(v as T);
        },
        fail: (e) => {
          clearTimeout(timer);
          fail(e);
        },
      });
      this.child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  }

  /** Ends the driver: quit_app, then a kill if it has not gone within 5 s. */
  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const gone = new Promise<void>((ok) => this.child.once('exit', () => ok()));
    this.call('quit_app', {}, 5000).catch(() => {});
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await gone;
    clearTimeout(timer);
  }
}

/** A mono 16-bit WAV file's bytes. */
export function wavBytes(samples: Float32Array, rate: number): Buffer {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((v, i) => data.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v)) * 32767), i * 2));
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVE', 8);
  head.write('fmt ', 12);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

/** The address and the first argument of one OSC datagram, or null when it is not one. */
export function readOsc(buf: Buffer): { address: string; arg: number | null } | null {
  const end = buf.indexOf(0);
  if (end <= 0 || buf[0] !== 0x2f) return null;
  const address = buf.toString('utf8', 0, end);
  let p = (end + 4) & ~3;
  const tagEnd = buf.indexOf(0, p);
  if (tagEnd < 0) return { address, arg: null };
  const tags = buf.toString('utf8', p, tagEnd);
  p = (tagEnd + 4) & ~3;
  if (tags[1] === 'i' && p + 4 <= buf.length) return { address, arg: buf.readInt32BE(p) };
  if (tags[1] === 'f' && p + 4 <= buf.length) return { address, arg: buf.readFloatBE(p) };
  return { address, arg: null };
}
