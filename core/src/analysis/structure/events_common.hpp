#pragma once
// What the musical-event detectors share: the song's beats and features, and the section level
// helpers they use when they move a section boundary.
#include "analysis/signal/onset_features.hpp"
#include "records/analysis.hpp"

#include <span>
#include <vector>

namespace tamrix::analysis::events {

// How far a section boundary may sit from a downbeat and still count as on it, in seconds.
constexpr double kDownbeatSlack = 0.1;

// The inputs every detector reads.
struct Context {
  std::span<const Beat> beats;
  std::vector<double> d;  // downbeat times
  const OnsetFeatures& f;
  double fps;
  double duration;
};

// The song's reference level, recovered from the sections' own loudness and db.
float reference_level(const Context& c, std::span<const Section> sections);

// Sets the section's db and level from its loudness against the reference.
void set_level(const Context& c, Section& s, float reference);

}  // namespace tamrix::analysis::events
