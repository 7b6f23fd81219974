#include "analysis/structure/events.hpp"
#include "analysis/structure/sections.hpp"

#include <gtest/gtest.h>

#include "beat_grid.hpp"

#include <cmath>

namespace tamrix {
namespace {

using structure_test::kFps;

using structure_test::beats_of;

analysis::OnsetFeatures flat(double seconds, float db = -10.0f) {
  analysis::OnsetFeatures f;
  const auto n = static_cast<std::size_t>(std::lround(seconds * kFps));
  f.loud_db.assign(n, db);
  f.low_energy.assign(n, std::pow(10.0f, db / 10.0f));
  f.high_log.assign(n, 0.0f);
  return f;
}

// Sections with the db their curves give against the loudest of them.
void rate(std::vector<Section>& sections, const analysis::OnsetFeatures& f) {
  float top = -1e9f;
  for (const Section& s : sections) top = std::max(top, analysis::mean_db(f, kFps, s.start, s.end));
  for (Section& s : sections) {
    s.db = analysis::mean_db(f, kFps, s.start, s.end) - top;
    s.level = analysis::level_of_db(s.db);
  }
}

std::vector<Event> of_kind(const std::vector<Event>& events, EventKind kind) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if (e.kind == kind) out.push_back(e);
  }
  return out;
}

// A kick on every beat and a snare on beats 2 and 4, as final hits with their beat positions.
std::vector<Hit> groove(std::size_t beats) {
  std::vector<Hit> hits;
  for (std::size_t i = 0; i < beats; ++i) {
    const double t = 0.5 * static_cast<double>(i);
    hits.push_back({.t = t, .kind = HitKind::kick, .s = 0.8f, .b = static_cast<double>(i)});
    if (i % 2 == 1) hits.push_back({.t = t, .kind = HitKind::snare, .s = 0.8f, .b = static_cast<double>(i)});
  }
  return hits;
}

TEST(MusicalEvents, NothingWithoutMaterial) {
  std::vector<Section> none;
  EXPECT_TRUE(analysis::musical_events({}, {}, none, analysis::OnsetFeatures{}, kFps, 0.0, 4).empty());
  // Seven beats: no cuts and no fills, even with a deep dip and rare hits.
  analysis::OnsetFeatures f = flat(10.0);
  for (std::size_t i = 200; i < 240; ++i) f.loud_db[i] = -30.0f;
  std::vector<Section> one{{0.0, 10.0, 3, 0.0f, SectionKind::verse}};
  std::vector<Hit> hits = groove(7);
  const std::vector<Event> out = analysis::musical_events(beats_of(7), hits, one, f, kFps, 10.0, 4);
  EXPECT_TRUE(out.empty());
}

struct CutCase {
  const char* name;
  double dip_start;
  double dip_seconds;
  float depth;
  double drop_at;  // a drop section starting here, 0 for none
  std::size_t cuts;
  double start, end;
  float s;
};

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, DipsBecomeCuts) {
  const CutCase& c = GetParam();
  analysis::OnsetFeatures f = flat(20.0);
  const auto a = static_cast<std::size_t>(std::lround(c.dip_start * kFps));
  const auto b = static_cast<std::size_t>(std::lround((c.dip_start + c.dip_seconds) * kFps));
  for (std::size_t i = a; i < b; ++i) f.loud_db[i] = -10.0f - c.depth;
  std::vector<Section> sections{{0.0, 20.0, 5, 0.0f, SectionKind::verse}};
  if (c.drop_at > 0.0) {
    sections = {{0.0, c.drop_at, 5, 0.0f, SectionKind::verse}, {c.drop_at, 20.0, 5, 0.0f, SectionKind::drop}};
  }
  const auto events = analysis::musical_events(beats_of(40), {}, sections, f, kFps, 20.0, 4);
  const auto cuts = of_kind(events, EventKind::cut);
  ASSERT_EQ(cuts.size(), c.cuts) << c.name;
  if (c.cuts == 0) return;
  EXPECT_NEAR(cuts[0].start, c.start, 1e-9) << c.name;
  EXPECT_NEAR(cuts[0].end, c.end, 1e-9) << c.name;
  EXPECT_EQ(cuts[0].s, c.s) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, Cuts,
                         ::testing::Values(
                             // 13 dB down for 0.4 s at 120 BPM: the start snaps onto the beat at 10 s; 10.4
                             // is too far from any beat or half beat to move.
                             CutCase{"plain", 10.0, 0.4, 13.0f, 0.0, 1, 10.0, 10.4, 0.7f},
                             // A drop starting within 0.6 s of the end makes it a strong cut.
                             CutCase{"drop_after", 10.0, 0.4, 13.0f, 11.0, 1, 10.0, 10.4, 1.0f},
                             CutCase{"drop_too_late", 10.0, 0.4, 13.0f, 11.5, 1, 10.0, 10.4, 0.7f},
                             // The recovery at 10.52 snaps onto the half beat at 10.5.
                             CutCase{"snapped_end", 10.0, 0.52, 13.0f, 0.0, 1, 10.0, 10.5, 0.7f},
                             CutCase{"too_shallow", 10.0, 0.4, 11.0f, 0.0, 0, 0, 0, 0},
                             CutCase{"too_short", 10.0, 0.3, 13.0f, 0.0, 0, 0, 0, 0},
                             CutCase{"too_long", 10.0, 4.5, 13.0f, 0.0, 0, 0, 0, 0}));

TEST(DropAlignment, TheDropStartsWhereTheLowEndComesIn) {
  // Twenty bars of 2 s. The section stage put the drop at 16 s, but the low end comes in at 18 s.
  analysis::OnsetFeatures f = flat(40.0);
  for (std::size_t i = 0; i < 1800; ++i) f.low_energy[i] = 1e-5f;
  std::vector<Section> sections{{0.0, 16.0, 3, 0.0f, SectionKind::verse},
                                {16.0, 40.0, 5, 0.0f, SectionKind::drop}};
  rate(sections, f);
  analysis::musical_events(beats_of(80), {}, sections, f, kFps, 40.0, 4);
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0].end, 18.0);
  EXPECT_EQ(sections[1].start, 18.0);
  // Both are measured against the reference the sections had before: the drop without its quiet
  // first bar is now a little louder than it.
  const float reference = analysis::mean_db(f, kFps, 16.0, 40.0);
  EXPECT_FLOAT_EQ(sections[1].db, analysis::mean_db(f, kFps, 18.0, 40.0) - reference);
  EXPECT_GT(sections[1].db, 0.0f);
  EXPECT_EQ(sections[1].level, 5);
  EXPECT_LT(sections[0].db, -10.0f);
  EXPECT_EQ(sections[0].kind, SectionKind::verse);  // the first section never becomes a build
}

struct RollCase {
  const char* name;
  std::size_t groove_bars;  // bars of backbeat snares before the roll
  std::size_t roll_bars;
  double start;  // expected build start
};

class SnareRolls : public ::testing::TestWithParam<RollCase> {};

TEST_P(SnareRolls, BuildFromTheFirstRollBar) {
  const RollCase& c = GetParam();
  const std::size_t bars = c.groove_bars + c.roll_bars;
  const double drop = 2.0 * static_cast<double>(bars);
  std::vector<Hit> hits;
  for (std::size_t bar = 0; bar < bars; ++bar) {
    const double t0 = 2.0 * static_cast<double>(bar);
    if (bar < c.groove_bars) {
      hits.push_back({.t = t0 + 0.5, .kind = HitKind::snare, .s = 0.5f});
      hits.push_back({.t = t0 + 1.5, .kind = HitKind::clap, .s = 0.5f});
    } else {
      for (int k = 0; k < 16; ++k) hits.push_back({.t = t0 + 0.125 * k, .kind = HitKind::snare, .s = 0.5f});
    }
  }
  const double duration = drop + 16.0;
  std::vector<Section> sections{{0.0, drop, 3, -6.0f, SectionKind::verse},
                                {drop, duration, 5, 0.0f, SectionKind::drop}};
  const auto builds =
      of_kind(analysis::musical_events(beats_of(static_cast<std::size_t>(duration * 2)), hits, sections,
                                       analysis::OnsetFeatures{}, kFps, duration, 4),
              EventKind::build);
  ASSERT_EQ(builds.size(), 1u) << c.name;
  EXPECT_NEAR(builds[0].start, c.start, 1e-9) << c.name;
  EXPECT_EQ(builds[0].end, drop);
  EXPECT_EQ(builds[0].s, 1.0f);
  // A strong build becomes a section of its own.
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_NEAR(sections[1].start, c.start, 1e-9);
  EXPECT_EQ(sections[1].kind, SectionKind::build);
  EXPECT_EQ(sections[2].kind, SectionKind::drop);
}

INSTANTIATE_TEST_SUITE_P(Cases, SnareRolls,
                         ::testing::Values(RollCase{"four_bars", 12, 4, 24.0 - 0.005},
                                           // 20 roll bars after 24 groove bars: only the last 16 count.
                                           RollCase{"twenty_bars_cut_at_sixteen", 24, 20,
                                                    2.0 * (44 - 16) - 0.005}));

TEST(Builds, RisingHighBandIntoTheDrop) {
  // The high band rises over the five bars before the drop at 24 s (bars 7 ... 11), flat before.
  analysis::OnsetFeatures f = flat(40.0);
  for (std::size_t i = 1400; i < 2400; ++i) f.high_log[i] = 0.2f * static_cast<float>((i - 1200) / 200);
  std::vector<Section> sections{{0.0, 24.0, 3, -6.0f, SectionKind::verse},
                                {24.0, 40.0, 5, 0.0f, SectionKind::drop}};
  const auto builds =
      of_kind(analysis::musical_events(beats_of(80), {}, sections, f, kFps, 40.0, 4), EventKind::build);
  ASSERT_EQ(builds.size(), 1u);
  EXPECT_NEAR(builds[0].start, 12.0 - 0.005, 1e-9);  // the bar the rise starts from
  EXPECT_EQ(builds[0].end, 24.0);
  EXPECT_EQ(builds[0].s, 0.8f);
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[1].kind, SectionKind::build);
}

TEST(Builds, AWeakBuildNeverSplitsASection) {
  std::vector<Section> sections{{0.0, 8.0, 5, 0.0f, SectionKind::verse},
                                {8.0, 24.0, 2, -10.0f, SectionKind::build},
                                {24.0, 40.0, 5, 0.0f, SectionKind::drop}};
  const auto events = analysis::musical_events(beats_of(80), {}, sections, flat(40.0), kFps, 40.0, 4);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Event{EventKind::build, 8.0, 24.0, 0.6f}));
  EXPECT_EQ(sections.size(), 3u);
}

TEST(Fills, RareHitsAtThePhraseEnd) {
  // Sixteen bars of groove; bar 7 (14 ... 16 s) adds three snares in its last two beats at places
  // no other bar uses, one of them doubled 20 ms later.
  std::vector<Hit> hits = groove(64);
  for (double b : {30.25, 30.29, 30.75, 31.25}) {
    hits.push_back({.t = 0.5 * b, .kind = HitKind::snare, .s = 0.6f, .b = b});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& x, const Hit& y) { return x.t < y.t; });
  std::vector<Section> sections{{0.0, 32.0, 4, 0.0f, SectionKind::verse}};
  const auto events = analysis::musical_events(beats_of(64), hits, sections, flat(32.0), kFps, 32.0, 4);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::fill);
  EXPECT_NEAR(events[0].start, 15.125 - 0.005, 1e-9);
  EXPECT_NEAR(events[0].end, 15.999, 1e-9);
  EXPECT_EQ(events[0].s, 0.75f);
}

TEST(Fills, NotInsideACutOrOnRegularHits) {
  std::vector<Hit> hits = groove(64);
  for (double b : {30.25, 30.75, 31.25})
    hits.push_back({.t = 0.5 * b, .kind = HitKind::snare, .s = 0.6f, .b = b});
  // The same extra snares in every bar are not rare.
  std::vector<Hit> regular = groove(64);
  for (int bar = 0; bar < 16; ++bar) {
    for (double off : {2.25, 2.75, 3.25}) {
      const double b = 4.0 * bar + off;
      regular.push_back({.t = 0.5 * b, .kind = HitKind::snare, .s = 0.6f, .b = b});
    }
  }
  for (auto* list : {&hits, &regular}) {
    std::stable_sort(list->begin(), list->end(), [](const Hit& x, const Hit& y) { return x.t < y.t; });
  }
  std::vector<Section> sections{{0.0, 32.0, 4, 0.0f, SectionKind::verse}};
  EXPECT_TRUE(analysis::musical_events(beats_of(64), regular, sections, flat(32.0), kFps, 32.0, 4).empty());
  // A dip over the fill's window makes a cut there, and the fill gives way to it.
  analysis::OnsetFeatures f = flat(32.0);
  for (std::size_t i = 1510; i < 1560; ++i) f.loud_db[i] = -25.0f;
  const auto events = analysis::musical_events(beats_of(64), hits, sections, f, kFps, 32.0, 4);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::cut);
}

}  // namespace
}  // namespace tamrix

namespace tamrix {
namespace {

TEST(MusicalEvents, BeatsWithoutDownbeatsOrSections) {
  std::vector<Beat> beats = beats_of(40);
  for (Beat& b : beats) b.n = 2;
  std::vector<Hit> hits = groove(40);
  std::vector<Section> none;
  analysis::OnsetFeatures f = flat(20.0);
  for (std::size_t i = 1000; i < 1040; ++i) f.loud_db[i] = -23.0f;
  const auto events = analysis::musical_events(beats, hits, none, f, kFps, 20.0, 4);
  // Only the cut needs neither: no builds, no fills, and no section to refine.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, EventKind::cut);
  EXPECT_EQ(events[0].s, 0.7f);
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tamrix
