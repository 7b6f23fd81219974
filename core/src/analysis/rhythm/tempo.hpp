#pragma once
// The song's tempo spans and the grid times of a phase and period.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dsp/tasks.hpp"

namespace tamrix::analysis {

// One local tempo window of the tempo stage.
struct TempoWindow {
  std::uint64_t centre = 0;  // frame
  double bpm = 0.0;
  double weight = 0.0;
};

// Consecutive windows of agreeing tempo.
struct TempoRun {
  std::uint64_t first = 0;  // window index
  std::uint64_t end = 0;    // window index, exclusive
  std::vector<double> tempos;
};

// A stretch of constant tempo in frames; the spans of a song tile [0, n).
struct TempoSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // exclusive
  double bpm = 0.0;
};

// The times phase + period × k that lie in [lo, hi], ascending.
std::vector<double> tempo_grid(double phase, double period, double lo, double hi);

// Groups windows into runs of agreeing smoothed tempo; windows without weight join the current run
// without a vote, and a first window without weight votes for the global tempo g.
std::vector<TempoRun> tempo_runs(std::span<const double> smoothed, std::span<const TempoWindow> windows,
                                 double g);

// Merges runs of at most 7 windows into a neighbour until one run is left or none is that short.
void merge_short_runs(std::vector<TempoRun>& runs);

// Spans from runs: neighbours within 2 % merge; the first starts at 0 and the last ends at n.
std::vector<TempoSpan> runs_to_spans(std::span<const TempoRun> runs, std::span<const TempoWindow> windows,
                                     std::uint64_t n);

// The tempo stage: the global tempo, then local windows, folded, smoothed, grouped into runs and
// turned into spans; long spans get a fine tempo search of their own. With a hint (a positive
// finite BPM; any other value counts as none) the song is one span at the best tempo near it.
// The windows and the fine searches run side by side on the workers of `tasks` when given; the
// spans are the same.
std::vector<TempoSpan> tempo_spans(std::span<const float> tempo_onset, double fps, std::optional<double> hint,
                                   double bpm_min, double bpm_max, const dsp::Tasks& tasks = {});

}  // namespace tamrix::analysis
