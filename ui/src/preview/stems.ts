// The solo stems player: the separated tracks of the open song play beside the mix, every one through its
// own gain, and soloing only moves gains, so switching stems on or off never interrupts the sound.
import { api } from '../api';
import { stemNames, wantedStems } from './wanted';
import { uiStore } from '../state';
import { audioContext, bufferOf, currentPlay, quietStop, type Playing } from './audio';

const GLIDE = 0.012;
const LATE_START = 0.06;

interface StemsCache {
  hash: string;
  buffers: Map<string, AudioBuffer> | null;
  loading: Promise<void> | null;
}

let cache: StemsCache | null = null;
const sources = new Map<string, { source: AudioBufferSourceNode; gain: GainNode }>();
// The value each gain was last sent to (read by the automation hook).
const targets = { mix: null as number | null, stems: {} as Record<string, number> };

const loadedFor = (hash: string | null | undefined): Map<string, AudioBuffer> | null => (hash && cache?.hash === hash ? cache.buffers : null);

/** The six stems of a song, fetched one after another; a fetch running or done for this song is reused. */
export function loadStemBuffers(hash: string): Promise<void> {
  if (cache?.hash === hash && (cache.loading || cache.buffers)) return cache.loading ?? Promise.resolve();
  const mine: StemsCache = { hash, buffers: null, loading: null };
  cache = mine;
  mine.loading = (async () => {
    try {
      const ctx = audioContext();
      const buffers = new Map<string, AudioBuffer>();
      for (const name of stemNames) {
        const reply = await api.stemAudio(hash, name);
        if (reply == null) throw new Error('no stem ' + name);
        buffers.set(name, bufferOf(ctx, reply));
      }
      if (cache === mine) mine.buffers = buffers;
    } catch (e) {
      console.error('[Tamrix] stems', e);
    }
  })();
  return mine.loading;
}

/** Forgets the stems of any song but this one (and stops their sources). */
export function dropStemsExcept(hash: string | null): void {
  if (cache && cache.hash !== hash) {
    cache = null;
    stopStemSources();
  }
}

/** Starts a silent source for every loaded stem of the playing song that has none yet. */
export function startStemSources(play: Playing, when: number, offset: number): void {
  const buffers = loadedFor(play.hash);
  if (!buffers) return;
  for (const [name, buffer] of buffers) {
    if (sources.has(name)) continue;
    const source = play.ctx.createBufferSource();
    source.buffer = buffer;
    const gain = play.ctx.createGain();
    gain.gain.value = 0;
    targets.stems[name] = 0;
    source.connect(gain).connect(play.ctx.destination);
    source.start(when, Math.max(0, offset));
    sources.set(name, { source, gain });
  }
}

export function stopStemSources(): void {
  for (const { source, gain } of sources.values()) {
    quietStop(source);
    gain.disconnect();
  }
  sources.clear();
  targets.stems = {};
}

function moveGain(param: AudioParam, to: number, now: number, immediate: boolean): void {
  param.cancelScheduledValues(now);
  if (immediate) param.setValueAtTime(to, now);
  else param.setTargetAtTime(to, now, GLIDE);
}

/**
 * While a preview plays: with wanted stems, their buffers and their sources, the mix goes silent and the
 * wanted stems sound; otherwise the mix sounds alone. `immediate` jumps, else the gains glide.
 */
export function applySoloGains(immediate: boolean): void {
  const play = currentPlay();
  if (!play) return;
  const st = uiStore.getState();
  const wanted = wantedStems(st);
  const active = wanted.length > 0 && loadedFor(play.hash) !== null && sources.size > 0;
  const now = play.ctx.currentTime;
  const mix = active ? 0 : 1;
  moveGain(play.mix.gain, mix, now, immediate);
  targets.mix = mix;
  for (const [name, { gain }] of sources) {
    const to = active && wanted.includes(name) ? 1 : 0;
    moveGain(gain.gain, to, now, immediate);
    targets.stems[name] = to;
  }
  const heard = active ? wanted : [];
  const before = st.preview.heard ?? [];
  if (heard.join(',') !== before.join(',')) uiStore.setState((s) => ({ preview: { ...s.preview, heard } }));
}

/**
 * Brings the sound in line with the wanted stems: loads the open song's stems once they are split and
 * fades them in where the source will be when they start; else only glides the gains.
 */
export function syncSolo(): void {
  const st = uiStore.getState();
  const hash = st.hash;
  const want = wantedStems(st).length > 0;
  if (hash && want && st.stems[hash]?.state === 'ready' && !loadedFor(hash)) {
    void loadStemBuffers(hash).then(() => {
      const play = currentPlay();
      if (!play || play.hash !== hash || uiStore.getState().hash !== hash || !loadedFor(hash)) return;
      const when = play.ctx.currentTime + LATE_START;
      startStemSources(play, when, play.startOffset + (when - play.startAt));
      applySoloGains(false);
    });
    return;
  }
  applySoloGains(false);
}

/** The gains as last set: the mix (null before any preview) and each stem that has a source. */
export const soloGains = () => ({ mix: targets.mix, stems: { ...targets.stems } });

export function forgetMixGain(): void {
  targets.mix = null;
}
