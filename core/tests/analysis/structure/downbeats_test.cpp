#include "signals/signals.hpp"
#include "analysis/structure/downbeats.hpp"

#include <gtest/gtest.h>

#include "beat_grid.hpp"

#include <algorithm>
#include <cmath>

namespace tamrix {
namespace {

using structure_test::kFps;

std::vector<double> grid(std::size_t count, double start = 0.0, double period = 0.5) {
  std::vector<double> t(count);
  for (std::size_t i = 0; i < count; ++i) t[i] = start + static_cast<double>(i) * period;
  return t;
}

// Kick hits on every fourth beat from `first`, snares on the beats between them at odd places.
struct Drums {
  std::vector<Hit> kicks;
  std::vector<Hit> snares;
};
Drums backbeat(const std::vector<double>& beats, std::size_t first) {
  Drums d;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (i >= first && (i - first) % 4 == 0)
      d.kicks.push_back({.t = beats[i], .kind = HitKind::kick, .s = 1.0f});
    if (i >= first && (i - first) % 2 == 1)
      d.snares.push_back({.t = beats[i], .kind = HitKind::snare, .s = 0.8f});
  }
  return d;
}

TEST(Downbeats, NoBeatsGiveNoRecords) {
  const analysis::OnsetFeatures f;
  EXPECT_TRUE(analysis::downbeats({}, {}, 4, {}, {}, f, kFps, {}, 44100).empty());
}

struct PhaseCase {
  const char* name;
  std::size_t beats;
  std::size_t first_kick;
  std::uint8_t bpb;
  std::size_t first_downbeat;  // index of the beat that opens bar 0
};

class DownbeatPhase : public ::testing::TestWithParam<PhaseCase> {};

TEST_P(DownbeatPhase, BarsAndPlacesFollowThePhase) {
  const PhaseCase& c = GetParam();
  const std::vector<double> t = grid(c.beats);
  const Drums d = backbeat(t, c.first_kick);
  const std::vector<TempoSeg> tempo{{0.0, t.back() + 0.5, 120.0, true, 0.0}};
  const analysis::OnsetFeatures f;
  const std::vector<Beat> out = analysis::downbeats(t, tempo, c.bpb, d.kicks, d.snares, f, kFps, {}, 44100);
  ASSERT_EQ(out.size(), t.size());
  const int bpb = std::clamp<int>(c.bpb, 2, 12);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto rel = static_cast<int>(i) - static_cast<int>(c.first_downbeat);
    const int bar = rel >= 0 ? rel / bpb : -((-rel + bpb - 1) / bpb);
    EXPECT_EQ(out[i].t, t[i]);
    EXPECT_EQ(out[i].bar, bar) << c.name << " beat " << i;
    EXPECT_EQ(out[i].n, rel - bar * bpb + 1) << c.name << " beat " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownbeatPhase,
    ::testing::Values(
        // Too few beats to look at the evidence: the first beat opens the first bar.
        PhaseCase{"fifteen_beats", 15, 2, 4, 0}, PhaseCase{"one_beat", 1, 0, 4, 0},
        // Kicks on the downbeats from beat 2: the first two beats close bar -1 as its beats 3 and 4.
        PhaseCase{"pickup_of_two", 32, 2, 4, 2}, PhaseCase{"on_the_one", 32, 0, 4, 0},
        PhaseCase{"pickup_of_three", 33, 1, 4, 1},
        // Without any evidence every phase scores the same and the smallest wins.
        PhaseCase{"no_evidence", 24, 99, 4, 0}));

TEST(Downbeats, ThreeFourFollowsTheKicksOnEveryThirdBeat) {
  const std::vector<double> t = grid(30);
  std::vector<Hit> kicks;
  for (std::size_t i = 1; i < t.size(); i += 3)
    kicks.push_back({.t = t[i], .kind = HitKind::kick, .s = 1.0f});
  const std::vector<TempoSeg> tempo{{0.0, 15.0, 120.0, true, 0.0}};
  const std::vector<Beat> out = analysis::downbeats(t, tempo, 3, kicks, {}, {}, kFps, {}, 44100);
  EXPECT_EQ(out[0].bar, -1);
  EXPECT_EQ(out[0].n, 3);
  EXPECT_EQ(out[1].bar, 0);
  EXPECT_EQ(out[1].n, 1);
  EXPECT_EQ(out[4].n, 1);
  EXPECT_EQ(out[4].bar, 1);
}

TEST(Downbeats, BarsContinueAcrossTempoSegments) {
  // Segment one: 8 beats, numbered from phase 0 (bars 0 and 1). Segment two: 32 beats at a new
  // tempo whose kicks put the downbeat on its third beat, so its first two beats close bar 2.
  std::vector<double> t = grid(8);
  const std::vector<double> second = grid(32, 4.0, 0.4);
  t.insert(t.end(), second.begin(), second.end());
  const Drums d = backbeat(second, 2);
  const std::vector<TempoSeg> tempo{{0.0, 4.0, 120.0, true, 0.0}, {4.0, 17.0, 150.0, true, 0.0}};
  const std::vector<Beat> out = analysis::downbeats(t, tempo, 4, d.kicks, d.snares, {}, kFps, {}, 44100);
  ASSERT_EQ(out.size(), 40u);
  EXPECT_EQ(out[0].bar, 0);
  EXPECT_EQ(out[7].bar, 1);
  EXPECT_EQ(out[7].n, 4);
  EXPECT_EQ(out[8].bar, 2);
  EXPECT_EQ(out[8].n, 3);
  EXPECT_EQ(out[9].n, 4);
  EXPECT_EQ(out[10].bar, 3);
  EXPECT_EQ(out[10].n, 1);
  EXPECT_EQ(out[39].bar, 10);
}

TEST(Downbeats, StrengthFromTheOnsetCurvesNearTheBeat) {
  analysis::OnsetFeatures f;
  f.full.assign(400, 0.0f);
  f.kick.assign(400, 0.0f);
  f.full[104] = 1.0f;  // beat at 1.0 s: frames 94 ... 106 count
  f.kick[104] = 0.6f;  // 1.0 + 0.3 = 1.3 → clamped to 1
  f.full[203] = 0.6f;  // beat at 2.0 s: 0.6 / 1.2
  f.full[310] = 5.0f;  // beat at 3.0 s: 7 frames away, not counted
  const std::vector<double> t{1.0, 2.0, 3.0};
  const std::vector<Beat> out = analysis::downbeats(t, {}, 4, {}, {}, f, kFps, {}, 44100);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].s, 1.0f);
  EXPECT_NEAR(out[1].s, 0.5f, 1e-6);
  EXPECT_EQ(out[2].s, 0.0f);
}

TEST(Chroma, FrameSizeFollowsTheRateAndATonePicksItsClass) {
  signals::Samples x = signals::silence(2.0, 22050);
  signals::add_tone(x, 22050, 0.0, 2.0, 440.0, 0.5f);
  const analysis::Chroma low = analysis::chroma(x, 22050);
  EXPECT_DOUBLE_EQ(low.hop, 1024.0 / 22050.0);
  EXPECT_EQ(low.frames.size(), x.size() / 1024 + 1);
  const analysis::Chroma high = analysis::chroma(signals::silence(1.0, 44100), 44100);
  EXPECT_DOUBLE_EQ(high.hop, 2048.0 / 44100.0);
  EXPECT_EQ(high.frames.size(), 44100u / 2048 + 1);

  const auto mean = analysis::chroma_mean(low, 0.5, 1.5);
  EXPECT_EQ(std::max_element(mean.begin(), mean.end()) - mean.begin(), 9);  // A
  float sq = 0.0f;
  for (float v : mean) sq += v * v;
  EXPECT_NEAR(sq, 1.0f, 1e-5);
  // Times outside the song are clamped onto its frames; reversed spans take one frame.
  const auto before = analysis::chroma_mean(low, -5.0, -1.0);
  const auto reversed = analysis::chroma_mean(low, 1.0, 0.2);
  EXPECT_EQ(before, analysis::chroma_mean(low, 0.0, 0.0));
  EXPECT_EQ(reversed, analysis::chroma_mean(low, 1.0, 1.0));
  // Silence has no pitch: all zeros, no division by zero.
  for (float v : analysis::chroma_mean(high, 0.0, 1.0)) EXPECT_EQ(v, 0.0f);
}

}  // namespace
}  // namespace tamrix
