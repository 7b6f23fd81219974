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

// Reports one mark; an empty function object reports nothing.
void report(const ProgressFn& progress, float fraction) {
  if (progress) progress(fraction);
}

// A user's tempo only steers the search when it is a usable tempo; anything else means detect.
std::optional<double> usable_hint(const std::optional<double>& hint) {
  if (hint && std::isfinite(*hint) && *hint > 0.0) return hint;
  return std::nullopt;
}

std::uint64_t elapsed_ms(const MonotonicClock& clock, std::chrono::nanoseconds start) {
  if (!clock) return 0;
  const auto d = clock() - start;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The whole-song arrays the stages share: the band spectrogram, its percussive part (released once
// the snare scores have read it) and the onset features.
struct SongFrames {
  dsp::BandSpectrogram spec;
  std::uint64_t hop = 0;
  double fps = 0.0;
  std::vector<float> perc;
  OnsetFeatures features;
};

// Spectrogram, percussive part and onset features, reporting marks 1 to 3.
void song_frames(std::span<const float> samples, std::uint32_t sr, const dsp::Tasks& tasks,
                 const ProgressFn& progress, SongFrames& f) {
  f.spec = song_spectrogram(samples, sr, tasks);
  f.hop = frame_hop(sr);
  f.fps = frame_rate(sr, f.hop);
  report(progress, kProgressMarks[1]);
  f.perc = percussive(f.spec, tasks);
  report(progress, kProgressMarks[2]);
  f.features = onset_features(f.spec, f.perc, samples, f.hop, tasks);
  report(progress, kProgressMarks[3]);
}

// The attack refiner needs nothing but the samples, so it is made beside the spectrogram, the
// percussive part and the onset features, each side with its share of the workers. The refiner
// is the longer side: its filter chains run in order over the whole song, and it keeps at most
// kRefinerWidth tasks busy (the three filter chains or the three envelopes, and two helpers). Serially the
// frames come first, so the marks keep their stages.
constexpr std::size_t kRefinerWidth = 5;

void frames_and_refiner(std::span<const float> samples, std::uint32_t sr, const dsp::Tasks& tasks,
                        const ProgressFn& progress, SongFrames& frames, Refiner& refiner) {
  const std::size_t pieces = tasks.pieces();
  const std::size_t refiner_width = pieces > 2 ? std::min(pieces - 1, kRefinerWidth) : 1;
  const dsp::Tasks frames_tasks{tasks.runner, std::max<std::size_t>(pieces - refiner_width, 1)};
  const dsp::Tasks refiner_tasks{tasks.runner, refiner_width};
  dsp::run_tasks(tasks, 2, [&](std::size_t i) {
    if (i == 0) {
      song_frames(samples, sr, frames_tasks, progress, frames);
    } else {
      refiner = Refiner::make(samples, sr, refiner_tasks);
    }
  });
}

// Processors the chroma leaves to the tempo, hit and beat stages running beside it.
constexpr std::size_t kChromaSpare = 2;

// What the rhythm stages find: hits by kind with the snare scores, beats and tempo segments.
struct Rhythm {
  HitLists hits;
  std::vector<SnareScore> snare_scores;
  BeatTrack track;
  std::vector<Beat> beats;
};

// Tempo, hits, beats and downbeats, reporting marks 4 to 7.
Rhythm rhythm_stages(SongFrames& f, const Refiner& refiner, std::span<const float> samples, std::uint32_t sr,
                     double duration, std::uint8_t bpb, const AnalyzeOptions& options,
                     const ProgressFn& progress) {
  Rhythm r;
  // The downbeats' chroma needs nothing but the samples, so it is made beside the tempo, hit and
  // beat stages, which are mostly in order on one thread; serially it comes after them.
  const std::size_t pieces = options.tasks.pieces();
  const dsp::Tasks chroma_tasks{options.tasks.runner, pieces > 2 ? pieces - kChromaSpare : 1};
  Chroma chr;
  dsp::run_tasks(options.tasks, 2, [&](std::size_t i) {
    if (i == 1) {
      chr = chroma(samples, sr, chroma_tasks);
      return;
    }
    const std::vector<float> onset_curve = tempo_onset(f.features);
    const std::vector<TempoSpan> spans = tempo_spans(onset_curve, f.fps, usable_hint(options.hint),
                                                     options.bpm_min, options.bpm_max, options.tasks);
    report(progress, kProgressMarks[4]);

    // The snare scores (and the debug lines) come from the same material as the hits.
    r.hits = find_hits(refiner, f.spec, f.features, f.fps, options.tasks);
    r.snare_scores = snare_score(samples, sr, f.spec, f.perc, f.fps, r.hits.kick, r.hits.snare,
                                 options.debug_line, options.tasks);
    f.perc.clear();
    f.perc.shrink_to_fit();
    report(progress, kProgressMarks[5]);

    r.track = beat_stage(onset_curve, spans, f.fps, duration, r.hits.kick, r.hits.onset, f.features.loud_db);
    report(progress, kProgressMarks[6]);
  });

  r.beats = downbeats(r.track.beats, r.track.tempo, bpb, r.hits.kick, r.hits.snare, f.features, f.fps,
                      samples, sr, options.tasks, &chr);
  report(progress, kProgressMarks[7]);
  return r;
}

// Sections on bar boundaries (mark 8), claps split from the snares into the joined hit list, and
// the events, which refine the sections on the way.
void structure_stages(const SongFrames& f, const Rhythm& r, double duration, std::uint8_t bpb,
                      const ProgressFn& progress, Analysis& out) {
  out.sections = find_sections(r.beats, f.features, f.fps, duration);
  report(progress, kProgressMarks[8]);

  std::vector<double> beat_times;
  beat_times.reserve(r.beats.size());
  for (const Beat& b : r.beats) beat_times.push_back(b.t);
  const ClapSplit split = split_claps(r.hits.snare, r.snare_scores, r.beats, out.sections);
  const KindLists lists{r.hits.kick, split.snares, split.claps, r.hits.hat, r.hits.onset, r.hits.bass};
  out.hits = assemble_hits(lists, beat_times, bpb, f.fps, f.spec, f.features.loud_db, f.features.high_log);
  out.events = musical_events(r.beats, out.hits, out.sections, f.features, f.fps, duration, bpb);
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

Analysis analyze(const decode::MonoAudio& audio, const AnalyzeOptions& options, const ProgressFn& progress) {
  // The start instant, the rate used by every stage and the song's length.
  const std::chrono::nanoseconds started = options.clock ? options.clock() : std::chrono::nanoseconds{0};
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

  // The first mark, before any stage.
  report(progress, kProgressMarks[0]);

  // Too short for the stages: a complete record with empty lists and the peak row only.
  if (duration < kMinAnalysisSeconds || samples.empty()) {
    out.bpm = kDefaultBpm;
    out.wave = wave_overview(samples, sr, nullptr);
    out.tookMs = 0;
    return out;
  }

  // The stages, each over the whole song; the refiner goes once the hits are found.
  SongFrames frames;
  Refiner refiner;
  frames_and_refiner(samples, sr, options.tasks, progress, frames, refiner);
  // The overview needs nothing but the samples and the spectrogram, so it is made beside the
  // rhythm and structure stages, which run in order; serially it comes after them.
  Rhythm rhythm;
  dsp::run_tasks(options.tasks, 2, [&](std::size_t i) {
    if (i == 0) {
      rhythm = rhythm_stages(frames, refiner, samples, sr, duration, bpb, options, progress);
      refiner = Refiner{};
      structure_stages(frames, rhythm, duration, bpb, progress, out);
    } else {
      out.wave = wave_overview(samples, sr, &frames.spec);
    }
  });

  // Main tempo, then the last mark.
  out.bpm = main_bpm(rhythm.track.tempo);
  report(progress, kProgressMarks[9]);

  // The beats and tempo move into the record; the time includes the time spent in the progress calls.
  out.tempo = std::move(rhythm.track.tempo);
  out.beats = std::move(rhythm.beats);
  out.tookMs = elapsed_ms(options.clock, started);
  return out;
}

}  // namespace tamrix::analysis
