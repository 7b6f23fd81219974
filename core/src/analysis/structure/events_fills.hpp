#pragma once
// Fills: at least two rare hits in the last beats before a section or phrase ends.
#include "analysis/structure/events_common.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::analysis::events {

// The fills of the song in time order; none overlaps a build or a cut. bpb is the clamped beats
// per bar; fills last 2 beats when it exceeds 3.
std::vector<Event> find_fills(const Context& c, std::span<const Hit> hits, std::span<const Section> sections,
                              std::span<const Event> builds, std::span<const Event> cuts, std::uint8_t bpb);

}  // namespace tamrix::analysis::events
