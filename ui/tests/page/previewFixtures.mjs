// A small analysed song for the preview's page tests: four pads (kick, snare, a disabled hat and a
// manual pad) with hand-made presses, and sample bytes at a low rate so the fixtures stay small.
import { appInfo, hashOf, snapSong, snapshot, songData } from './fixtures.mjs';

export const previewHash = hashOf(0x51);

/** Sample bytes as the native side sends them: u32 LE rate, u32 LE frame count, s16 LE samples. */
export function sampleBytes(seconds, rate = 3000) {
  const n = Math.round(seconds * rate);
  const bytes = new Uint8Array(8 + 2 * n);
  const view = new DataView(bytes.buffer);
  view.setUint32(0, rate, true);
  view.setUint32(4, n, true);
  for (let i = 0; i < n; i++) view.setInt16(8 + 2 * i, Math.round(3000 * Math.sin((2 * Math.PI * 220 * i) / rate)), true);
  return Array.from(bytes);
}

const press = (t, s = 1, manual = false) => ({ t, s, manual, ti: 0 });

/** Presses every 0.25 s from 0.1 on the kick pad (strength cycling, every 7th a hand press), others sparser. */
export function previewPresses(duration) {
  const kick = [];
  const snare = [];
  const hat = [];
  const hand = [];
  for (let i = 0, t = 0.1; t < duration; i++, t = 0.1 + i * 0.25) {
    const r = Math.round(t * 1e4) / 1e4;
    kick.push(press(r, [1, 0.5, 0.2, 0.8][i % 4], i % 7 === 3));
    if (i % 2 === 1) snare.push(press(r, 0.6));
    hat.push(press(Math.round((r + 0.125) * 1e4) / 1e4, 0.4));
    if (i % 5 === 2) hand.push(press(Math.round((r + 0.06) * 1e4) / 1e4, 1, true));
  }
  return [kick, snare, hat, hand];
}

export function previewFixtures({ duration = 20, audioSeconds = duration, stems = { state: 'none', progress: 0, error: '' }, settings = {} } = {}) {
  const hash = previewHash;
  const beats = [];
  for (let i = 0, t = 0.1; t < duration; i++, t = 0.1 + i * 0.5) beats.push({ t, bar: Math.floor(i / 4), n: (i % 4) + 1, s: 1 });
  const analysis = { duration, bpm: 120, beatsPerBar: 4, tempo: [], beats, hits: [], sections: [], events: [], vocals: false };
  const presses = previewPresses(duration);
  const data = songData(hash, { name: 'Preview song', analysis, presses });
  data.doc.duration = duration;
  data.doc.pads = [
    { id: 'p1', name: 'Kick', color: '#ff5c5c', enabled: true, rule: { source: 'kick' }, targets: [] },
    { id: 'p2', name: 'Snare', color: '#3dffa0', enabled: true, rule: { source: 'snare' }, targets: [] },
    { id: 'p3', name: 'Hat', color: '#ffd32a', enabled: false, rule: { source: 'hat' }, targets: [] },
    { id: 'p4', name: 'Hand', color: '#2ad4ff', enabled: true, rule: { source: 'manual' }, targets: [] },
  ];
  const snap = snapshot({
    lang: 'en',
    lastSong: hash,
    songs: [{ ...snapSong(hash, { name: 'Preview song', pads: presses.map((p) => p.length) }), duration }],
  });
  Object.assign(snap.settings, settings);
  const audio = sampleBytes(audioSeconds);
  return {
    hash,
    data,
    presses,
    fixtures: {
      get_state: snap,
      app_info: appInfo,
      stems_status: stems,
      stems_make: { state: 'queued', progress: 0, error: '' },
      set_settings: null,
      get_song: data,
      get_presses: presses,
      save_song: { ok: true, doc: data.doc },
      preview_audio: audio,
      preview_set: null,
      stem_audio: sampleBytes(audioSeconds),
    },
  };
}
