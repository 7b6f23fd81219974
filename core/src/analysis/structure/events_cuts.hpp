#pragma once
// Cuts: the loudness falls sharply and comes back within a few bars.
#include "analysis/structure/events_common.hpp"

#include <span>
#include <vector>

namespace tamrix::analysis::events {

// The cuts of the song in time order, each at the plain cut strength.
std::vector<Event> find_cuts(const Context& c);

// Raises the strength of each cut that ends where a drop or a loud section starts.
void rate_cuts(const Context& c, std::vector<Event>& cuts, std::span<const Section> sections);

}  // namespace tamrix::analysis::events
