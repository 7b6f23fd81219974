// The filter chain and the hand edits, each over kick hits placed for it on a 0.5 s beat grid.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rules/presses.hpp"
#include "songs.hpp"

namespace tamrix::rules {
namespace {

using namespace test;

struct ChainCase {
  std::string name;
  std::vector<std::pair<double, float>> kicks;  // time, strength
  std::function<void(PadRule&)> edit;
  std::vector<Want> want;
};

std::vector<Want> at_strength(std::vector<double> times, float s = 0.6f) {
  std::vector<Want> out;
  for (double t : times) out.push_back({t, s});
  return out;
}

std::vector<std::pair<double, float>> kicks_at(std::vector<double> times, float s = 0.6f) {
  std::vector<std::pair<double, float>> out;
  for (double t : times) out.emplace_back(t, s);
  return out;
}

TEST(Chain, EachFilterKeepsWhatItShould) {
  const std::vector<ChainCase> cases = {
      {"song span", kicks_at({0.0, 20.0, 20.001}), [](PadRule&) {}, at_strength({0.0, 20.0})},
      // Grid: within a quarter step of a line and never more than 35 ms from it.
      {"grid beat", kicks_at({1.0, 1.03, 1.04, 1.25, 1.97}), [](PadRule& r) { r.grid = Grid::beat; },
       at_strength({1.0, 1.03, 1.97})},
      {"grid eighth", kicks_at({1.0, 1.25, 1.28, 1.3}), [](PadRule& r) { r.grid = Grid::eighth; },
       at_strength({1.0, 1.25, 1.28})},
      {"grid sixteenth", kicks_at({1.125, 1.155, 1.16, 1.19}), [](PadRule& r) { r.grid = Grid::sixteenth; },
       at_strength({1.125, 1.155})},
      // Sections: intro 2 [0, 4), drop 5 [4, 12), break 1 [12, 16), outro 3 [16, 20).
      {"level from 5", kicks_at({1.0, 5.0, 13.0, 17.0}), [](PadRule& r) { r.levelMin = 5; },
       at_strength({5.0})},
      {"level max 0 acts as 1", kicks_at({1.0, 5.0, 13.0, 17.0}), [](PadRule& r) { r.levelMax = 0; },
       at_strength({13.0})},
      {"levels 0 and 0 act as 1 and 1", kicks_at({1.0, 5.0, 13.0, 17.0}),
       [](PadRule& r) {
         r.levelMin = 0;
         r.levelMax = 0;
       },
       at_strength({13.0})},
      {"level max 9 acts as 5", kicks_at({1.0, 5.0, 13.0, 17.0}),
       [](PadRule& r) {
         r.levelMin = 3;
         r.levelMax = 9;
       },
       at_strength({5.0, 17.0})},
      {"level window", kicks_at({1.0, 5.0, 13.0, 17.0}),
       [](PadRule& r) {
         r.levelMin = 2;
         r.levelMax = 3;
       },
       at_strength({1.0, 17.0})},
      // The song's end lies in no section: the last section (outro, 3) judges it.
      {"end judged by the last section", kicks_at({1.0, 20.0}), [](PadRule& r) { r.levelMin = 3; },
       at_strength({20.0})},
      {"kinds", kicks_at({1.0, 5.0, 13.0, 17.0}),
       [](PadRule& r) {
         r.kinds = {SectionKind::break_, SectionKind::outro};
       },
       at_strength({13.0, 17.0})},
      {"ranges", kicks_at({0.8, 1.0, 1.1, 5.0, 7.0}),
       [](PadRule& r) {
         r.ranges = {{0.9, 1.1}, {5.0, 6.0}};
       },
       at_strength({1.0, 5.0})},
      // Beat positions: 1 the downbeat (within 1/8 beat), 0 off the beats.
      {"pos downbeat", kicks_at({0.0, 0.5, 1.0, 2.06, 2.07, 2.25}), [](PadRule& r) { r.pos = {1}; },
       at_strength({0.0, 2.06})},
      {"pos off the beats", kicks_at({0.0, 0.5, 1.0, 2.06, 2.07, 2.25}), [](PadRule& r) { r.pos = {0}; },
       at_strength({2.07, 2.25})},
      {"pos second and third", kicks_at({0.0, 0.5, 1.0, 2.06, 2.07, 2.25}),
       [](PadRule& r) {
         r.pos = {2, 3};
       },
       at_strength({0.5, 1.0})},
      // Snap with grid any: sixteenth lines; presses landing together leave the stronger, the
      // earlier of equals.
      {"snap",
       {{1.01, 0.6f}, {1.13, 0.6f}, {3.0, 0.6f}, {3.01, 0.6f}, {5.0, 0.6f}, {5.01, 0.9f}},
       [](PadRule& r) { r.snap = true; },
       {{1.0, 0.6f}, {1.125, 0.6f}, {3.0, 0.6f}, {5.0, 0.9f}}},
      {"snap to beats", kicks_at({1.02, 1.48}),
       [](PadRule& r) {
         r.snap = true;
         r.grid = Grid::beat;
       },
       at_strength({1.0, 1.5})},
      {"snap to eighths", kicks_at({1.27, 1.48}),
       [](PadRule& r) {
         r.snap = true;
         r.grid = Grid::eighth;
       },
       at_strength({1.25, 1.5})},
      {"every 2 skip 1", kicks_at({0, 1, 2, 3, 4, 5}),
       [](PadRule& r) {
         r.every = 2;
         r.skip = 1;
       },
       at_strength({1, 3, 5})},
      {"every 3", kicks_at({0, 1, 2, 3, 4, 5, 6}), [](PadRule& r) { r.every = 3; }, at_strength({0, 3, 6})},
      {"every 0 acts as 1", kicks_at({0, 1, 2}),
       [](PadRule& r) {
         r.every = 0;
         r.skip = 2;
       },
       at_strength({2})},
      // Minimum gap from the last kept press, which a stronger one replaces.
      {"min gap",
       {{0.0, 0.5f}, {0.05, 0.9f}, {0.12, 0.3f}, {0.3, 0.3f}, {1.0, 0.5f}, {1.05, 0.5f}},
       [](PadRule& r) {
         r.minGapMs = 100;
         r.min = 0.1f;
       },
       {{0.05, 0.9f}, {0.3, 0.3f}, {1.0, 0.5f}}},
      {"min gap chains replacements",
       {{0.0, 0.5f}, {0.08, 0.6f}, {0.16, 0.7f}, {0.3, 0.5f}},
       [](PadRule& r) { r.minGapMs = 100; },
       {{0.16, 0.7f}, {0.3, 0.5f}}},
      // Per bar: the strongest, the earlier of equals, kept in time order.
      {"per bar 1",
       {{0.5, 0.6f}, {1.0, 0.6f}, {2.5, 0.5f}, {3.0, 0.9f}},
       [](PadRule& r) { r.perBar = 1; },
       {{0.5, 0.6f}, {3.0, 0.9f}}},
      {"per bar 2",
       {{0.0, 0.7f}, {0.5, 0.9f}, {1.0, 0.8f}, {2.0, 0.6f}},
       [](PadRule& r) { r.perBar = 2; },
       {{0.5, 0.9f}, {1.0, 0.8f}, {2.0, 0.6f}}},
      {"removed", kicks_at({1.0, 2.0, 3.0}),
       [](PadRule& r) {
         r.removed = {1.025, 2.03, 3.0};
       },
       at_strength({2.0})},
      // Added: up to 1 s past the end, not within 10 ms of a press (added ones included), and
      // through none of the filters.
      {"added",
       kicks_at({1.0, 5.0}),
       [](PadRule& r) {
         r.added = {1.009, 1.01, 1.015, 20.9, 21.01, -0.1, 0.5};
         r.ranges = {{0.0, 2.0}};
       },
       {{0.5, 1.0f, true}, {1.0, 0.6f}, {1.01, 1.0f, true}, {20.9, 1.0f, true}}},
      {"added after removed",
       kicks_at({1.0}),
       [](PadRule& r) {
         r.removed = {1.0};
         r.added = {1.005};
       },
       {{1.005, 1.0f, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Analysis a = beat_song(20.0);
    a.sections = four_sections();
    for (const auto& [t, s] : c.kicks) a.hits.push_back(hit(t, HitKind::kick, s));
    PadRule rule;
    rule.source = RuleSource::kick;
    c.edit(rule);
    expect_presses(presses(a, rule), c.want);
  }
}

TEST(Chain, FiltersRunInOrder) {
  // Every/skip counts what the earlier filters kept; per bar sees what the gap kept.
  Analysis a = beat_song(20.0);
  for (double t : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5}) a.hits.push_back(hit(t, HitKind::kick, 0.6f));
  a.hits.push_back(hit(1.05, HitKind::kick, 0.9f));
  PadRule rule;
  rule.source = RuleSource::kick;
  rule.pos = {1, 3};     // 0, 1 (1.05), 2, 3 ... on beats 1 and 3 of their bars
  rule.every = 2;        // of 0, 1, 1.05, 2, 3: 0, 1.05, 3
  rule.minGapMs = 1100;  // 1.05 is 1.05 s after 0 and stronger: replaces it; 3 stays
  expect_presses(presses(a, rule), {{1.05, 0.9f}, {3.0, 0.6f}});
}

TEST(Chain, SectionsJudgeATimeOutsideThemByTheLast) {
  Analysis a = beat_song(20.0);
  a.sections = {Section{1.0, 10.0, 1, -20.0f, SectionKind::verse},
                Section{10.0, 20.0, 4, -8.0f, SectionKind::drop}};
  for (double t : {0.5, 5.0, 15.0}) a.hits.push_back(hit(t, HitKind::kick, 0.6f));
  PadRule rule;
  rule.source = RuleSource::kick;
  rule.levelMin = 4;
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{0.5, 15.0}));
  rule.levelMin = 1;
  rule.kinds = {SectionKind::verse};
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{5.0}));
  // Without sections the level and kind settings do nothing.
  a.sections.clear();
  rule.levelMin = 5;
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{0.5, 5.0, 15.0}));
}

TEST(Chain, BeatStepsNeedTwoBeats) {
  Analysis a = beat_song(20.0);
  a.beats.resize(1);
  for (double t : {1.01, 1.3, 1.31}) a.hits.push_back(hit(t, HitKind::kick, 0.6f));
  PadRule rule;
  rule.source = RuleSource::kick;
  rule.grid = Grid::beat;
  rule.snap = true;
  rule.perBar = 1;
  rule.pos = {1};
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{1.01, 1.3, 1.31}));
}

// A wave of 0.1 s blocks over 10 s: loud (200) but for a quiet stretch at 4.0..4.5 s (5) and
// silence from 8.0 s.
Analysis waved_song() {
  Analysis a = beat_song(10.0);
  a.wave.dt = 0.1;
  a.wave.peak.assign(100, 200);
  for (int i = 40; i < 46; ++i) a.wave.peak[i] = 5;
  for (int i = 80; i < 100; ++i) a.wave.peak[i] = 0;
  return a;
}

TEST(Chain, LoudnessAndTailForBeatAndSectionSources) {
  Analysis a = waved_song();
  PadRule rule;
  rule.source = RuleSource::bar;
  // Downbeats 0, 2, 4, 6, 8: 4.0 is followed by the quiet stretch, 8.0 lies past the last loud
  // block (7.9 s) less 0.12 s.
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{0.0, 2.0, 6.0}));
  // The quiet stretch is only judged 50..300 ms after the press: 3.7 s still reaches a loud block.
  rule.source = RuleSource::beat;
  rule.min = 0.1f;
  rule.ranges = {{3.4, 4.2}};
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{3.5}));
  a.beats.push_back(Beat{3.7, 1, 4, 0.5f});
  std::ranges::sort(a.beats, {}, &Beat::t);
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{3.5, 3.7}));
  // Hits are not judged by loudness or the tail.
  PadRule kicks;
  kicks.source = RuleSource::kick;
  for (double t : {4.0, 9.9}) a.hits.push_back(hit(t, HitKind::kick, 0.6f));
  EXPECT_EQ(times_of(presses(a, kicks)), (std::vector<double>{4.0, 9.9}));
}

TEST(Chain, TailLimitWithoutAWave) {
  Analysis a = beat_song(2.1);  // beats to 2.0 s; the tail limit is 1.98 s
  a.beats.push_back(Beat{2.0, 1, 1, 0.99f});
  a.sections = {Section{0.0, 1.0, 2, -12.0f, SectionKind::intro},
                Section{1.0, 2.1, 5, -6.0f, SectionKind::drop}};
  PadRule rule;
  rule.source = RuleSource::bar;
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{0.0}));
  a.duration = 2.13;
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{0.0, 2.0}));
  a.duration = 2.1;
  a.sections[1].start = 1.99;
  rule.source = RuleSource::section;
  EXPECT_TRUE(presses(a, rule).empty());
}

TEST(Chain, LoudLevelIsTheByteAtRankFloorOf99Percent) {
  // 59,400 blocks at 5 and 600 at 255: the sorted row's byte at floor(0.99 L) = 59400 is the
  // first 255, one rank lower it would be 5. With 255 as the loud level a press in the quiet
  // part is dropped.
  Analysis a = beat_song(600.0);
  a.wave.dt = 0.01;
  a.wave.peak.assign(60000, 5);
  for (int i = 59400; i < 60000; ++i) a.wave.peak[i] = 255;
  PadRule rule;
  rule.source = RuleSource::bar;
  rule.ranges = {{9.0, 11.0}};
  EXPECT_TRUE(presses(a, rule).empty());
  // With the quiet level as the reference the same press stays.
  std::ranges::fill(a.wave.peak, 5);
  a.wave.peak.back() = 255;
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{10.0}));
}

}  // namespace
}  // namespace tamrix::rules
