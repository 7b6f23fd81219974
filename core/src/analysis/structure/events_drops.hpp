#pragma once
// Drop alignment: a drop section starts on the downbeat where the low end comes in.
#include "analysis/structure/events_common.hpp"

#include <span>
#include <vector>

namespace tamrix::analysis::events {

// Moves each drop's start (and the end of the section before it) onto the downbeat a cut ends on
// or the low band jumps up at, levels both sections again and turns a quieter verse or drop
// before it into a build, in place.
void align_drops(const Context& c, std::vector<Section>& sections, std::span<const Event> cuts);

}  // namespace tamrix::analysis::events
