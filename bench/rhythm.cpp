// Times the rhythm stages on a generated 4-minute 44.1 kHz song (drums, hats, a legato bass line,
// a quiet noise bed, and a tempo step from 124 to 128 BPM half-way): after the front end, the
// tempo stage, the hit stage (attack envelopes and the five detectors) and the beat stage, each
// the best of a few runs, and their total.
//
// Target on one core: the rhythm stages together under 0.5 s for the 4 minutes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "analysis/signal/onset_features.hpp"
#include "analysis/signal/percussive.hpp"
#include "analysis/signal/spectrogram.hpp"
#include "analysis/signal/tempo_onset.hpp"
#include "analysis/analyze.hpp"
#include "analysis/rhythm/beats.hpp"
#include "analysis/rhythm/hits.hpp"
#include "analysis/rhythm/tempo.hpp"
#include "signals-extra/signals_extra.hpp"
#include "signals/signals.hpp"

namespace {

using namespace tamrix;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kRate = 44100;
constexpr double kSongSeconds = 240.0;
constexpr int kRuns = 5;

// Best wall time of kRuns calls, in seconds.
double best_of(const std::function<void()>& work) {
  double best = 1e9;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

signals::Samples make_song() {
  auto x = signals::silence(kSongSeconds, kRate);
  const auto beats = signals::beat_times({{124.0, 248}, {128.0, 256}}, 0.25);
  signals::add_drums(x, kRate, beats);
  // A bass line on the eighth notes, gliding from note to note.
  constexpr double kLine[] = {55.0, 55.0, 82.41, 73.42, 65.41, 65.41, 98.0, 87.31};
  std::vector<double> starts, freqs;
  for (std::size_t k = 0; k + 1 < beats.size(); ++k) {
    for (int half = 0; half < 2; ++half) {
      starts.push_back(beats[k] + half * 0.5 * (beats[k + 1] - beats[k]));
      freqs.push_back(kLine[starts.size() % 8]);
    }
  }
  signals::add_bass_line(x, kRate, starts, freqs, 0.4, 0.25f, 0.02);
  signals::add_noise_burst(x, kRate, 0.0, kSongSeconds, 0.02f, 7);
  return x;
}

}  // namespace

int main() {
  const auto gen_start = Clock::now();
  const signals::Samples x = make_song();
  std::printf("song: %.0f s at %u Hz, %zu samples (generated in %.2f s)\n", kSongSeconds, kRate, x.size(),
              std::chrono::duration<double>(Clock::now() - gen_start).count());

  const auto front_start = Clock::now();
  const std::uint64_t hop = analysis::frame_hop(kRate);
  const double fps = analysis::frame_rate(kRate, hop);
  const dsp::BandSpectrogram spec = analysis::song_spectrogram(x, kRate);
  const std::vector<float> perc = analysis::percussive(spec);
  const analysis::OnsetFeatures features = analysis::onset_features(spec, perc, x, hop);
  const std::vector<float> onset = analysis::tempo_onset(features);
  std::printf("front end: %.3f s (%llu frames)\n",
              std::chrono::duration<double>(Clock::now() - front_start).count(),
              static_cast<unsigned long long>(spec.frames));

  const double duration = static_cast<double>(x.size()) / kRate;
  std::vector<analysis::TempoSpan> spans;
  analysis::Refiner refiner;
  analysis::HitLists hits;
  analysis::BeatTrack beats;

  const double t_tempo = best_of(
      [&] { spans = analysis::tempo_spans(onset, fps, std::nullopt, analysis::kBpmMin, analysis::kBpmMax); });
  const double t_refiner = best_of([&] { refiner = analysis::Refiner::make(x, kRate); });
  const double t_hits = best_of([&] { hits = analysis::find_hits(x, kRate, spec, features, fps); });
  const double t_beats = best_of([&] {
    beats = analysis::beat_stage(onset, spans, fps, duration, hits.kick, hits.onset, features.loud_db);
  });

  std::printf("tempo stage:   %.3f s  (%zu spans:", t_tempo, spans.size());
  for (const auto& s : spans) std::printf(" %.2f", s.bpm);
  std::printf(")\n");
  std::printf(
      "hit stage:     %.3f s  (of which attack envelopes %.3f s; kick %zu, snare %zu, hat %zu, onset %zu, "
      "bass %zu)\n",
      t_hits, t_refiner, hits.kick.size(), hits.snare.size(), hits.hat.size(), hits.onset.size(),
      hits.bass.size());
  std::printf("beat stage:    %.3f s  (%zu beats, %zu segments:", t_beats, beats.beats.size(),
              beats.tempo.size());
  for (const auto& s : beats.tempo) std::printf(" %.3f BPM%s", s.bpm, s.grid ? " grid" : "");
  std::printf(")\n");
  const double total = t_tempo + t_hits + t_beats;
  std::printf("rhythm total:  %.3f s  (target 0.5 s) %s\n", total, total < 0.5 ? "ok" : "OVER");
  return 0;
}
