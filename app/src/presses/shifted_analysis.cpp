/*
 * Renumbers the beats of an analysis by a whole-beat shift, working on a copy so that other
 * holders of the shared original see no change.
 */
#include "presses/shifted_analysis.hpp"

#include <algorithm>
#include <limits>

namespace tamrix::presses {

std::shared_ptr<const Analysis> shifted_analysis(std::shared_ptr<const Analysis> analysis, std::int32_t shift) {
  if (shift == 0 || !analysis) return analysis;
  auto out = std::make_shared<Analysis>(*analysis);
  const std::int64_t per_bar = std::max<std::int64_t>(out->beatsPerBar, 1);
  constexpr std::int64_t bar_min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t bar_max = std::numeric_limits<std::int32_t>::max();
  for (std::size_t i = 0; i < out->beats.size(); ++i) {
    // With 4 beats per bar and a shift of 1, beat 0 has k = -1: bar 0 and remainder -1 become bar
    // -1, n 4.
    const std::int64_t k = static_cast<std::int64_t>(i) - shift;
    std::int64_t bar = k / per_bar;
    std::int64_t rem = k % per_bar;
    if (rem < 0) {  // floor division and a remainder in 0..per_bar-1
      rem += per_bar;
      bar -= 1;
    }
    out->beats[i].bar = static_cast<std::int32_t>(std::clamp(bar, bar_min, bar_max));
    out->beats[i].n = static_cast<std::uint8_t>(rem + 1);
  }
  return out;
}

}  // namespace tamrix::presses
