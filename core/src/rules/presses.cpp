#include "rules/presses.hpp"

#include <cmath>
#include <limits>

#include "rules/beats.hpp"
#include "rules/stages.hpp"

namespace tamrix::rules {

namespace {
// A `max` from here up means "no upper limit": the default 1.0 must not cut accents above 1.
constexpr float open_window_from = 0.999f;
}  // namespace

float window_top(const PadRule& rule) {
  if (std::isfinite(rule.max) && rule.max < open_window_from) return std::max(rule.max, rule.min);
  return std::numeric_limits<float>::infinity();
}

std::vector<Press> presses(const Analysis& analysis, const PadRule& rule) {
  const std::vector<double> bt = beat_times(analysis);
  return filter_chain(analysis, rule, bt, source_candidates(analysis, rule, bt, window_top(rule)));
}

}  // namespace tamrix::rules
