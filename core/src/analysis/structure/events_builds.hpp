#pragma once
// Builds: a snare roll or a rising high band leading into a drop, and the sections they split.
#include "analysis/structure/events_common.hpp"

#include <span>
#include <vector>

namespace tamrix::analysis::events {

// One build before each drop that has one: a snare roll, else a high band rising bar by bar,
// else the build section before the drop. bpb is the clamped beats per bar.
std::vector<Event> find_builds(const Context& c, std::span<const Hit> hits, std::span<const Section> sections,
                               std::span<const Event> cuts, double bpb);

// Splits the section a strong build starts inside into its head and a build section, in place.
void split_build_sections(const Context& c, std::vector<Section>& sections, std::span<const Event> builds,
                          double bpb);

}  // namespace tamrix::analysis::events
