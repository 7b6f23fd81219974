#include "analysis/analyze.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "analysis/signal/onset_features.hpp"
#include "analysis/signal/percussive.hpp"
#include "analysis/signal/spectrogram.hpp"
#include "analysis/signal/tempo_onset.hpp"
#include "analysis/signal/wave.hpp"
#include "analysis/rhythm/beats.hpp"
#include "analysis/rhythm/hits.hpp"
#include "analysis/rhythm/tempo.hpp"
#include "analysis/structure/claps.hpp"
#include "analysis/structure/downbeats.hpp"
#include "analysis/structure/events.hpp"
#include "analysis/structure/hit_list.hpp"
#include "analysis/structure/sections.hpp"

namespace tamrix::analysis {
namespace {

constexpr std::uint8_t kMinBeatsPerBar = 2;
constexpr std::uint8_t kMaxBeatsPerBar = 12;
constexpr std::size_t kMinBarStartsForSections = 4;
constexpr std::uint8_t kWholeSongLevel = 3;

// Reports one mark; an empty function object reports nothing.
void report(const ProgressFn& progress, float fraction) {
  if (progress) progress(fraction);
}

// A user's tempo only steers the search when it is a usable tempo; anything else means detect.
std::optional<double> usable_hint(const std::optional<double>& hint) {
  if (hint && std::isfinite(*hint) && *hint > 0.0) return hint;
  return std::nullopt;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

std::uint8_t clamp_beats_per_bar(std::uint8_t beats_per_bar) {
  return std::clamp(beats_per_bar, kMinBeatsPerBar, kMaxBeatsPerBar);
}

double main_bpm(std::span<const TempoSeg> tempo) {
  if (tempo.empty()) return kDefaultBpm;
  const TempoSeg* best = &tempo.front();
  for (const TempoSeg& seg : tempo) {
    if (seg.end - seg.start >= best->end - best->start) best = &seg;
  }
  return best->bpm;
}

Section whole_song_section(double duration) {
  Section s;
  s.start = 0.0;
  s.end = duration;
  s.level = kWholeSongLevel;
  s.db = 0.0f;
  s.kind = SectionKind::verse;
  return s;
}

Analysis analyze(const decode::MonoAudio& audio, const AnalyzeOptions& options, const ProgressFn& progress) {
  // 1-2. The start instant, the rate used by every stage and the song's length.
  const auto started = std::chrono::steady_clock::now();
  const std::span<const float> samples(audio.samples);
  const std::uint32_t sr = std::max<std::uint32_t>(audio.rate, 1);
  const double duration =
      audio.rate == 0 ? 0.0 : static_cast<double>(samples.size()) / static_cast<double>(audio.rate);
  const std::uint8_t bpb = clamp_beats_per_bar(options.beats_per_bar);

  Analysis out;
  out.version = analysis_version;
  out.duration = duration;
  out.sr = sr;
  out.beatsPerBar = bpb;
  out.vocals = false;

  // 3.
  report(progress, kProgressMarks[0]);

  // 4. Too short for the stages: a complete record with empty lists and the peak row only.
  if (duration < kMinAnalysisSeconds || samples.empty()) {
    out.bpm = kDefaultBpm;
    out.wave = wave_overview(samples, sr, nullptr);
    out.tookMs = 0;
    return out;
  }

  // 5. Band spectrogram: computed once, read by the features, the hit stage and the overview.
  const dsp::BandSpectrogram spec = song_spectrogram(samples, sr);
  const std::uint64_t hop = frame_hop(sr);
  const double fps = frame_rate(sr, hop);
  report(progress, kProgressMarks[1]);

  // 6. Percussive part.
  std::vector<float> perc = percussive(spec);
  report(progress, kProgressMarks[2]);

  // 7. Onset features.
  const OnsetFeatures features = onset_features(spec, perc, samples, hop);
  report(progress, kProgressMarks[3]);

  // 8. Tempo.
  const std::vector<float> onset_curve = tempo_onset(features);
  const std::vector<TempoSpan> spans =
      tempo_spans(onset_curve, fps, usable_hint(options.hint), options.bpm_min, options.bpm_max);
  report(progress, kProgressMarks[4]);

  // 9. Hits of every kind, then the snare scores (and the debug lines) from the same material.
  HitLists hits = find_hits(samples, sr, spec, features, fps);
  const std::vector<SnareScore> snare_scores =
      snare_score(samples, sr, spec, perc, fps, hits.kick, hits.snare, analysis_debug_enabled());
  perc.clear();
  perc.shrink_to_fit();
  report(progress, kProgressMarks[5]);

  // 10. Beats and tempo segments.
  BeatTrack track = beat_stage(onset_curve, spans, fps, duration, hits.kick, hits.onset, features.loud_db);
  report(progress, kProgressMarks[6]);

  // 11. Downbeats and bars.
  std::vector<Beat> beats =
      downbeats(track.beats, track.tempo, bpb, hits.kick, hits.snare, features, fps, samples, sr);
  report(progress, kProgressMarks[7]);

  // 12. Sections on bar boundaries.
  std::vector<Section> sections;
  if (downbeat_times(beats).size() < kMinBarStartsForSections) {
    sections.push_back(whole_song_section(duration));
  } else {
    sections = find_sections(beats, features, fps, duration);
  }
  report(progress, kProgressMarks[8]);

  // 13. Claps split from the snares, then the joined hit list.
  std::vector<double> beat_times;
  beat_times.reserve(beats.size());
  for (const Beat& b : beats) beat_times.push_back(b.t);
  const ClapSplit split = split_claps(hits.snare, snare_scores, beats, sections);
  const KindLists lists{hits.kick, split.snares, split.claps, hits.hat, hits.onset, hits.bass};
  std::vector<Hit> final_hits =
      assemble_hits(lists, beat_times, bpb, fps, spec, features.loud_db, features.high_log);

  // 14. Events, refining the sections on the way.
  std::vector<Event> events = musical_events(beats, final_hits, sections, features, fps, duration, bpb);

  // 15-16. Main tempo and the overview.
  out.bpm = main_bpm(track.tempo);
  out.wave = wave_overview(samples, sr, &spec);
  report(progress, kProgressMarks[9]);

  // 17-18. The time includes the time spent in the progress calls.
  out.tempo = std::move(track.tempo);
  out.beats = std::move(beats);
  out.hits = std::move(final_hits);
  out.sections = std::move(sections);
  out.events = std::move(events);
  out.tookMs = elapsed_ms(started);
  return out;
}

}  // namespace tamrix::analysis
