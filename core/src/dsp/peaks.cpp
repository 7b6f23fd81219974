/*
 * Peaks are found in two passes: the first collects candidates in ascending order, testing
 * threshold, local mean and local maximum in turn, and the second thins them by distance. Prefix
 * sums make each mean two lookups, whatever the window width. Refining an index to a fraction is a
 * separate call.
 */
#include "dsp/peaks.hpp"

#include <algorithm>
#include <cmath>

namespace tamrix::dsp {

std::vector<std::uint64_t> peak_pick(std::span<const float> x, std::uint64_t pre_max, std::uint64_t post_max,
                                     std::uint64_t pre_avg, std::uint64_t post_avg, std::uint64_t wait,
                                     float delta, float threshold) {
  const std::size_t n = x.size();
  std::vector<std::uint64_t> peaks;
  if (n == 0) return peaks;
  std::vector<double> sums(n + 1);
  sums[0] = 0.0;
  for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + static_cast<double>(x[i]);

  // Window [i - before, i + after] clipped to [0, n - 1], without overflow for huge widths.
  auto lower = [](std::size_t i, std::uint64_t before) { return before >= i ? std::size_t{0} : i - before; };
  auto upper = [n](std::size_t i, std::uint64_t after) { return after >= n - 1 - i ? n - 1 : i + after; };

  for (std::size_t i = 0; i < n; ++i) {
    const float v = x[i];
    if (!(v > threshold)) continue;
    const std::size_t mean_lo = lower(i, pre_avg);
    const std::size_t mean_hi = upper(i, post_avg);
    const double mean = (sums[mean_hi + 1] - sums[mean_lo]) / static_cast<double>(mean_hi + 1 - mean_lo);
    if (!(v >= static_cast<float>(mean) + delta)) continue;
    const std::size_t max_lo = lower(i, pre_max);
    const std::size_t max_hi = upper(i, post_max);
    bool is_max = true;
    // Earlier values must be strictly lower but later ones may tie, so 1, 3, 3 with both widths 1
    // gives only index 1.
    for (std::size_t j = max_lo; j < i && is_max; ++j) is_max = !(x[j] >= v);
    for (std::size_t j = i + 1; j <= max_hi && is_max; ++j) is_max = !(x[j] > v);
    if (is_max) peaks.push_back(i);
  }

  if (wait == 0 || peaks.size() < 2) return peaks;
  std::vector<std::uint64_t> kept;
  kept.reserve(peaks.size());
  for (std::uint64_t p : peaks) {
    if (kept.empty()) {
      kept.push_back(p);
      continue;
    }
    std::uint64_t& q = kept.back();
    if (p - q < wait) {
      // q refers into kept, so later distances count from the moved peak: with wait 5, heights 1,
      // 2, 1.5 at 10, 13, 17 leave only 13.
      if (x[p] > x[q]) q = p;
    } else {
      kept.push_back(p);
    }
  }
  return kept;
}

double peak_offset(std::span<const float> y, std::uint64_t p) {
  const std::size_t n = y.size();
  if (p == 0 || p >= n || p + 1 >= n) return static_cast<double>(p);
  const double a = y[p - 1];
  const double b = y[p];
  const double c = y[p + 1];
  const double den = a - 2.0 * b + c;
  // The negated test also catches NaN. For 1, 3, 2 den is -3 and the offset +1/6, towards the
  // higher neighbour.
  if (!(std::abs(den) >= 1e-12)) return static_cast<double>(p);
  return static_cast<double>(p) + std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
}

}  // namespace tamrix::dsp
