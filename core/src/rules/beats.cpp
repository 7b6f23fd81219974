/*
 * Turns song times into fractional beat positions and back, so that times can be placed in bars or
 * moved onto grid lines. BeatLocator::position does the search; bar_place and grid_time both start
 * from its result. The overloads taking a span build a fresh locator, while those taking a locator
 * share its remembered index across calls, which changes its state.
 */
#include "rules/beats.hpp"

#include <algorithm>
#include <cmath>

#include "rules/saturate.hpp"

namespace tamrix::rules {

namespace {
// Shortest beat interval a position is measured in.
constexpr double min_beat_interval = 1e-6;
// Farthest a time may lie from a beat and still count as on it, in beats.
constexpr double on_beat_tolerance = 0.125;
}  // namespace

std::vector<double> beat_times(const Analysis& analysis) {
  std::vector<double> bt;
  bt.reserve(analysis.beats.size());
  for (const Beat& b : analysis.beats) bt.push_back(b.t);
  return bt;
}

std::size_t BeatLocator::count_at_or_before(double x) {
  const std::size_t n = bt_.size();
  // In a list in time order the count is the one index h with bt[h-1] <= x < bt[h]; try the last
  // answer and the one after it first.
  const auto fits = [&](std::size_t h) { return (h == 0 || bt_[h - 1] <= x) && (h == n || bt_[h] > x); };
  // The hint is checked against n first because fits reads bt_[h] for any h other than n.
  if (hint_ <= n && fits(hint_)) return hint_;
  if (hint_ < n && fits(hint_ + 1)) return ++hint_;
  hint_ = first_index_where(n, [&](std::size_t k) { return bt_[k] > x; });
  return hint_;
}

double BeatLocator::position(double x) {
  const std::span<const double> bt = bt_;
  const std::size_t n = bt.size();
  if (n < 2) return 0.0;
  const std::size_t i = count_at_or_before(x);
  if (i == 0) return (x - bt[0]) / std::max(bt[1] - bt[0], min_beat_interval);
  if (i == n) {
    // With beats at 0, 0.5 and 1.0, x = 1.25 gives 2 + 0.25 / 0.5 = 2.5.
    return static_cast<double>(n - 1) + (x - bt[n - 1]) / std::max(bt[n - 1] - bt[n - 2], min_beat_interval);
  }
  return static_cast<double>(i - 1) + (x - bt[i - 1]) / std::max(bt[i] - bt[i - 1], min_beat_interval);
}

double beat_position(std::span<const double> bt, double x) { return BeatLocator(bt).position(x); }

std::optional<BarPlace> bar_place(const Analysis& analysis, std::span<const double> bt, double t) {
  BeatLocator beats(bt);
  return bar_place(analysis, beats, t);
}

std::optional<BarPlace> bar_place(const Analysis& analysis, BeatLocator& beats, double t) {
  const std::size_t n = analysis.beats.size();
  if (n < 2) return std::nullopt;
  const double p = beats.position(t);
  const double nearest = std::round(p);
  const bool off_grid = std::abs(p - nearest) > on_beat_tolerance;
  // Position 2.9 rounds to beat 3, but 2.8 is over 0.125 away and takes beat 2. Clamping covers
  // positions extrapolated outside the list.
  const Beat& beat = analysis.beats[clamped_index(off_grid ? std::floor(p) : nearest, n)];
  return BarPlace{beat.bar, static_cast<std::uint8_t>(beat.n == 0 ? 0 : beat.n - 1), off_grid};
}

double grid_time(std::span<const double> bt, double x, double steps) {
  BeatLocator beats(bt);
  return grid_time(beats, x, steps);
}

double grid_time(BeatLocator& beats, double x, double steps) {
  const std::span<const double> bt = beats.times();
  const std::size_t n = bt.size();
  // The negated test also rejects a NaN step count.
  if (n < 2 || !(steps > 0.0)) return x;
  const double p = beats.position(x);
  double f = std::floor(p);
  double g = std::round(steps * (p - f)) / steps;
  // Rounding can reach the next beat: with 4 steps, p = 0.96 gives g = 1, carried to f = 1, g = 0.
  if (g >= 1.0) {
    f += 1.0;
    g = 0.0;
  }
  if (f < 0.0) return bt[0] + (f + g) * (bt[1] - bt[0]);
  if (f + 1.0 < static_cast<double>(n)) {
    const auto k = saturating_cast<std::size_t>(f);
    return bt[k] + g * (bt[k + 1] - bt[k]);
  }
  // From the last beat on there is no following beat to interpolate towards, so the last interval
  // is extended.
  return bt[n - 1] + (g + f - static_cast<double>(n - 1)) * (bt[n - 1] - bt[n - 2]);
}

}  // namespace tamrix::rules
