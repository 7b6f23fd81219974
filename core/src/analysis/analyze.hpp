#pragma once
// The one entry point of the song analysis: mono samples in, one complete `Analysis` out.
// The stages run in a fixed order over shared whole-song arrays, each spreading its independent
// parts over the options' task runner, and the progress marks are reported from the calling
// thread as each stage ends.
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "analysis/structure/claps.hpp"     // DebugLineFn
#include "analysis/structure/sections.hpp"  // whole_song_section
#include "decode/decode.hpp"
#include "dsp/tasks.hpp"
#include "records/analysis.hpp"

namespace tamrix::analysis {

// The tempo range (BPM) songs are analysed in.
inline constexpr double kBpmMin = 55.0;
inline constexpr double kBpmMax = 215.0;

// A monotonic clock: the time since some fixed instant.
using MonotonicClock = std::function<std::chrono::nanoseconds()>;

struct AnalyzeOptions {
  std::optional<double> hint;  // tempo set by the user (BPM); none: detect it
  double bpm_min = kBpmMin;    // tempo search range (BPM)
  double bpm_max = kBpmMax;
  std::uint8_t beats_per_bar = 4;  // clamped to 2..12 by the analysis
  // Read at the start and at the end for the record's tookMs; empty: tookMs is 0.
  MonotonicClock clock;
  // Receives the snare stage's debug lines; empty: none are made.
  DebugLineFn debug_line;
  // Runs the independent parts of the stages side by side; without a runner everything runs on
  // the calling thread. The result is the same either way.
  dsp::Tasks tasks;
};

// Fractions reported as the stages end, in order. Short input reports only the first.
inline constexpr std::array<float, 10> kProgressMarks{0.02f, 0.22f, 0.30f, 0.40f, 0.50f,
                                                      0.70f, 0.80f, 0.88f, 0.93f, 1.0f};

// Input shorter than this (seconds) gets the short-input record.
inline constexpr double kMinAnalysisSeconds = 2.0;
// Tempo of a record without tempo segments.
inline constexpr double kDefaultBpm = 120.0;

using ProgressFn = std::function<void(float)>;

// Analyses the whole song. Never fails: every input, however short or odd, gives a complete
// record. `progress` (may be empty) is called synchronously with the marks above.
Analysis analyze(const decode::MonoAudio& audio, const AnalyzeOptions& options, const ProgressFn& progress);

// 0 and 1 become 2, 13 and more become 12.
std::uint8_t clamp_beats_per_bar(std::uint8_t beats_per_bar);

// The song's main tempo: the bpm of the longest segment, a later one winning a tie; 120 without segments.
double main_bpm(std::span<const TempoSeg> tempo);

}  // namespace tamrix::analysis
