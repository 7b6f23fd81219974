// The local preview: the open song plays from the red bar through the page's own audio output, with a
// click on every press of the enabled pads and, on request, separated stems in place of the mix. The
// engine is told where the preview is, so that it can fire the song's presses in step with the sound.
import { api, orNull } from '../api';
import { sayRefused, sendSettings } from '../refused';
import { uiStore, type UiState } from '../state';
import { installTimelineHooks } from '../gestureHooks';
import type { Settings } from '../model/types';
import {
  afterPaint,
  audioContext,
  currentPlay,
  keepAwake,
  latencyOf,
  quietStop,
  resumeWithin,
  setCurrentPlay,
  songBuffer,
  sourcePosition,
  suspendWhenIdle,
  type Playing,
} from './audio';
import { startClicks, stopClicks } from './scheduler';
import { applySoloGains, dropStemsExcept, forgetMixGain, startStemSources, stopStemSources, syncSolo } from './stems';
import { followsPads, stemNames, wantedStems } from './wanted';

export { stemNames, stemOfSource, wantedStems } from './wanted';
export { ticks as previewTicks } from './scheduler';

/** A red bar this close to the end plays the song from the start. */
const END_RESTART = 0.25;
/** The latest start, short of the end. */
const END_MARGIN = 0.05;
/** The source starts this long after it is made, so that it never starts late. */
const START_LEAD = 0.05;
/** The longest wait for a suspended audio context to run. */
const RESUME_WAIT_MS = 1000;
/** The longest wait for the frame that shows the loading state before a suspended context is woken. */
const PAINT_WAIT_MS = 100;

// Every start and stop takes a new number; a start whose samples arrive after a newer start or a stop
// gives up instead of playing.
let generation = 0;

const songDuration = (st: Pick<UiState, 'song'>): number => {
  const d = Number(st.song?.analysis?.duration);
  return Number.isFinite(d) && d > 0 ? d : 0;
};

/** t inside the song, never below 0 (not capped while the duration is unknown). */
function clampToSong(st: Pick<UiState, 'song'>, t: number): number {
  const d = songDuration(st);
  const v = Number.isFinite(t) ? t : 0;
  return Math.max(0, d > 0 ? Math.min(d, v) : v);
}

/** The song time heard right now, or null when no preview plays. */
export function previewTime(): number | null {
  const p = currentPlay();
  return p ? sourcePosition(p) - latencyOf(p.ctx) : null;
}

/** Whether a song source is playing. */
export const previewPlaying = (): boolean => currentPlay() !== null;

/** Ends the sound: the click passes, the song source (without its end handler) and every stem source. */
function silence(): void {
  stopClicks();
  const p = currentPlay();
  if (p) {
    quietStop(p.source);
    p.mix.disconnect();
  }
  stopStemSources();
  setCurrentPlay(null);
  forgetMixGain();
}

/** Where the first sample plays from: the start when the red bar is at the very end, else the bar. */
export function startOffsetFor(at: number, duration: number): number {
  const t = Number.isFinite(at) ? at : 0;
  if (t >= duration - END_RESTART) return 0;
  return Math.max(0, Math.min(duration - END_MARGIN, t));
}

/** Starts (or restarts) the preview of a song at song time `at`. */
export async function startPreview(hash: string, at: number): Promise<void> {
  silence();
  keepAwake();
  const mine = ++generation;
  uiStore.setState((s) => ({ preview: { ...s.preview, loading: true } }));
  try {
    const ctx = audioContext();
    const buffer = await songBuffer(ctx, hash);
    if (ctx.state === 'suspended') {
      // Waking the context holds the main thread: the loading state reaches the screen first.
      await afterPaint(PAINT_WAIT_MS);
      if (mine !== generation) return;
    }
    // Resumed before the start time is taken, so that the engine is told the time that is heard.
    await resumeWithin(ctx, RESUME_WAIT_MS);
    if (mine !== generation) {
      // Stopped while waking: the context goes back to sleep as after a stop.
      if (currentPlay() === null) suspendWhenIdle(ctx);
      return;
    }
    if (uiStore.getState().hash !== hash) throw new Error('the song is no longer open');

    const offset = startOffsetFor(at, buffer.duration);
    const mix = ctx.createGain();
    mix.connect(ctx.destination);
    const source = ctx.createBufferSource();
    source.buffer = buffer;
    source.connect(mix);
    const startAt = ctx.currentTime + START_LEAD;
    source.start(startAt, offset);
    const play: Playing = { hash, ctx, source, mix, startAt, startOffset: offset };
    source.onended = () => {
      if (currentPlay() === play) stopPreview(true);
    };
    setCurrentPlay(play);
    startStemSources(play, startAt, offset);
    startClicks(offset);

    const st = uiStore.getState();
    const heardAt = offset - START_LEAD - latencyOf(ctx);
    api.previewSet(hash, true, heardAt, st.snapshot?.settings?.previewOsc !== false, offset).catch((e) => sayRefused('err.preview', e));
    uiStore.setState({ preview: { playing: true, t: offset, loading: false, heard: [] }, cursor: offset });
    applySoloGains(true);
    if (wantedStems(uiStore.getState()).length) syncSolo();
  } catch (e) {
    console.error('[Tamrix] preview', e);
    if (mine !== generation) return;
    silence();
    // The context may have been woken for this start: it goes back to sleep as after a stop.
    suspendWhenIdle(audioContext());
    const t = Number.isFinite(at) ? at : 0;
    uiStore.setState({ preview: { playing: false, t, loading: false } });
  }
}

/**
 * Stops the preview. With `report`, tells the engine and leaves the red bar where the sound was last
 * heard; `keepCursor` is for a stop caused by opening another song, whose red bar is its own.
 */
export function stopPreview(report = true, keepCursor = false): void {
  generation++;
  const p = currentPlay();
  const t = previewTime();
  silence();
  if (p) suspendWhenIdle(p.ctx);
  const st = uiStore.getState();
  if (!report) {
    if (st.preview.playing || st.preview.loading) uiStore.setState({ preview: { ...st.preview, playing: false, loading: false } });
    return;
  }
  api.previewSet(p?.hash ?? st.hash ?? '', false, t ?? 0, false).catch((e) => sayRefused('err.preview', e));
  if (keepCursor) {
    uiStore.setState({ preview: { playing: false, t: st.cursor, loading: false } });
    return;
  }
  const patch: Partial<UiState> = { preview: { playing: false, t: t ?? st.preview.t, loading: false } };
  if (t !== null) patch.cursor = clampToSong(st, t);
  uiStore.setState(patch);
}

/** Stops a running preview (reporting it) and puts the red bar at t, inside the song. */
export function previewSeek(t: number): void {
  if (previewPlaying()) stopPreview(true);
  uiStore.setState((s) => ({ cursor: clampToSong(s, t) }));
}

/** With an open analysed song: stops the preview, or starts it at the red bar. */
export function togglePreview(): void {
  const st = uiStore.getState();
  if (!st.hash || !st.song?.analysis) return;
  if (previewPlaying() || st.preview.loading) stopPreview(true);
  else void startPreview(st.hash, Math.max(0, st.cursor));
}

/** Merges a settings patch into the snapshot at once, so views follow, and sends it to the engine (a refusal goes back). */
export function patchSettings(patch: Settings): void {
  void sendSettings(patch, { shown: true });
}

export const setFollowPads = (on: boolean): void => patchSettings({ listenPads: on });

/** Asks the native side to split a song into stems unless that is done or under way. */
export async function requestStems(hash: string | null | undefined): Promise<void> {
  if (!hash) return;
  const state = uiStore.getState().stems[hash]?.state ?? 'none';
  if (state === 'ready' || state === 'queued' || state === 'working') return;
  const reply = await orNull(api.stemsMake(hash));
  if (reply && typeof reply === 'object') uiStore.setState((s) => ({ stems: { ...s.stems, [hash]: reply } }));
}

/** Adds or takes out a stem of what is heard; choosing by hand ends following the pads. */
export function toggleSolo(stem: string): void {
  const st = uiStore.getState();
  const wanted = wantedStems(st);
  const next = wanted.includes(stem) ? wanted.filter((s) => s !== stem) : stemNames.filter((s) => s === stem || wanted.includes(s));
  uiStore.setState({ solo: next });
  if (followsPads(st)) setFollowPads(false);
  if (next.length) void requestStems(st.hash);
}

/** Back to the whole song. */
export function clearSolo(): void {
  const st = uiStore.getState();
  uiStore.setState({ solo: [] });
  if (followsPads(st)) setFollowPads(false);
}

let installed = false;

/** Plugs the preview into the timeline and the song head, and follows the store (once per page). */
export function installPreview(): void {
  if (installed) return;
  installed = true;
  installTimelineHooks({
    previewTime,
    previewSeek,
    stopPreview: (report) => stopPreview(report ?? true),
    startPreview: (t) => {
      const hash = uiStore.getState().hash;
      if (hash) void startPreview(hash, t);
    },
    togglePreview,
  });
  let wantedKey = wantedStems(uiStore.getState()).join(',');
  uiStore.subscribe((s, prev) => {
    if (s.hash !== prev.hash) {
      if (previewPlaying() || s.preview.loading) stopPreview(true, true);
      dropStemsExcept(s.hash);
    }
    const key = wantedStems(s).join(',');
    if (s.solo !== prev.solo || s.stems !== prev.stems || key !== wantedKey) {
      wantedKey = key;
      syncSolo();
    }
  });
}
