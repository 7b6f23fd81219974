#include "dsp/moving.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "dsp/order.hpp"
#include "dsp/sorted_window.hpp"

namespace tamrix::dsp {

std::vector<float> moving_mean(std::span<const float> x, std::uint64_t w) {
  const std::size_t n = x.size();
  std::vector<float> y(n);
  if (n == 0) return y;
  std::vector<double> sums(n + 1);
  sums[0] = 0.0;
  for (std::size_t i = 0; i < n; ++i) sums[i + 1] = sums[i] + static_cast<double>(x[i]);
  const std::uint64_t h = w / 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= h ? i - h : 0;
    const std::size_t hi = h >= n - i ? n : i + h + 1;
    y[i] = static_cast<float>((sums[hi] - sums[lo]) / static_cast<double>(hi - lo));
  }
  return y;
}

std::vector<float> rms_envelope(std::span<const float> x, std::uint64_t w) {
  std::vector<float> squares(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) squares[i] = x[i] * x[i];
  std::vector<float> y = moving_mean(squares, w);
  for (float& v : y) v = std::sqrt(std::max(v, 0.0f));
  return y;
}

namespace {

// Windows of at least 2n + 1 values hold every value of the curve plus a count of copies of
// each end value; the rank-h element is found by counting instead of storing the copies.
std::vector<float> wide_moving_median(std::span<const float> x, std::uint64_t h) {
  const std::size_t n = x.size();
  std::vector<float> sorted(x.begin(), x.end());
  std::sort(sorted.begin(), sorted.end(), TotalLess{});
  const float first = x[0];
  const float last = x[n - 1];
  const TotalLess less;
  std::vector<float> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t before = h - i;           // copies of x[0]
    const std::uint64_t after = h - (n - 1 - i);  // copies of x[n - 1]
    // Smallest k such that more than h window values are <= sorted[k].
    std::size_t lo = 0, hi = n - 1;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const float v = sorted[mid];
      const auto at_most = static_cast<std::uint64_t>(
          std::upper_bound(sorted.begin(), sorted.end(), v, less) - sorted.begin());
      // Saturating sum: the counts can be near 2^64 for absurd windows.
      std::uint64_t count = at_most;
      auto add = [&count](std::uint64_t c) { count = c > UINT64_MAX - count ? UINT64_MAX : count + c; };
      if (!less(v, first)) add(before);
      if (!less(v, last)) add(after);
      if (count > h)
        hi = mid;
      else
        lo = mid + 1;
    }
    y[i] = sorted[lo];
  }
  return y;
}

}  // namespace

namespace {

// The sorted window of 2h + 1 values slides one position per step: one copy of the leaving
// value is replaced by the entering value at its sorted place.
template <typename Less>
std::vector<float> sliding_median(std::span<const float> x, std::uint64_t h, Less less) {
  const std::size_t n = x.size();
  auto at = [&](std::int64_t j) {
    if (j < 0) return x[0];
    if (j >= static_cast<std::int64_t>(n)) return x[n - 1];
    return x[static_cast<std::size_t>(j)];
  };
  const auto hs = static_cast<std::int64_t>(h);
  std::vector<float> initial;
  initial.reserve(2 * h + 1);
  for (std::int64_t j = -hs; j <= hs; ++j) initial.push_back(at(j));
  SortedWindow<Less> window(less);
  window.assign(initial.data(), initial.data() + initial.size());

  std::vector<float> y(n);
  for (std::size_t i = 0;; ++i) {
    y[i] = window[h];
    if (i + 1 == n) break;
    const auto pos = static_cast<std::int64_t>(i);
    window.replace(at(pos - hs), at(pos + 1 + hs));
  }
  return y;
}

}  // namespace

std::vector<float> moving_median(std::span<const float> x, std::uint64_t w) {
  const std::size_t n = x.size();
  if (n == 0) return {};
  const std::uint64_t h = w < 2 ? 0 : w / 2;
  if (h == 0) return std::vector<float>(x.begin(), x.end());
  if (h >= n) return wide_moving_median(x, h);
  // Plain < is a valid order unless NaN is present; it is also the faster one.
  if (std::none_of(x.begin(), x.end(), [](float v) { return std::isnan(v); })) {
    return sliding_median(x, h, std::less<float>{});
  }
  return sliding_median(x, h, TotalLess{});
}

}  // namespace tamrix::dsp
