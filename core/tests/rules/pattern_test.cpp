// The pattern step: items kept where the song's hits recur in a section's bars.
#include <gtest/gtest.h>

#include "rules/pattern.hpp"
#include "rules/presses.hpp"
#include "songs.hpp"

namespace tamrix::rules {
namespace {

using namespace test;

// Beats every 0.5 s over `bars` bars of 4 beats, no sections.
Analysis bars_song(int bars) {
  Analysis a;
  a.duration = bars * 2.0;
  add_beats(a, 0.0, 0.5, bars * 4);
  return a;
}

// An item on beat `beat` (0-based over the song) plus a fraction.
PatternItem item_at(double b, float s = 0.5f) { return PatternItem{b * 0.5, b, s}; }

TEST(Pattern, ShareOfBarsDecides) {
  const Analysis a = bars_song(20);
  std::vector<PatternItem> items;
  // Downbeats of 7 of the 20 bars (35%: kept), the "and" of beat 2 in 6 bars (30%: dropped).
  for (int bar = 0; bar < 7; ++bar) items.push_back(item_at(bar * 4.0));
  for (int bar = 0; bar < 6; ++bar) items.push_back(item_at(bar * 4.0 + 1.5));
  const auto keep = pattern_by_section(a, items, false);
  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(keep[i], i < 7) << i;
}

TEST(Pattern, StrongItemsStayUnlessStrict) {
  const Analysis a = bars_song(4);
  const std::vector<PatternItem> items = {item_at(1.5, 0.8f), item_at(5.25, 0.79f)};
  EXPECT_EQ(pattern_by_section(a, items, false), (std::vector<bool>{true, false}));
  EXPECT_EQ(pattern_by_section(a, items, true), (std::vector<bool>{false, false}));
}

TEST(Pattern, ItemsOffTheBeatListStay) {
  const Analysis a = bars_song(4);
  const std::vector<PatternItem> items = {item_at(-0.5), item_at(16.0), item_at(15.9), item_at(2.25)};
  // -0.5 and 16 have no beat; 15.9 rounds into beat 16 (none either); 2.25 is a lone sixteenth.
  EXPECT_EQ(pattern_by_section(a, items, true), (std::vector<bool>{true, true, true, false}));
}

TEST(Pattern, RoundingUpAWholeBeatLandsOnTheNextBeat) {
  const Analysis a = bars_song(4);
  // 3.9 lies nearer beat 4 (the next bar's downbeat) than any sixteenth of beat 3: it counts with
  // the downbeats of bars 2 and 3 (3 of 4 bars), while 3.6 sits alone on a sixteenth of bar 0's
  // last beat.
  const std::vector<PatternItem> items = {item_at(3.9), item_at(8.0), item_at(12.0), item_at(3.6)};
  EXPECT_EQ(pattern_by_section(a, items, true), (std::vector<bool>{true, true, true, false}));
}

TEST(Pattern, SectionsCountTheirOwnBars) {
  Analysis a = bars_song(8);
  // A two-bar section and a six-bar one. One downbeat item in the short section is half its bars;
  // two in the long one are a third.
  a.sections = {Section{0.0, 4.0, 3, -10.0f, SectionKind::verse},
                Section{4.0, 16.0, 4, -8.0f, SectionKind::drop}};
  const std::vector<PatternItem> items = {item_at(0.0), item_at(8.0), item_at(12.0)};
  EXPECT_EQ(pattern_by_section(a, items, true), (std::vector<bool>{true, false, false}));
  // Times outside every section count with the first.
  a.sections = {Section{4.0, 16.0, 4, -8.0f, SectionKind::drop},
                Section{16.0, 20.0, 4, -8.0f, SectionKind::outro}};
  const std::vector<PatternItem> early = {item_at(0.0), item_at(4.0)};
  // The first section counts bars 0 and 1 (outside every section) and 2..7: two of its eight bars
  // are too few. Counted with the last (outro, no bars of its own) they would have stayed.
  EXPECT_EQ(pattern_by_section(a, early, true), (std::vector<bool>{false, false}));
}

TEST(Pattern, HitSourcesUseItWhenAsked) {
  Analysis a = bars_song(4);
  // Kicks on every downbeat and one lone kick on an off-beat sixteenth.
  for (int bar = 0; bar < 4; ++bar) a.hits.push_back(hit(bar * 2.0, HitKind::kick, 0.6f));
  a.hits.push_back(hit(2.625, HitKind::kick, 0.9f));
  std::ranges::sort(a.hits, {}, &Hit::t);
  PadRule rule;
  rule.source = RuleSource::kick;
  EXPECT_EQ(times_of(presses(a, rule)).size(), 5u);
  rule.pattern = true;
  EXPECT_EQ(times_of(presses(a, rule)).size(), 5u);  // strong enough to stay
  rule.snap = true;                                  // strict: it goes (and the rest snap)
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{0.0, 2.0, 4.0, 6.0}));
  // The accent source judges the hit's strength, not its accent value.
  Analysis b = bars_song(4);
  b.hits = {Hit{2.625, HitKind::onset, 0.9f, 0.6f, 0.0f, 5.25}};
  rule.snap = false;
  rule.source = RuleSource::accent;
  EXPECT_EQ(times_of(presses(b, rule)), (std::vector<double>{2.625}));
  b.hits[0].s = 0.6f;
  b.hits[0].a = 0.9f;
  EXPECT_TRUE(presses(b, rule).empty());
}

TEST(Pattern, OffbeatItemsSitOnTheHalfBeat) {
  Analysis a = bars_song(4);
  // Hats on the "and" of beat 1 in every bar, one on beat 3's "and" once; pattern keeps the first.
  for (int bar = 0; bar < 4; ++bar) a.hits.push_back(hit(bar * 2.0 + 0.26, HitKind::hat, 0.6f));
  a.hits.push_back(hit(1.25, HitKind::hat, 0.6f));
  std::ranges::sort(a.hits, {}, &Hit::t);
  PadRule rule;
  rule.source = RuleSource::offbeat;
  rule.pattern = true;
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{0.26, 2.26, 4.26, 6.26}));
}

}  // namespace
}  // namespace tamrix::rules
