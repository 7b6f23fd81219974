// A made-up analysed song for the timeline's page tests and bench: steady beats, sections, events, hits
// of every lane, a waveform by band, and pads with presses.
import { hashOf, snapSong, snapshot, songData, appInfo, stemsNone } from './fixtures.mjs';

const COLORS = ['#ff5c5c', '#3dffa0', '#ffd32a', '#2ad4ff', '#9b59ff', '#ff7ad9', '#ff7a1a', '#3a6df0'];

/** An analysis of `duration` seconds at `bpm`, with deterministic hits and waveform. */
export function makeAnalysis({ duration = 180, bpm = 120, beatsPerBar = 4, beats = true } = {}) {
  const beat = 60 / bpm;
  const list = [];
  if (beats)
    for (let i = 0, t = 0.1; t < duration; i++, t = 0.1 + i * beat)
      list.push({ t, bar: Math.floor(i / beatsPerBar), n: (i % beatsPerBar) + 1, s: 1 });
  const kinds = ['intro', 'verse', 'build', 'drop', 'break', 'drop', 'outro'];
  const sections = kinds.map((kind, i) => ({
    start: (duration * i) / kinds.length,
    end: (duration * (i + 1)) / kinds.length,
    level: 1 + (i % 5),
    kind,
  }));
  const events = [
    { kind: 'build', start: sections[2].start, end: sections[2].end },
    { kind: 'cut', start: sections[3].start - 0.6, end: sections[3].start },
    { kind: 'fill', start: sections[5].start - 1, end: sections[5].start },
  ];
  const hits = [];
  list.forEach((b, i) => {
    hits.push({ t: b.t, kind: 'onset', s: 0.8, a: 0.4 + (i % 3) * 0.2, p: 0.5 + (i % 2) * 0.4 });
    if (b.n === 1 || b.n === 3) hits.push({ t: b.t, kind: 'kick', s: 0.9, a: 0, p: 0.9 });
    if (b.n === 2 || b.n === 4) hits.push({ t: b.t, kind: 'snare', s: 0.7, a: 0, p: 0.7 });
    hits.push({ t: b.t + beat / 2, kind: 'hat', s: 0.5, a: 0, p: 0.5 });
  });
  hits.sort((a, b) => a.t - b.t);
  const dt = 0.01;
  const n = Math.ceil(duration / dt);
  const peak = new Array(n);
  const low = new Array(n);
  const mid = new Array(n);
  const high = new Array(n);
  for (let i = 0; i < n; i++) {
    const t = i * dt;
    const ph = ((t - 0.1) / beat) % 1;
    const env = Math.exp(-6 * (ph < 0 ? ph + 1 : ph));
    peak[i] = Math.round(60 + 180 * env * (0.6 + 0.4 * Math.sin(t / 7) ** 2));
    low[i] = Math.round(200 * env);
    mid[i] = Math.round(90 + 60 * Math.sin(t * 1.3) ** 2);
    high[i] = Math.round(40 + 120 * (1 - env));
  }
  return { duration, bpm, beatsPerBar, tempo: [], beats: list, hits, sections, events, wave: { dt, peak, low, mid, high }, vocals: false };
}

/** `pads` pads, each pressing every k-th sixteenth so that the song holds about `total` presses. */
export function makePads(analysis, { pads = 8, total = 2000 } = {}) {
  const per = Math.max(1, Math.round(total / pads));
  const step = analysis.duration / per;
  const docPads = [];
  const presses = [];
  for (let p = 0; p < pads; p++) {
    docPads.push({
      id: 'p' + (p + 1),
      name: 'Pad ' + (p + 1),
      color: COLORS[p % COLORS.length],
      enabled: true,
      rule: { source: 'kick', added: [], removed: [] },
      targets: [],
    });
    const list = [];
    for (let i = 0; i < per; i++)
      list.push({ t: Math.round((0.1 + i * step + (p * step) / pads) * 1e4) / 1e4, s: ((i * 7 + p) % 10) / 10, manual: i % 17 === 0, ti: i });
    presses.push(list);
  }
  return { pads: docPads, presses };
}

/** Fixtures of a page with one analysed song open. */
export function timelineFixtures({
  duration = 180,
  pads = 8,
  total = 2000,
  lang = 'en',
  showLanes = ['kick', 'snare', 'clap', 'hat'],
  placed = [],
} = {}) {
  const hash = hashOf(0x7e);
  const analysis = makeAnalysis({ duration });
  const made = makePads(analysis, { pads, total });
  const data = songData(hash, { name: 'Generated', analysis, presses: made.presses });
  data.doc.pads = made.pads;
  data.doc.duration = duration;
  const snap = snapshot({ lang, lastSong: hash, songs: [{ ...snapSong(hash, { name: 'Generated', placed }), duration }] });
  snap.settings.showLanes = showLanes;
  return {
    hash,
    analysis,
    data,
    fixtures: {
      get_state: snap,
      app_info: appInfo,
      stems_status: stemsNone,
      set_settings: {},
      get_song: data,
      get_presses: data.presses,
      save_song: { ok: true, doc: data.doc },
    },
  };
}
