#include "rules/pattern.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

#include "rules/beats.hpp"
#include "rules/saturate.hpp"

namespace tamrix::rules {

namespace {

// Share of a section's bars in which a sixteenth must hold an item for its items to stay.
constexpr double recurring_share = 0.35;
// Strength from which an item stays anyway, unless strict.
constexpr float strong_item = 0.8f;
// Sixteenths per beat.
constexpr double sixteenths = 4.0;

struct Placed {
  std::size_t section = 0;
  std::uint32_t position = 0;  // sixteenths from the start of the bar
  std::int32_t bar = 0;
};

// The beat and sixteenth of an item's beat position, when that beat exists.
std::optional<Placed> place(const Analysis& analysis, const SectionFinder& sections,
                            const PatternItem& item) {
  const double whole = std::floor(item.b);
  double q = std::round(sixteenths * (item.b - whole));
  double beat_index = whole;
  if (q == sixteenths) {
    beat_index = whole + 1.0;
    q = 0.0;
  }
  // Compared as doubles, so non-finite or huge positions are simply not placed.
  if (!(beat_index >= 0.0 && beat_index < static_cast<double>(analysis.beats.size()))) return std::nullopt;
  const Beat& beat = analysis.beats[static_cast<std::size_t>(beat_index)];
  const std::uint32_t beat_in_bar = std::max<std::uint32_t>(beat.n, 1) - 1;
  // The section the pattern counts a time in: the one containing it, else the first.
  return Placed{sections.containing(item.t).value_or(0), beat_in_bar * 4 + saturating_cast<std::uint32_t>(q),
                beat.bar};
}

}  // namespace

SectionFinder::SectionFinder(std::span<const Section> sections) : sections_(sections) {
  for (std::size_t i = 0; i + 1 < sections.size(); ++i) {
    if (!(sections[i].start <= sections[i].end && sections[i].end <= sections[i + 1].start)) ordered_ = false;
  }
}

std::optional<std::size_t> SectionFinder::containing(double x) const {
  const auto contains = [&](std::size_t i) { return sections_[i].start <= x && x < sections_[i].end; };
  if (!ordered_) {
    for (std::size_t i = 0; i < sections_.size(); ++i) {
      if (contains(i)) return i;
    }
    return std::nullopt;
  }
  // The last section starting at or before x is the only one that can hold it.
  const std::size_t after =
      first_index_where(sections_.size(), [&](std::size_t i) { return sections_[i].start > x; });
  if (after == 0 || !contains(after - 1)) return std::nullopt;
  return after - 1;
}

std::vector<bool> pattern_by_section(const Analysis& analysis, std::span<const PatternItem> items,
                                     bool strict) {
  const SectionFinder sections(analysis.sections);
  // Distinct bars of every section, counted from the downbeats.
  std::vector<std::pair<std::size_t, std::int32_t>> section_bars;
  for (const Beat& beat : analysis.beats) {
    if (beat.n == 1) section_bars.emplace_back(sections.containing(beat.t).value_or(0), beat.bar);
  }
  std::ranges::sort(section_bars);
  section_bars.erase(std::unique(section_bars.begin(), section_bars.end()), section_bars.end());
  std::vector<std::size_t> bar_count(std::max<std::size_t>(analysis.sections.size(), 1), 0);
  for (const auto& [section, bar] : section_bars) ++bar_count[section];

  // Distinct bars of every (section, sixteenth).
  std::vector<std::optional<Placed>> placed;
  placed.reserve(items.size());
  std::vector<std::tuple<std::size_t, std::uint32_t, std::int32_t>> slot_bars;
  for (const PatternItem& item : items) {
    placed.push_back(place(analysis, sections, item));
    if (placed.back())
      slot_bars.emplace_back(placed.back()->section, placed.back()->position, placed.back()->bar);
  }
  std::ranges::sort(slot_bars);
  slot_bars.erase(std::unique(slot_bars.begin(), slot_bars.end()), slot_bars.end());
  const auto bars_at = [&](std::size_t section, std::uint32_t position) {
    const auto key = [](const auto& e) { return std::pair(std::get<0>(e), std::get<1>(e)); };
    const auto [lo, hi] = std::ranges::equal_range(slot_bars, std::pair(section, position), {}, key);
    return static_cast<std::size_t>(hi - lo);
  };

  std::vector<bool> keep(items.size(), true);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!placed[i]) continue;
    const std::size_t section = placed[i]->section;
    const double share = static_cast<double>(bars_at(section, placed[i]->position)) /
                         static_cast<double>(std::max<std::size_t>(bar_count[section], 1));
    keep[i] = share >= recurring_share || (items[i].s >= strong_item && !strict);
  }
  return keep;
}

}  // namespace tamrix::rules
