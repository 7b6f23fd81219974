// Analyses no analyser writes but an edited file can hold: equal beat times, beats out of order,
// huge values. Every source with every beat step on gives finite presses, and nothing reads out
// of bounds (the sanitizer build checks the latter).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "records/enums.hpp"
#include "rules/presses.hpp"
#include "rules/spread.hpp"
#include "songs.hpp"

namespace tamrix::rules {
namespace {

using namespace test;

// The largest finite double: it passes any isfinite test itself, yet huge - (-huge) or huge * 2
// overflows to infinity.
constexpr double huge = std::numeric_limits<double>::max();
constexpr float huge_f = std::numeric_limits<float>::max();

// Hits of every kind at the given times, accents and strengths between the window's ends.
void add_hits(Analysis& a, std::vector<double> times, double b) {
  for (std::size_t i = 0; i < times.size(); ++i) {
    for (std::size_t k = 0; k < EnumNames<HitKind>::names.size(); ++k) {
      // Every kind shares one time, so equal times are common, and `b` is stored as given instead
      // of being derived from the time as `hit` does, so the two can disagree.
      a.hits.push_back(Hit{times[i], static_cast<HitKind>(k), 0.9f, 0.9f, 0.9f, b});
    }
  }
}

std::vector<std::pair<std::string, Analysis>> edited_analyses() {
  std::vector<std::pair<std::string, Analysis>> out;
  {
    Analysis a = beat_song(10.0);
    for (Beat& b : a.beats) b.t = 2.0;  // every beat at the same time
    add_hits(a, {1.0, 2.0, 3.0}, 4.0);
    // The build has zero length, so a fraction of the way through it would be 0 / 0.
    a.events = {Event{EventKind::build, 1.0, 1.0, 0.5f}, Event{EventKind::fill, 0.0, 5.0, 0.5f}};
    a.sections = {Section{2.0, 2.0, 3, 0.0f, SectionKind::drop},
                  Section{2.0, 2.0, 3, 0.0f, SectionKind::drop}};
    out.emplace_back("equal beats", a);
  }
  {
    Analysis a = beat_song(10.0);
    std::ranges::reverse(a.beats);  // out of order
    // Set after the reversal, so these replace the beats that stood at 8.0 s and 7.0 s.
    a.beats[3].t = -huge;
    a.beats[5].t = huge;
    add_hits(a, {0.5, 2.0, 9.0}, huge);
    a.sections = four_sections();
    std::ranges::reverse(a.sections);
    a.events = {Event{EventKind::build, -huge, huge, huge_f}, Event{EventKind::cut, 1.0, 2.0, huge_f}};
    out.emplace_back("disordered and huge beats", a);
  }
  {
    Analysis a = beat_song(10.0);
    // Two beats are just enough for the beat steps to run, but their interval overflows to
    // infinity. The lowest int is written as a subtraction because 2147483648 does not fit an int.
    a.beats = {Beat{-huge, -2147483647 - 1, 255, huge_f}, Beat{huge, 2147483647, 0, -huge_f}};
    add_hits(a, {0.0, 5.0, 10.0}, -huge);
    // Dividing 5 s by this block length gives 5e300, far beyond any integer index, so the index
    // has to be limited before it is converted.
    a.wave.dt = 1e-300;
    a.wave.peak.assign(1000, 200);
    a.events = {Event{EventKind::build, 0.0, 10.0, 0.5f}, Event{EventKind::fill, -huge, huge, 0.5f}};
    out.emplace_back("beats at the ends of the number line", a);
  }
  {
    Analysis a = beat_song(10.0);
    a.duration = huge;
    a.wave.dt = huge;
    a.wave.peak.assign(10, 100);
    add_hits(a, {1.0, 1e300}, 1e300);
    a.sections = {Section{-huge, huge, 9, 0.0f, SectionKind::outro}};
    out.emplace_back("huge duration and blocks", a);
  }
  return out;
}

TEST(EditedAnalyses, GiveFinitePresses) {
  for (const auto& [name, a] : edited_analyses()) {
    // The cast below needs the names to stand in enum order from 0.
    for (std::size_t source = 0; source < EnumNames<RuleSource>::names.size(); ++source) {
      for (const bool snap : {false, true}) {
        SCOPED_TRACE(name + " / " + std::string(EnumNames<RuleSource>::names[source]) +
                     (snap ? " / snap" : ""));
        PadRule rule;
        rule.source = static_cast<RuleSource>(source);
        rule.min = 0.0f;
        // Snap also makes the pattern step strict, so both of its modes run.
        rule.snap = snap;
        rule.grid = snap ? Grid::eighth : Grid::sixteenth;
        rule.perBar = 2;
        rule.pos = {0, 1, 2, 3, 4};
        rule.pattern = true;
        rule.minGapMs = 1;
        rule.added = {1.0, huge, -huge};
        std::vector<Press> list = presses(a, rule);
        for (const Spread spread : {Spread::strength, Spread::beat, Spread::bars, Spread::random}) {
          // Each spread works on the list the previous one left, so the strength slots are checked
          // before the next pass, and the checks after the loop cover spreading too.
          spread_slots(a, list, spread, 4, "p1");
          if (spread == Spread::strength) {
            for (const Press& p : list) EXPECT_LE(p.slot, 999u);
          }
        }
        for (const Press& p : list) {
          EXPECT_TRUE(std::isfinite(p.t)) << p;
          EXPECT_TRUE(std::isfinite(p.s)) << p;
        }
        // Equal times pass, since the order checked is non-descending.
        EXPECT_TRUE(std::ranges::is_sorted(list, {}, &Press::t));
      }
    }
  }
}

}  // namespace
}  // namespace tamrix::rules
