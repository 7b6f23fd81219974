/*
 * Finds short bursts of unusual drum hits just before a section or a four-bar phrase ends. Each
 * kick, snare and clap is first placed on a sixteenth of its bar, and it counts as rare when few
 * bars of its section have that kind of hit there. The scan then walks the bars in order, looks
 * only at the last beats of those that end a section or phrase, and skips windows that a build or
 * cut overlaps. Builds and cuts must therefore be found beforehand, and sections should already
 * have their final boundaries.
 */
#include "analysis/structure/events_fills.hpp"

#include "analysis/rhythm/beats.hpp"
#include "analysis/structure/sections.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace tamrix::analysis::events {
namespace {

// Fills: at least two rare hits in the last beats before a section or phrase ends.
constexpr float kMinFillStrength = 0.2f;
constexpr double kRareShare = 0.3;  // of the section's bars with a hit on that sixteenth
constexpr std::size_t kMinFillBeats = 8;
constexpr std::size_t kMinFillDownbeats = 4;
constexpr double kLongFillBeats = 2.0;  // above 3 beats per bar
constexpr double kShortFillBeats = 1.0;
constexpr std::uint32_t kPhraseBarMask = 3;  // a phrase is 4 bars
constexpr double kFillEdge = 0.02;           // s
constexpr double kMinFillGap = 0.025;        // s between counted hits
constexpr double kFillLead = 0.005;
constexpr double kFillTail = 0.001;
constexpr float kFillStrengthPerHit = 0.25f;
constexpr double kSectionProbe = 0.01;  // s after a downbeat where its section is looked up

// Both comparisons are strict, so an event that merely touches the window's edge does not block
// it.
bool overlaps(const Event& e, double a, double b) { return e.start < b && e.end > a; }

// The bar numbers of the downbeats inside each section (start <= t < end).
std::map<std::size_t, std::set<std::int32_t>> bars_of_sections(std::span<const Beat> beats,
                                                               std::span<const Section> sections) {
  std::map<std::size_t, std::set<std::int32_t>> bars;
  for (const Beat& b : beats) {
    if (b.n != 1) continue;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      if (sections[i].start <= b.t && b.t < sections[i].end) {
        bars[i].insert(b.bar);
        break;
      }
    }
  }
  return bars;
}

// Times of the strong kick, snare and clap hits on a sixteenth of the bar that fewer than
// kRareShare of their section's bars have for that kind, ascending.
std::vector<double> rare_hit_times(const Context& c, std::span<const Hit> hits,
                                   std::span<const Section> sections) {
  struct Candidate {
    double t = 0.0;
    HitKind kind = HitKind::kick;
    // Stays -1 when the hit has no sixteenth; such hits are neither counted nor reported as rare.
    std::int64_t slot = -1;
    std::int32_t bar = 0;
    std::size_t section = 0;
  };
  std::vector<Candidate> cands;
  for (const Hit& h : hits) {
    // The negated comparison also drops a NaN strength.
    if (!(h.kind == HitKind::kick || h.kind == HitKind::snare || h.kind == HitKind::clap) ||
        !(h.s >= kMinFillStrength))
      continue;
    Candidate cand;
    cand.t = h.t;
    cand.kind = h.kind;
    cand.section = section_index(sections, h.t);
    if (const std::optional<BarSixteenth> at = bar_sixteenth(h.b, c.beats)) {
      cand.slot = at->slot;
      cand.bar = c.beats[at->beat].bar;
    }
    cands.push_back(cand);
  }

  const std::map<std::size_t, std::set<std::int32_t>> section_bars = bars_of_sections(c.beats, sections);
  // Bar numbers are kept in sets, so repeated hits on one sixteenth of the same bar count once.
  std::map<std::tuple<std::size_t, HitKind, std::int64_t>, std::set<std::int32_t>> slot_bars;
  for (const Candidate& cand : cands) {
    if (cand.slot >= 0) slot_bars[{cand.section, cand.kind, cand.slot}].insert(cand.bar);
  }
  std::vector<double> rare;
  for (const Candidate& cand : cands) {
    if (cand.slot < 0) continue;
    const auto it = section_bars.find(cand.section);
    // At least 1, which avoids dividing by zero; a section without downbeats then gets a share of
    // 1 or more and yields no rare hits.
    const std::size_t bars = std::max<std::size_t>(it == section_bars.end() ? 0 : it->second.size(), 1);
    const double share = static_cast<double>(slot_bars[{cand.section, cand.kind, cand.slot}].size()) /
                         static_cast<double>(bars);
    // In an 8-bar section, a sixteenth hit in 2 bars (0.25) is rare and one hit in 3 bars (0.375)
    // is not. With three bars or fewer even a single bar is too large a share.
    if (share < kRareShare) rare.push_back(cand.t);
  }
  std::sort(rare.begin(), rare.end());
  return rare;
}

}  // namespace

std::vector<Event> find_fills(const Context& c, std::span<const Hit> hits, std::span<const Section> sections,
                              std::span<const Event> builds, std::span<const Event> cuts, std::uint8_t bpb) {
  std::vector<Event> fills;
  const std::vector<double>& d = c.d;
  if (c.beats.size() < kMinFillBeats || d.size() < kMinFillDownbeats) return fills;
  const std::vector<double> rare = rare_hit_times(c, hits, sections);

  const double length = bpb > 3 ? kLongFillBeats : kShortFillBeats;
  // Indexed in step with d, so both must list the same downbeats in the same order.
  std::vector<std::int32_t> down_bar;
  for (const Beat& b : c.beats) {
    if (b.n == 1) down_bar.push_back(b.bar);
  }
  for (std::size_t k = 0; k + 1 < d.size(); ++k) {
    const bool section_ends =
        section_index(sections, d[k + 1] + kSectionProbe) != section_index(sections, d[k] + kSectionProbe);
    // True for bar numbers 3, 7, 11 and so on, the last of each four counted from 0.
    const bool phrase_ends = (static_cast<std::uint32_t>(down_bar[k]) & kPhraseBarMask) == kPhraseBarMask;
    if (!section_ends && !phrase_ends) continue;
    // With 4 beats per bar and downbeats at 10 s and 12 s, the window opens at 12 - 2 * 2 / 4 -
    // 0.02 = 10.98 s.
    const double ws = d[k + 1] - length * (d[k + 1] - d[k]) / static_cast<double>(bpb) - kFillEdge;
    const double we = d[k + 1];
    bool blocked = false;
    for (const Event& e : builds) blocked = blocked || overlaps(e, ws, we);
    for (const Event& e : cuts) blocked = blocked || overlaps(e, ws, we);
    if (blocked) continue;
    std::vector<double> kept;
    // The binary search relies on rare being sorted; stopping short of we keeps hits on the next
    // downbeat out.
    for (auto it = std::lower_bound(rare.begin(), rare.end(), ws); it != rare.end() && *it < we - kFillEdge;
         ++it) {
      // A kick and clap struck together count as one hit.
      if (kept.empty() || *it >= kept.back() + kMinFillGap) kept.push_back(*it);
    }
    if (kept.size() >= 2) {
      // Two hits give strength 0.5, and four or more give 1.
      fills.push_back({EventKind::fill, kept.front() - kFillLead, we - kFillTail,
                       std::min(kFillStrengthPerHit * static_cast<float>(kept.size()), 1.0f)});
    }
  }
  return fills;
}

}  // namespace tamrix::analysis::events
