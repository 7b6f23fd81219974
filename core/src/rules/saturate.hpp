#pragma once
// Float-to-integer conversions for positions computed from analysis times. An edited analysis file
// can hold equal, huge or non-finite times; these conversions keep every result defined: values
// beyond the integer type's range give its limit, NaN gives 0.
#include <cmath>
#include <concepts>
#include <cstddef>
#include <limits>

namespace tamrix::rules {

// x truncated towards zero into I, saturating at I's limits; NaN gives 0.
template <std::integral I>
I saturating_cast(double x) {
  if (std::isnan(x)) return 0;
  // Both limits are exact or rounded outward as doubles, so anything strictly inside converts.
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
  if (x <= lo) return std::numeric_limits<I>::min();
  if (x >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(x);
}

// floor(x) as I, saturating.
template <std::integral I>
I floor_to(double x) {
  return saturating_cast<I>(std::floor(x));
}

// x rounded half away from zero as I, saturating.
template <std::integral I>
I round_to(double x) {
  return saturating_cast<I>(std::round(x));
}

// A computed position as an index into a list of `size` items (size > 0), clamped into it.
inline std::size_t clamped_index(double position, std::size_t size) {
  const auto i = saturating_cast<long long>(position);
  if (i <= 0) return 0;
  const auto last = static_cast<unsigned long long>(size - 1);
  return static_cast<unsigned long long>(i) > last ? size - 1 : static_cast<std::size_t>(i);
}

}  // namespace tamrix::rules
