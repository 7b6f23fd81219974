#include "analysis/structure/sections.hpp"

#include <gtest/gtest.h>

#include "beat_grid.hpp"

#include <cmath>

namespace tamrix {
namespace {

using structure_test::kFps;
constexpr double kBar = 2.0;  // four beats of 0.5 s

// Beats of 0.5 s with a downbeat every fourth, the first downbeat at `first`.
std::vector<Beat> bars_of(std::size_t bars, double first = 0.0) {
  std::vector<Beat> out;
  for (std::size_t i = 0; i < bars * 4; ++i) {
    out.push_back({first + 0.5 * static_cast<double>(i), static_cast<std::int32_t>(i / 4),
                   static_cast<std::uint8_t>(i % 4 + 1), 0.5f});
  }
  return out;
}

// Curves where every bar has the loudness of its part: loud_db in dB and a low-band energy of the
// same power, so mean_db of a part is its dB value.
struct Part {
  std::size_t bars;
  float db;
};
analysis::OnsetFeatures features_of(const std::vector<Part>& parts, double first = 0.0, double tail = 0.0) {
  analysis::OnsetFeatures f;
  const auto lead = static_cast<std::size_t>(std::lround(first * kFps));
  const float lead_db = parts.empty() ? -60.0f : parts.front().db;
  f.loud_db.assign(lead, lead_db);
  for (const Part& p : parts)
    f.loud_db.insert(f.loud_db.end(), static_cast<std::size_t>(static_cast<double>(p.bars) * kBar * kFps),
                     p.db);
  f.loud_db.insert(f.loud_db.end(), static_cast<std::size_t>(std::lround(tail * kFps)), parts.back().db);
  for (float v : f.loud_db) f.low_energy.push_back(std::pow(10.0f, v / 10.0f));
  f.low_log.assign(f.loud_db.size(), 0.0f);
  f.high_log.assign(f.loud_db.size(), 0.0f);
  f.full.assign(f.loud_db.size(), 0.0f);
  f.kick.assign(f.loud_db.size(), 0.0f);
  return f;
}

TEST(MeanDb, HalfLoudnessHalfLowEnergy) {
  analysis::OnsetFeatures f;
  f.loud_db.assign(100, -10.0f);    // power 0.1
  f.low_energy.assign(100, 0.01f);  // -20 dB
  EXPECT_NEAR(analysis::mean_db(f, kFps, 0.0, 1.0), -15.0f, 1e-4);
  EXPECT_EQ(analysis::mean_db(analysis::OnsetFeatures{}, kFps, 0.0, 1.0), -110.0f);
  // A span past the end takes the last frame; a reversed span the single frame at its start.
  f.loud_db[99] = 0.0f;
  f.low_energy[99] = 1.0f;
  EXPECT_NEAR(analysis::mean_db(f, kFps, 5.0, 6.0), 0.0f, 1e-4);
  EXPECT_NEAR(analysis::mean_db(f, kFps, 0.5, 0.1), -15.0f, 1e-4);
}

TEST(FrameRange, NeverEmptyOnACurve) {
  const auto r = analysis::frame_range(kFps, 0.5, 0.2, 100);
  EXPECT_EQ(r.lo, 50u);
  EXPECT_EQ(r.hi, 51u);
  const auto end = analysis::frame_range(kFps, 0.5, 9.0, 100);
  EXPECT_EQ(end.hi, 99u);  // the last frame is reached only by spans that start on it
  const auto none = analysis::frame_range(kFps, 0.0, 1.0, 0);
  EXPECT_EQ(none.hi, none.lo);
}

TEST(LevelOfDb, Thresholds) {
  for (auto [db, level] : std::vector<std::pair<float, int>>{{0.0f, 5},
                                                             {-1.5f, 5},
                                                             {-1.6f, 4},
                                                             {-4.0f, 4},
                                                             {-4.1f, 3},
                                                             {-8.0f, 3},
                                                             {-8.1f, 2},
                                                             {-14.0f, 2},
                                                             {-14.1f, 1},
                                                             {NAN, 1}}) {
    EXPECT_EQ(analysis::level_of_db(db), level) << db;
  }
}

struct KindCase {
  const char* name;
  std::vector<Part> parts;
  std::vector<SectionKind> kinds;
  std::vector<int> levels;
};

class SectionKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(SectionKinds, CutsOnThePartsWithLevelsAndKinds) {
  const KindCase& c = GetParam();
  std::size_t bars = 0;
  for (const Part& p : c.parts) bars += p.bars;
  const std::vector<Beat> beats = bars_of(bars);
  const analysis::OnsetFeatures f = features_of(c.parts);
  const double duration = static_cast<double>(bars) * kBar;
  const std::vector<Section> out = analysis::find_sections(beats, f, kFps, duration);
  ASSERT_EQ(out.size(), c.parts.size()) << c.name;
  double start = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_DOUBLE_EQ(out[i].start, start) << c.name << " " << i;
    start += static_cast<double>(c.parts[i].bars) * kBar;
    EXPECT_DOUBLE_EQ(out[i].end, start) << c.name << " " << i;
    EXPECT_EQ(out[i].kind, c.kinds[i]) << c.name << " " << i;
    EXPECT_EQ(out[i].level, c.levels[i]) << c.name << " " << i;
  }
}

using K = SectionKind;
INSTANTIATE_TEST_SUITE_P(Cases, SectionKinds,
                         ::testing::Values(KindCase{"rising",
                                                    {{8, -12.0f}, {20, -6.0f}, {8, 0.0f}},
                                                    {K::intro, K::verse, K::drop},
                                                    {2, 3, 5}},
                                           KindCase{"break_then_drop",
                                                    {{8, 0.0f}, {20, -10.0f}, {8, 0.0f}, {8, -7.0f}},
                                                    {K::verse, K::break_, K::drop, K::outro},
                                                    {5, 2, 5, 3}},
                                           KindCase{"short_break_is_a_build",
                                                    {{8, 0.0f}, {8, -10.0f}, {8, 0.0f}, {8, -7.0f}},
                                                    {K::verse, K::build, K::drop, K::outro},
                                                    {5, 2, 5, 3}},
                                           KindCase{"short_verse_before_drop",
                                                    {{8, -20.0f}, {12, -6.0f}, {8, 0.0f}},
                                                    {K::intro, K::build, K::drop},
                                                    {1, 3, 5}},
                                           KindCase{"long_verse_before_drop",
                                                    {{8, -20.0f}, {20, -6.0f}, {8, 0.0f}},
                                                    {K::intro, K::verse, K::drop},
                                                    {1, 3, 5}},
                                           KindCase{"all_the_same", {{24, -3.0f}}, {K::verse}, {5}}));

TEST(Sections, FewerThanFourDownbeatsGiveOneVerse) {
  for (std::size_t bars : {0u, 1u, 3u}) {
    const std::vector<Section> out =
        analysis::find_sections(bars_of(bars), features_of({{4, -10.0f}}), kFps, 9.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Section{0.0, 9.0, 3, 0.0f, SectionKind::verse}));
  }
}

TEST(Sections, LateFirstDownbeatAndTailGetBarsOfTheirOwn) {
  // First downbeat at 0.4 s: no bar before it, yet the first section starts at 0.
  {
    const std::vector<Part> parts{{8, -10.0f}, {8, 0.0f}};
    const std::vector<Section> out =
        analysis::find_sections(bars_of(16, 0.4), features_of(parts, 0.4), kFps, 32.4);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].start, 0.0);
    EXPECT_DOUBLE_EQ(out[1].start, 16.4);
    EXPECT_EQ(out[1].end, 32.4);
  }
  // First downbeat at 3 s: the lead-in is a bar of its own, and so is a tail of more than half a
  // second after the last bar.
  {
    const std::vector<Part> parts{{8, -10.0f}, {8, 0.0f}};
    const std::vector<Section> out =
        analysis::find_sections(bars_of(16, 3.0), features_of(parts, 3.0, 2.0), kFps, 37.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[1].start, 19.0);
    EXPECT_EQ(out[1].end, 37.0);
  }
}

TEST(Sections, AShortLastSectionDoesNotSetTheReference) {
  // 16 bars at 0 dB, then a 1.5-bar tail 10 dB louder: it becomes its own section (a jump of more
  // than 6 dB), but only sections of two bars or more set the reference.
  std::vector<Part> parts{{16, 0.0f}};
  analysis::OnsetFeatures f = features_of(parts);
  f.loud_db.insert(f.loud_db.end(), 300, 10.0f);
  f.low_energy.insert(f.low_energy.end(), 300, 10.0f);
  for (auto* c : {&f.low_log, &f.high_log, &f.full, &f.kick}) c->resize(f.loud_db.size(), 0.0f);
  std::vector<Beat> beats = bars_of(17);  // downbeats 0 ... 32; the last bar runs to 34, the song to 35
  const std::vector<Section> out = analysis::find_sections(beats, f, kFps, 35.0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_DOUBLE_EQ(out[1].start, 32.0);
  EXPECT_NEAR(out[0].db, 0.0f, 1e-3);
  EXPECT_NEAR(out[1].db, 10.0f, 1e-3);
  EXPECT_EQ(out[1].level, 5);
}

TEST(Sections, JumpsNearerThanFourBarsOnlyReplaceTheLastCut) {
  // Jumps of 8 dB at bar 8 and 12 dB at bar 10: the second comes two bars after the first and, with
  // the higher novelty, moves that cut to itself.
  {
    const std::vector<Part> parts{{8, -20.0f}, {2, -12.0f}, {6, 0.0f}};
    const std::vector<Section> out = analysis::find_sections(bars_of(16), features_of(parts), kFps, 32.0);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_DOUBLE_EQ(out[1].start, 20.0);
  }
  // A jump two bars into the song never replaces the cut at 0.
  {
    const std::vector<Part> parts{{2, -20.0f}, {14, 0.0f}};
    const std::vector<Section> out = analysis::find_sections(bars_of(16), features_of(parts), kFps, 32.0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, SectionKind::verse);
  }
}

TEST(Sections, EmptyCurvesStillGiveCoveringSections) {
  const std::vector<Section> out =
      analysis::find_sections(bars_of(12), analysis::OnsetFeatures{}, kFps, 24.0);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().start, 0.0);
  EXPECT_EQ(out.back().end, 24.0);
}

}  // namespace
}  // namespace tamrix

namespace tamrix {
namespace {

TEST(Sections, BeatsWithoutADownbeatGiveOneVerse) {
  std::vector<Beat> beats = bars_of(8);
  for (Beat& b : beats) b.n = 2;
  const std::vector<Section> out = analysis::find_sections(beats, features_of({{8, -3.0f}}), kFps, 16.0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Section{0.0, 16.0, 3, 0.0f, SectionKind::verse}));
}

}  // namespace
}  // namespace tamrix
