#pragma once
// The downbeat shift: a whole-beat correction of an analysis' bar numbering that
// the user sets per song.
#include <cstdint>
#include <memory>

#include "records/analysis.hpp"

namespace tamrix::presses {

// Shift 0 gives `analysis` itself (shared, not copied). Any other shift gives a copy
// whose beats are renumbered from their position i in the beat list alone: with
// b = max(beatsPerBar, 1) and k = i - shift, bar = floor(k / b) and n = (k mod b) + 1,
// the remainder taken in 0..b-1. The arithmetic is 64-bit and `bar` saturates at
// the limits of its 32-bit field. A null analysis stays null.
std::shared_ptr<const Analysis> shifted_analysis(std::shared_ptr<const Analysis> analysis, std::int32_t shift);

}  // namespace tamrix::presses
