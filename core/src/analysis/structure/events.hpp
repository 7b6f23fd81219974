#pragma once
// Musical events (cuts, builds, fills) and the section refinement they bring.
#include "analysis/signal/onset_features.hpp"
#include "records/analysis.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace tamrix::analysis {

// The events of the song sorted by start (builds before cuts before fills on equal starts). Moves
// drop starts onto the downbeat where the low end comes in and splits strong builds into their
// own sections, in place. bpb is the clamped beats per bar; fills last 2 beats when it exceeds 3
// (the same as the unclamped option exceeding 3).
std::vector<Event> musical_events(std::span<const Beat> beats, std::span<const Hit> hits,
                                  std::vector<Section>& sections, const OnsetFeatures& f, double fps,
                                  double duration, std::uint8_t bpb);

}  // namespace tamrix::analysis
