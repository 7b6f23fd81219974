#include "rules/spread.hpp"

#include <algorithm>
#include <cmath>

#include "rules/beats.hpp"
#include "rules/saturate.hpp"

namespace tamrix::rules {

namespace {

constexpr std::uint32_t fnv_offset_basis = 2166136261u;
constexpr std::uint32_t fnv_prime = 16777619u;
// Strength slots are mid-ranks in thousandths.
constexpr double rank_scale = 1000.0;
constexpr std::uint32_t top_rank_slot = 999;

// Ascending strength with NaN above every number, so a sort never meets an inconsistent order.
bool weaker(float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); }

void by_strength(std::vector<Press>& presses) {
  std::vector<float> sorted;
  sorted.reserve(presses.size());
  for (const Press& p : presses) sorted.push_back(p.s);
  std::ranges::sort(sorted, weaker);
  const auto count = static_cast<double>(sorted.size());
  for (Press& p : presses) {
    const auto below = std::ranges::lower_bound(sorted, p.s, weaker) - sorted.begin();
    const auto upto = std::ranges::upper_bound(sorted, p.s, weaker) - sorted.begin();
    const double mid_rank = static_cast<double>(below + upto) * 0.5 / count * rank_scale;
    p.slot = std::min(floor_to<std::uint32_t>(mid_rank), top_rank_slot);
  }
}

}  // namespace

std::uint32_t random_slot(std::string_view pad_id, double t) {
  std::uint32_t h = fnv_offset_basis;
  const auto mix = [&h](std::uint8_t byte) {
    h ^= byte;
    h *= fnv_prime;
  };
  for (const char c : pad_id) mix(static_cast<std::uint8_t>(c));
  const auto ms = static_cast<std::uint64_t>(round_to<std::int64_t>(t * 1000.0));
  for (int k = 0; k < 8; ++k) mix(static_cast<std::uint8_t>(ms >> (8 * k)));
  return h;
}

void spread_slots(const Analysis& analysis, std::vector<Press>& presses, Spread spread,
                  std::uint32_t spread_bars, std::string_view pad_id) {
  if (presses.empty()) return;
  switch (spread) {
    case Spread::turn:
      for (Press& p : presses) p.slot = 0;
      return;
    case Spread::strength:
      by_strength(presses);
      return;
    case Spread::beat:
    case Spread::bars: {
      const std::vector<double> bt = beat_times(analysis);
      const std::int32_t group = std::max(saturating_cast<std::int32_t>(static_cast<double>(spread_bars)), 1);
      for (Press& p : presses) {
        const auto place = bar_place(analysis, bt, p.t);
        if (!place)
          p.slot = 0;
        else if (spread == Spread::beat)
          p.slot = place->beat;
        else
          p.slot = static_cast<std::uint32_t>(std::max(place->bar, 0) / group);
      }
      return;
    }
    case Spread::random:
      for (Press& p : presses) p.slot = random_slot(pad_id, p.t);
      return;
  }
}

}  // namespace tamrix::rules
