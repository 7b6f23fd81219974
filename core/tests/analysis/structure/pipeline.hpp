#pragma once
// Runs the analysis stages up to and including the structure stages on generated music, the way
// the analysis runs them, so the tests can compare the results with what the music was made of.
#include "analysis/signal/onset_features.hpp"
#include "analysis/signal/percussive.hpp"
#include "analysis/signal/spectrogram.hpp"
#include "analysis/signal/tempo_onset.hpp"
#include "analysis/rhythm/beats.hpp"
#include "analysis/rhythm/hits.hpp"
#include "analysis/rhythm/tempo.hpp"
#include "signals-structure/songs.hpp"
#include "analysis/structure/claps.hpp"
#include "analysis/structure/downbeats.hpp"
#include "analysis/structure/events.hpp"
#include "analysis/structure/hit_list.hpp"
#include "analysis/structure/sections.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace tamrix::structure_test {

struct Front {
  dsp::BandSpectrogram spec;
  std::vector<float> perc;
  analysis::OnsetFeatures features;
  std::vector<float> onset;
  double fps = 0.0;
  double duration = 0.0;
};

inline Front front_end(const signals::Samples& x, std::uint32_t rate) {
  Front f;
  const std::uint64_t hop = analysis::frame_hop(rate);
  f.fps = analysis::frame_rate(rate, hop);
  f.spec = analysis::song_spectrogram(x, rate);
  f.perc = analysis::percussive(f.spec);
  f.features = analysis::onset_features(f.spec, f.perc, x, hop);
  f.onset = analysis::tempo_onset(f.features);
  f.duration = static_cast<double>(x.size()) / rate;
  return f;
}

struct SongRun {
  Front front;
  analysis::HitLists lists;
  std::vector<analysis::SnareScore> scores;
  analysis::BeatTrack track;
  std::vector<Beat> beats;
  std::vector<Section> stage_sections;  // as the section stage made them
  analysis::ClapSplit split;
  std::vector<Hit> hits;
  std::vector<Section> sections;  // after the event stage
  std::vector<Event> events;
};

// The stages from the spectrogram to the events. With true_beats the beat stage is replaced by
// the beats the song was made of (one tempo segment), to look at the later stages alone.
inline SongRun run_song(const signals::Song& song, bool true_beats = false, std::uint8_t bpb = 4) {
  SongRun r;
  r.front = front_end(song.samples, song.rate);
  const Front& f = r.front;
  r.lists = analysis::find_hits(song.samples, song.rate, f.spec, f.features, f.fps);
  r.scores =
      analysis::snare_score(song.samples, song.rate, f.spec, f.perc, f.fps, r.lists.kick, r.lists.snare, {});
  if (true_beats) {
    r.track.beats = song.beats;
    r.track.tempo = {TempoSeg{0.0, f.duration, song.bpm, true, 0.0}};
  } else {
    const auto spans = analysis::tempo_spans(f.onset, f.fps, std::nullopt, 55.0, 215.0);
    r.track = analysis::beat_stage(f.onset, spans, f.fps, f.duration, r.lists.kick, r.lists.onset,
                                   f.features.loud_db);
  }
  r.beats = analysis::downbeats(r.track.beats, r.track.tempo, bpb, r.lists.kick, r.lists.snare, f.features,
                                f.fps, song.samples, song.rate);
  r.stage_sections = analysis::find_sections(r.beats, f.features, f.fps, f.duration);
  r.split = analysis::split_claps(r.lists.snare, r.scores, r.beats, r.stage_sections);
  r.hits = analysis::assemble_hits(
      {r.lists.kick, r.split.snares, r.split.claps, r.lists.hat, r.lists.onset, r.lists.bass}, r.track.beats,
      bpb, f.fps, f.spec, f.features.loud_db, f.features.high_log);
  r.sections = r.stage_sections;
  r.events = analysis::musical_events(r.beats, r.hits, r.sections, f.features, f.fps, f.duration, bpb);
  return r;
}

// Distance from t to the nearest of the times.
inline double nearest(const std::vector<double>& times, double t) {
  double best = 1e9;
  for (double v : times) best = std::min(best, std::abs(v - t));
  return best;
}

}  // namespace tamrix::structure_test
