/*
 * Both functions saturate while still in double, because casting a double outside the integer's
 * range would be undefined behaviour.
 */
#include "dsp/round.hpp"

#include <algorithm>
#include <cmath>

namespace tamrix::dsp {

std::int64_t round_index(double x) {
  if (!std::isfinite(x)) return 0;
  return static_cast<std::int64_t>(std::round(std::clamp(x, -kMaxRoundedIndex, kMaxRoundedIndex)));
}

std::uint64_t round_count(double x) {
  const double r = std::round(x);
  return r > 0.0 ? static_cast<std::uint64_t>(std::min(r, kMaxRoundedIndex)) : 0;
}

}  // namespace tamrix::dsp
