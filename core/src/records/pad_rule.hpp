#pragma once
// Which musical moments of a song's analysis a pad presses on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "records/enums.hpp"

namespace tamrix {

struct PadRule {
  RuleSource source = RuleSource::accent;
  float min = 0.5f;            // lowest strength, 0..1
  std::uint32_t bars = 4;      // phrase length in bars
  std::uint32_t every = 1;     // keep every Nth press
  std::uint32_t skip = 0;      // leave out the first N presses
  std::uint32_t minGapMs = 0;  // smallest gap between presses
  Grid grid = Grid::any;
  std::uint8_t levelMin = 1;  // section energy level range, 1..5
  std::uint8_t levelMax = 5;
  std::vector<SectionKind> kinds;             // empty: any section kind
  std::vector<std::array<double, 2>> ranges;  // song-time [from, to] pairs, seconds
  std::vector<double> added;                  // presses placed by hand, seconds
  std::vector<double> removed;                // analysed presses removed by the user, seconds
  bool pattern = false;                       // only the repeating drum groove
  float max = 1.0f;                           // highest strength, 0..1 (declared after `pattern`)
  std::uint32_t perBar = 0;                   // at most N presses per bar, 0 no limit
  std::vector<std::uint8_t> pos;              // beat numbers in the bar (0: off the beats)
  bool snap = false;                          // move presses onto the grid

  bool operator==(const PadRule&) const = default;
};

inline constexpr std::size_t pad_rule_field_count = 18;

}  // namespace tamrix
