/*
 * Gives each press a slot number computed from the whole list, its place in the bars, or a hash of
 * its time, according to the spread mode. One switch picks the mode and writes the slots in place,
 * so the presses keep their order. Strength slots are relative to the other presses, so adding or
 * removing one can shift the rest, while a random slot depends only on pad id and time.
 */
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
constexpr auto weaker = [](float a, float b) { return a < b || (std::isnan(b) && !std::isnan(a)); };

void by_strength(std::vector<Press>& presses) {
  // One sort of (strength, index); each run of equal strengths then shares its mid-rank.
  std::vector<std::pair<float, std::size_t>> order;
  order.reserve(presses.size());
  for (std::size_t i = 0; i < presses.size(); ++i) order.emplace_back(presses[i].s, i);
  std::ranges::sort(order, weaker, &std::pair<float, std::size_t>::first);
  const auto count = static_cast<double>(order.size());
  for (std::size_t below = 0; below < order.size();) {
    // Starting one past `below` guarantees progress. NaN strengths compare equal here, so they
    // form one run at the top.
    std::size_t upto = below + 1;
    while (upto < order.size() && !weaker(order[below].first, order[upto].first)) ++upto;
    // Strengths 0.2, 0.5, 0.5, 0.9 give slots 125, 500, 500, 875: the tied pair has below 1 and
    // upto 3, so 2 / 4 * 1000.
    const double mid_rank = static_cast<double>(below + upto) * 0.5 / count * rank_scale;
    const std::uint32_t slot = std::min(floor_to<std::uint32_t>(mid_rank), top_rank_slot);
    for (std::size_t k = below; k < upto; ++k) presses[order[k].second].slot = slot;
    below = upto;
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
  // The unsigned cast keeps a negative time's bit pattern, so the shifts below bring in zeros. 1.5
  // s becomes 1500, mixed as bytes 220, 5 and six zeros.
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
      BeatLocator beats(bt);
      // At least 1, since it divides the bar number below. With 4, bars 0 to 3 get slot 0 and bars
      // 4 to 7 slot 1; negative bars count as bar 0.
      const std::int32_t group = std::max(saturating_cast<std::int32_t>(static_cast<double>(spread_bars)), 1);
      for (Press& p : presses) {
        const auto place = bar_place(analysis, beats, p.t);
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
