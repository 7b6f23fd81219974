// The page's audio engine for the preview: one Web Audio context, the native side's sample bytes turned
// into buffers, the one-song buffer cache and the record of the song source that plays now.
import { api } from '../api';

/** Mono samples as the native side sends them: u32 LE rate, u32 LE frame count, then s16 LE samples. */
export interface Samples {
  rate: number;
  data: Float32Array<ArrayBuffer>;
}

const HEADER = 8;

function bytesOf(reply: unknown): Uint8Array | null {
  if (reply instanceof ArrayBuffer) return new Uint8Array(reply);
  if (ArrayBuffer.isView(reply)) return new Uint8Array(reply.buffer, reply.byteOffset, reply.byteLength);
  if (Array.isArray(reply)) return Uint8Array.from(reply, (v) => (typeof v === 'number' ? v & 0xff : 0));
  return null;
}

/**
 * Reads a sample reply (a byte buffer or an array of byte values). A count larger than the bytes that
 * came is cut to what came; at least one frame is always given, so an empty track still makes a buffer.
 */
export function samplesOf(reply: unknown): Samples {
  const bytes = bytesOf(reply);
  if (!bytes) throw new Error('no audio');
  if (bytes.length < HEADER) throw new Error('bad audio: ' + bytes.length + ' bytes');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const rate = view.getUint32(0, true);
  if (rate === 0) throw new Error('bad audio: rate 0');
  const n = Math.min(view.getUint32(4, true), Math.floor((bytes.length - HEADER) / 2));
  const data = new Float32Array(Math.max(1, n));
  for (let i = 0; i < n; i++) data[i] = view.getInt16(HEADER + 2 * i, true) / 32768;
  return { rate, data };
}

let context: AudioContext | null = null;

/** The one audio context of the page, made on first use. */
export function audioContext(): AudioContext {
  if (!context) context = new AudioContext({ latencyHint: 'interactive' });
  return context;
}

/** The context's output and base latency in seconds (each 0 when the browser does not say). */
export function latencyOf(ctx: AudioContext): number {
  const fin = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return fin(ctx.outputLatency) + fin(ctx.baseLatency);
}

/** A one-channel buffer of a sample reply. */
export function bufferOf(ctx: AudioContext, reply: unknown): AudioBuffer {
  const { rate, data } = samplesOf(reply);
  const buffer = ctx.createBuffer(1, data.length, rate);
  buffer.copyToChannel(data, 0);
  return buffer;
}

/**
 * How long the context runs on after the last sound ends before it is suspended: waking it again
 * holds the page's main thread (half a second on a busy machine), so a listen, a few edits and the
 * next listen find it awake.
 */
export const IDLE_SUSPEND_MS = 30_000;
let idleTimer: ReturnType<typeof setTimeout> | null = null;

/**
 * Suspends the context once it has been silent for `IDLE_SUSPEND_MS`: a running context keeps its
 * audio thread mixing silence, about a tenth of a core through a whole show. The next start resumes
 * it (`resumeWithin`); `keepAwake` cancels a pending suspension.
 */
export function suspendWhenIdle(ctx: AudioContext): void {
  keepAwake();
  idleTimer = setTimeout(() => {
    idleTimer = null;
    if (currentPlay() === null && ctx.state === 'running') ctx.suspend().catch((e) => console.error('[Tamrix] audio', e));
  }, IDLE_SUSPEND_MS);
}

export function keepAwake(): void {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
}

/**
 * Resolves once the page has had a chance to draw what it shows now (a task after the next frame's
 * callbacks), or after `ms` at most (a hidden page draws no frames).
 */
export function afterPaint(ms: number): Promise<void> {
  return new Promise<void>((done) => {
    const fallback = setTimeout(done, ms);
    if (typeof requestAnimationFrame !== 'function') return;
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        done();
      }, 0),
    );
  });
}

/**
 * Resumes a suspended context, waiting at most `ms` for it: a context that waits for a user gesture
 * starts with the next one, and the source keeps its place on the context's clock until then.
 */
export async function resumeWithin(ctx: AudioContext, ms: number): Promise<void> {
  if (ctx.state !== 'suspended') return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await Promise.race([ctx.resume(), new Promise<void>((ok) => (timer = setTimeout(ok, ms)))]);
  } catch (e) {
    console.error('[Tamrix] audio', e);
  } finally {
    clearTimeout(timer);
  }
}

let songCache: { hash: string; buffer: AudioBuffer } | null = null;

/** The whole song's buffer: the cached one for this hash, else fetched (the previous song is dropped). */
export async function songBuffer(ctx: AudioContext, hash: string): Promise<AudioBuffer> {
  if (songCache?.hash === hash) return songCache.buffer;
  const reply = await api.previewAudio(hash);
  if (reply == null) throw new Error('no audio');
  const buffer = bufferOf(ctx, reply);
  songCache = { hash, buffer };
  return buffer;
}

/** The song source that plays now, with the context time it starts at and the song time it starts from. */
export interface Playing {
  hash: string;
  ctx: AudioContext;
  source: AudioBufferSourceNode;
  mix: GainNode;
  startAt: number;
  startOffset: number;
}

let playing: Playing | null = null;

export const currentPlay = (): Playing | null => playing;

export function setCurrentPlay(p: Playing | null): void {
  playing = p;
}

/** Where the source is in the song now (what leaves the page, before the output latency). */
export const sourcePosition = (p: Playing): number => p.startOffset + (p.ctx.currentTime - p.startAt);

/** Stops a node that may already have stopped or never started. */
export function quietStop(node: AudioScheduledSourceNode): void {
  node.onended = null;
  try {
    node.stop();
  } catch {
    // Not started yet or stopped already: nothing to stop.
  }
  node.disconnect();
}
