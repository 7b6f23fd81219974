#include "analysis/rhythm/tempo.hpp"

#include "dsp/dsp.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tamrix::analysis {

std::vector<double> tempo_grid(double phase, double period, double lo, double hi) {
  const double a = std::ceil((lo - phase) / period);
  const double z = std::floor((hi - phase) / period);
  // A grid whose ends cannot be counted, or one absurdly dense, is empty rather than unbounded.
  constexpr double kMaxLines = 1e7;
  if (!std::isfinite(a) || !std::isfinite(z) || z < a || z - a >= kMaxLines) return {};
  const auto first = static_cast<std::int64_t>(a);
  const auto last = static_cast<std::int64_t>(z);
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(last - first + 1));
  for (std::int64_t k = first; k <= last; ++k) out.push_back(phase + period * static_cast<double>(k));
  return out;
}

namespace {

constexpr double kGlobalPriorCentre = 120.0;
constexpr double kGlobalPriorWidth = 0.9;
constexpr double kLocalPriorWidth = 0.35;
constexpr double kRefinePriorWidth = 0.1;
constexpr double kWindowSeconds = 10.0;
constexpr double kStepSeconds = 2.0;
constexpr double kRefineSeconds = 8.0;
constexpr float kQuietMean = 0.01f;
constexpr double kFoldRatio = 1.45;
constexpr double kRunTolerance = 0.025;  // |ln| within a run
constexpr double kSpanTolerance = 0.02;  // |ln| between neighbouring spans
constexpr std::uint64_t kShortRun = 7;   // windows
constexpr int kFoldRounds = 3;
constexpr std::size_t kSmoothReach = 2;  // windows either side in the median

std::uint64_t frames_of(double seconds, double fps) {
  const double v = std::floor(seconds * fps);
  if (!(v > 0.0)) return 0;
  return v >= 1e18 ? std::uint64_t{1000000000000000000} : static_cast<std::uint64_t>(v);
}

}  // namespace

std::vector<TempoRun> tempo_runs(std::span<const double> smoothed, std::span<const TempoWindow> windows,
                                 double g) {
  std::vector<TempoRun> runs;
  for (std::size_t i = 0; i < windows.size() && i < smoothed.size(); ++i) {
    const double t = smoothed[i];
    const double wt = windows[i].weight;
    if (runs.empty()) {
      runs.push_back({i, i + 1, {wt > 0.0 ? t : g}});
      continue;
    }
    TempoRun& last = runs.back();
    const double m = dsp::median(last.tempos);
    if (!(wt > 0.0)) {
      last.end = i + 1;  // joins without a vote
    } else if (std::abs(std::log(t / m)) < kRunTolerance) {
      last.end = i + 1;
      last.tempos.push_back(t);
    } else {
      runs.push_back({i, i + 1, {t}});
    }
  }
  return runs;
}

// Merges short runs into a neighbour until one run is left or every run spans more than 7 windows.
void merge_short_runs(std::vector<TempoRun>& runs) {
  while (runs.size() >= 2) {
    std::size_t k = runs.size();
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].end - runs[i].first <= kShortRun) {
        k = i;
        break;
      }
    }
    if (k == runs.size()) return;
    std::size_t lower;  // the merged pair is (lower, lower + 1)
    if (k == 0) {
      lower = 0;
    } else if (k == runs.size() - 1) {
      lower = k - 1;
    } else {
      const auto prev = runs[k - 1].end - runs[k - 1].first;
      const auto next = runs[k + 1].end - runs[k + 1].first;
      lower = next > prev ? k : k - 1;
    }
    TempoRun& a = runs[lower];
    TempoRun& b = runs[lower + 1];
    a.end = b.end;
    a.tempos.insert(a.tempos.end(), b.tempos.begin(), b.tempos.end());
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(lower + 1));
  }
}

std::vector<TempoSpan> runs_to_spans(std::span<const TempoRun> runs, std::span<const TempoWindow> windows,
                                     std::uint64_t n) {
  std::vector<TempoSpan> spans;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const double m = dsp::median(runs[r].tempos);
    const std::uint64_t start = r == 0 ? 0 : windows[runs[r].first].centre;
    const std::uint64_t end = runs[r].end < windows.size() ? windows[runs[r].end].centre : n;
    if (!spans.empty() && std::abs(std::log(m / spans.back().bpm)) < kSpanTolerance) {
      spans.back().end = end;
    } else {
      spans.push_back({start, end, m});
    }
  }
  if (!spans.empty()) spans.back().end = n;
  return spans;
}

namespace {

// Local windows of w frames every `step` frames, with the global tempo g as their prior; quiet
// windows get no weight. Each window is searched on its own, so runs of windows go to the workers.
std::vector<TempoWindow> local_windows(std::span<const float> tempo_onset, double fps, std::uint64_t w,
                                       std::uint64_t step, double g, double bpm_min, double bpm_max,
                                       const dsp::Tasks& tasks) {
  const std::size_t count = tempo_onset.size() >= w ? (tempo_onset.size() - w) / step + 1 : 0;
  std::vector<TempoWindow> windows(count);
  dsp::run_ranges(tasks, count, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint64_t s = i * step;
      const auto slice = tempo_onset.subspan(s, w);
      float sum = 0.0f;
      for (const float v : slice) sum += v;
      const float mean = sum / static_cast<float>(w);
      const auto [b, score] =
          dsp::estimate_tempo(slice, false, fps, bpm_min, bpm_max, g, kLocalPriorWidth, 0.0);
      windows[i] = {s + w / 2, b, mean > kQuietMean ? score : 0.0};
    }
  });
  return windows;
}

// Each window's tempo folded to the octave of the global tempo g, then the median of five
// neighbouring windows.
std::vector<double> folded_median(std::span<const TempoWindow> windows, double g) {
  std::vector<double> folded(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    double b = windows[i].bpm;
    for (int round = 0; round < kFoldRounds; ++round) {
      if (b / g > kFoldRatio) {
        b *= 0.5;
      } else if (g / b > kFoldRatio) {
        b *= 2.0;
      }
    }
    folded[i] = b;
  }
  std::vector<double> smooth(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const std::size_t lo = i >= kSmoothReach ? i - kSmoothReach : 0;
    const std::size_t hi = std::min(i + kSmoothReach + 1, windows.size());
    smooth[i] = dsp::median(std::span<const double>(folded).subspan(lo, hi - lo));
  }
  return smooth;
}

}  // namespace

std::vector<TempoSpan> tempo_spans(std::span<const float> tempo_onset, double fps, std::optional<double> hint,
                                   double bpm_min, double bpm_max, const dsp::Tasks& tasks) {
  const std::uint64_t n = tempo_onset.size();
  // A hint that is no tempo (zero, negative, not finite) is treated as no hint.
  if (hint && !(std::isfinite(*hint) && *hint > 0.0)) hint.reset();
  // The whole curve's autocorrelation, kept for a span that turns out to be the whole song: its
  // fine search scores the very same one (for a long song, the two largest transforms of the stage).
  const std::vector<float> whole_ac = dsp::tempo_autocorr(tempo_onset, fps, bpm_min);
  const double g = dsp::estimate_tempo_from(whole_ac, hint.has_value(), fps, bpm_min, bpm_max,
                                            kGlobalPriorCentre, kGlobalPriorWidth, hint.value_or(0.0))
                       .first;

  const std::uint64_t w = frames_of(kWindowSeconds, fps);
  const std::uint64_t step = frames_of(kStepSeconds, fps);
  // A zero window or step (a frame rate below one frame per 2 s) cannot be walked: one span.
  if (hint.has_value() || w == 0 || step == 0 || n < 2 * w) return {TempoSpan{0, n, g}};

  const std::vector<TempoWindow> windows =
      local_windows(tempo_onset, fps, w, step, g, bpm_min, bpm_max, tasks);
  std::vector<TempoRun> runs = tempo_runs(folded_median(windows, g), windows, g);
  merge_short_runs(runs);
  std::vector<TempoSpan> spans = runs_to_spans(runs, windows, n);
  if (spans.empty()) return {TempoSpan{0, n, g}};

  // Long spans get a fine search of ±1.5 % around their own tempo.
  const std::uint64_t refine = frames_of(kRefineSeconds, fps);
  dsp::run_ranges(tasks, spans.size(), 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      TempoSpan& span = spans[i];
      if (span.end - span.start <= refine) continue;
      if (span.start == 0 && span.end == n)
        span.bpm = dsp::estimate_tempo_from(whole_ac, true, fps, bpm_min, bpm_max, span.bpm,
                                            kRefinePriorWidth, span.bpm)
                       .first;
      else
        span.bpm = dsp::estimate_tempo(tempo_onset.subspan(span.start, span.end - span.start), true, fps,
                                       bpm_min, bpm_max, span.bpm, kRefinePriorWidth, span.bpm)
                       .first;
    }
  });
  return spans;
}

}  // namespace tamrix::analysis
