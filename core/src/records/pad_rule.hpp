#pragma once
// Which musical moments of a song's analysis a pad presses on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "records/enums.hpp"
#include "json/json.hpp"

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

// Field number 0..17 of a key, or 18 for a key the rule does not declare.
std::size_t pad_rule_field_index(std::string_view key);
std::string_view pad_rule_expecting();

// Readers: a whole JSON text (positioned errors), a JSON value taken over, a JSON value looked at.
std::expected<PadRule, std::string> pad_rule_from_text(std::string_view text);
std::expected<PadRule, std::string> pad_rule_from_value(json::Value value);
std::expected<PadRule, std::string> pad_rule_from_value_ref(const json::Value& value);

// Compact text: all 18 keys in declaration order.
void write_pad_rule(std::string& out, const PadRule& rule);
std::string write_pad_rule_json(const PadRule& rule);
// The rule as a JSON value: keys in byte order, `min` and `max` widened to 64-bit floats.
json::Value pad_rule_to_value(const PadRule& rule);

// List readers shared with the swap reader ("at") and the rule's own lists.
template <class In>
PadRule read_pad_rule(In& in);
template <class In>
std::vector<double> f64_list_read(In& in);

}  // namespace tamrix
