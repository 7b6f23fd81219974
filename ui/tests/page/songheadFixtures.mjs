// An open analysed song for the song head's page tests: the timeline's generated song with tempo segments,
// a given analysed tempo and a document that may be bound to a pads file.
import { timelineFixtures } from './timelineFixtures.mjs';

export function songHeadFixtures({ bpm = 120, tempo, duration = 40, pads = 2, total = 20, lang = 'en', file = '', analysis = true, status } = {}) {
  const f = timelineFixtures({ pads, total, duration, lang });
  const an = f.data.analysis;
  an.bpm = bpm;
  an.tempo = tempo ?? [{ start: 0, end: duration, bpm, grid: true, residualMs: 2.4 }];
  f.data.doc.file = file;
  if (!analysis) {
    f.data.analysis = null;
    f.data.presses = [[], []];
    f.data.status = status ?? { state: 'analyzing', progress: 0.42, error: '' };
  }
  f.fixtures.get_song = f.data;
  f.fixtures.save_song = { ok: true, doc: f.data.doc };
  f.fixtures.reanalyze = { ok: true };
  return f;
}
