#include "analysis/structure/events.hpp"

#include "analysis/rhythm/beats.hpp"
#include "analysis/structure/events_builds.hpp"
#include "analysis/structure/events_common.hpp"
#include "analysis/structure/events_cuts.hpp"
#include "analysis/structure/events_drops.hpp"
#include "analysis/structure/events_fills.hpp"

#include <algorithm>

namespace tamrix::analysis {

// Each step reads the sections as the steps before it left them: drops move onto their downbeat
// before cuts are rated against them, and builds split sections before fills look for section ends.
std::vector<Event> musical_events(std::span<const Beat> beats, std::span<const Hit> hits,
                                  std::vector<Section>& sections, const OnsetFeatures& f, double fps,
                                  double duration, std::uint8_t bpb_in) {
  const std::uint8_t bpb = std::clamp<std::uint8_t>(bpb_in, 2, 12);
  const events::Context c{beats, downbeat_times(beats), f, fps, duration};

  std::vector<Event> cuts = events::find_cuts(c);
  events::align_drops(c, sections, cuts);
  events::rate_cuts(c, cuts, sections);
  std::vector<Event> builds = events::find_builds(c, hits, sections, cuts, bpb);
  events::split_build_sections(c, sections, builds, bpb);
  std::vector<Event> fills = events::find_fills(c, hits, sections, builds, cuts, bpb);

  std::vector<Event> out;
  out.reserve(builds.size() + cuts.size() + fills.size());
  out.insert(out.end(), builds.begin(), builds.end());
  out.insert(out.end(), cuts.begin(), cuts.end());
  out.insert(out.end(), fills.begin(), fills.end());
  std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) { return a.start < b.start; });
  return out;
}

}  // namespace tamrix::analysis
