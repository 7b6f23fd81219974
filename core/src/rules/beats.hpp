#pragma once
// Where a song time falls on the song's beats: a fractional beat position, the bar and beat of a
// time, and the nearest line of a grid of beat subdivisions.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "records/analysis.hpp"

namespace tamrix::rules {

// The `t` of every beat, in beat order.
std::vector<double> beat_times(const Analysis& analysis);

// The index of the first element for which `later(i)` holds, for a `later` that is false and then
// true along 0..n-1 (as on a list in time order). On any other list it is still an index in 0..n,
// found in log n steps, so a list out of order never reads out of bounds.
template <class Later>
std::size_t first_index_where(std::size_t n, Later later) {
  std::size_t lo = 0;
  std::size_t hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (later(mid))
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// Beat positions of many times, asked mostly in rising order (as a press list is): each search
// for the beats around a time starts from the previous answer, and only a time far from it costs a
// full search. The answers are those of beat_position.
class BeatLocator {
 public:
  explicit BeatLocator(std::span<const double> beat_times) : bt_(beat_times) {}
  std::span<const double> times() const { return bt_; }
  // beat_position(times(), x).
  double position(double x);

 private:
  // How many beat times are at or before x.
  std::size_t count_at_or_before(double x);
  std::span<const double> bt_;
  std::size_t hint_ = 0;
};

// Beat position of time x: whole numbers fall on beats, fractions between them; before the first
// and after the last beat it extrapolates with the first and last interval. Every interval divided
// by is at least 1e-6 s, so equal beat times still give a finite position. Needs two beats; with
// fewer it gives 0.
double beat_position(std::span<const double> beat_times, double x);

// The bar of a time and the beat of that bar it falls on.
struct BarPlace {
  std::int32_t bar = 0;
  std::uint8_t beat = 0;  // 0 for the first beat of the bar
  bool off_grid = false;  // more than 1/8 beat from the nearest beat
  bool operator==(const BarPlace&) const = default;
};

// The bar and beat of time t: the nearest beat, or the beat before t when t is off the grid.
// None when the analysis has fewer than two beats.
std::optional<BarPlace> bar_place(const Analysis& analysis, std::span<const double> beat_times, double t);
std::optional<BarPlace> bar_place(const Analysis& analysis, BeatLocator& beats, double t);

// Time x moved to the nearest line of a grid of `steps` lines per beat (1, 2 or 4). With fewer
// than two beats, or steps not above 0, x itself.
double grid_time(std::span<const double> beat_times, double x, double steps);
double grid_time(BeatLocator& beats, double x, double steps);

}  // namespace tamrix::rules
