/*
 * Recovers the offset between a section's mean loudness and its stored db, so that sections whose
 * boundaries moved can be rated again on the same scale.
 */
#include "analysis/structure/events_common.hpp"

#include "analysis/structure/sections.hpp"

#include <algorithm>
#include <cmath>

namespace tamrix::analysis::events {

float reference_level(const Context& c, std::span<const Section> sections) {
  float r = -1e30f;
  for (const Section& s : sections) r = std::max(r, mean_db(c.f, c.fps, s.start, s.end) - s.db);
  return r;
}

void set_level(const Context& c, Section& s, float reference) {
  s.db = mean_db(c.f, c.fps, s.start, s.end) - reference;
  // Non-finite loudness is rated as equal to the reference.
  if (!std::isfinite(s.db)) s.db = 0.0f;
  s.level = level_of_db(s.db);
}

}  // namespace tamrix::analysis::events
