#pragma once
// Which of a pad's targets takes each press: a slot number per press, independent of how many
// targets the pad has; the plan reduces it to a target later.
#include <cstdint>
#include <string_view>
#include <vector>

#include "records/analysis.hpp"
#include "records/enums.hpp"
#include "rules/press.hpp"

namespace tamrix::rules {

// Overwrites every press's slot by the spread mode; keeps the list's order and everything else.
void spread_slots(const Analysis& analysis, std::vector<Press>& presses, Spread spread,
                  std::uint32_t spread_bars, std::string_view pad_id);

// The random mode's slot: 32-bit FNV-1a over the pad id's bytes, then the 8 little-endian bytes of
// the press time in whole milliseconds (rounded half away from zero, saturating).
std::uint32_t random_slot(std::string_view pad_id, double t);

}  // namespace tamrix::rules
