#pragma once
// Keeping the hits that fall where the song's hits recur, section by section.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "records/analysis.hpp"

namespace tamrix::rules {

// What the pattern step judges: a time, its beat position and its strength.
struct PatternItem {
  double t = 0.0;  // seconds
  double b = 0.0;  // beat position
  float s = 0.0f;  // strength
};

// Finds the first section with start <= x < end. Sections in time order that do not overlap (as
// the analysis makes them) are searched by halving; any other list is walked from the start.
class SectionFinder {
 public:
  explicit SectionFinder(std::span<const Section> sections);
  std::optional<std::size_t> containing(double x) const;

 private:
  std::span<const Section> sections_;
  bool ordered_ = true;
};

// One keep flag per item, in item order. An item is placed on its sixteenth of the bar; it is kept
// when its sixteenth holds items in at least 35% of its section's bars, when it cannot be placed,
// or (unless `strict`) when its strength is at least 0.8.
std::vector<bool> pattern_by_section(const Analysis& analysis, std::span<const PatternItem> items,
                                     bool strict);

}  // namespace tamrix::rules
