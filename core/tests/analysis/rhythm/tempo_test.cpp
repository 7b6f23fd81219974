#include "analysis/rhythm/tempo.hpp"
#include "dsp/tempo_estimate.hpp"

#include "pulses.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tamrix {
namespace {

using analysis::TempoRun;
using analysis::TempoSpan;
using analysis::TempoWindow;
using rhythm_test::beat_times;
using rhythm_test::kFps;
using rhythm_test::pulse_curve;

struct ScoreCase {
  const char* name;
  double bpm;
  double want;
};

TEST(TempoScore, CombOfFourBeatLagsWithInterpolation) {
  // fps 200: 120 BPM is a lag of 100 frames. Lags 100, 200 and 300 hold 1.0, 0.8 and 0.6; lag 400
  // is not strictly below the last index (400) and does not count.
  std::vector<float> ac(401, 0.0f);
  ac[100] = 1.0f;
  ac[200] = 0.8f;
  ac[300] = 0.6f;
  ac[150] = -0.7f;
  const ScoreCase cases[] = {
      {"whole lags", 120.0, 1.0 + 0.5 * 0.8 + 0.33 * 0.6},
      // lag 100.5: half of ac[100]; 201, 301.5 and 402 find nothing.
      {"fractional lag", 12000.0 / 100.5, 0.5},
      // lag 150: negative value clamped to 0; 300 gives 0.6 with weight 0.5; 450 out of range.
      {"negative clamped", 80.0, 0.5 * 0.6},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(dsp::tempo_score(ac, 200.0, c.bpm), c.want, 1e-6) << c.name;
  }
  EXPECT_EQ(dsp::tempo_score({}, 200.0, 120.0), 0.0);
}

class SteadyTempo : public ::testing::TestWithParam<double> {};

// The comb reads the autocorrelation between whole lags by linear interpolation, so its best tempos
// lie where a multiple of 1 to 4 beat lags falls on a whole frame: at about 200 frames per second and
// these tempos that is within 0.15 BPM (the beat stage's grid fit then sets the final tempo).
TEST_P(SteadyTempo, FoundWithinTheLagResolution) {
  const double bpm = GetParam();
  const auto curve = pulse_curve(40.0, beat_times(0.3, bpm, 40.0));
  const auto [found, score] = dsp::estimate_tempo(curve, false, kFps, 55.0, 215.0, 120.0, 0.9, 0.0);
  EXPECT_NEAR(found, bpm, 0.15);
  EXPECT_GT(score, 0.0);
  // The span stage's refinement scans 0.05 % steps of the same comb without the prior; on pulses this
  // sharp a whole-frame lag can win by up to half a BPM at fast tempos.
  const auto spans = analysis::tempo_spans(curve, kFps, std::nullopt, 55.0, 215.0);
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].bpm, bpm, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Tempos, SteadyTempo, ::testing::Values(92.0, 120.0, 128.0, 140.0, 174.0));

TEST(EstimateTempo, SilenceGivesTheDoubleOfTheSlowestTempo) {
  // Every score is 0: the first coarse candidate (55) wins and the octave step doubles it.
  const std::vector<float> silence(4000, 0.0f);
  const auto [bpm, score] = dsp::estimate_tempo(silence, false, kFps, 55.0, 215.0, 120.0, 0.9, 0.0);
  EXPECT_DOUBLE_EQ(bpm, 110.0);
  EXPECT_EQ(score, 0.0);
}

TEST(EstimateTempo, HintSearchesOnlyAroundTheHint) {
  // 127.5 BPM music with a hint of 128: the scan of 126.08 ... 129.92 in steps of 0.064 finds it.
  const auto curve = pulse_curve(40.0, beat_times(0.3, 127.5, 40.0));
  const auto [near, s1] = dsp::estimate_tempo(curve, true, kFps, 55.0, 215.0, 128.0, 0.1, 128.0);
  EXPECT_NEAR(near, 127.5, 0.15);
  // A hint of 60 on 120 BPM music stays near 60: no octave step in hint mode.
  const auto steady = pulse_curve(40.0, beat_times(0.3, 120.0, 40.0));
  const auto [half, s2] = dsp::estimate_tempo(steady, true, kFps, 55.0, 215.0, 60.0, 0.1, 60.0);
  EXPECT_GE(half, 0.985 * 60.0);
  EXPECT_LE(half, 1.015 * 60.0);
  EXPECT_NEAR(half, 60.0, 0.05);
}

TEST(EstimateTempo, HintOnSilenceStaysOnTheHint) {
  // All scores 0: nothing beats the hint itself.
  const std::vector<float> silence(3000, 0.0f);
  EXPECT_EQ(dsp::estimate_tempo(silence, true, kFps, 55.0, 215.0, 128.0, 0.1, 128.0).first, 128.0);
}

struct OctaveCase {
  const char* name;
  float offbeat;  // height of a bump half-way between the beats of 70 BPM
  double want;
};

TEST(EstimateTempo, OctaveStepFromSeventy) {
  // 70 BPM wins the weighted search in both cases; it doubles to 140 only when the off-beats make
  // 140's raw score at least half of 70's.
  const OctaveCase cases[] = {
      {"plain 70 stays", 0.0f, 70.0},
      {"light off-beats double it", 0.2f, 140.0},
  };
  for (const auto& c : cases) {
    auto curve = pulse_curve(40.0, beat_times(0.3, 70.0, 40.0));
    for (const double t : beat_times(0.3 + 30.0 / 70.0, 70.0, 40.0))
      rhythm_test::add_bump(curve, t, c.offbeat);
    const double bpm = dsp::estimate_tempo(curve, false, kFps, 55.0, 215.0, 120.0, 0.9, 0.0).first;
    EXPECT_NEAR(bpm, c.want, 0.1) << c.name;
  }
}

TEST(EstimateTempo, OctaveStepNeedsTheOtherOctaveInRange) {
  // 180 BPM with a range of 150 to 215: 90 lies outside the range, so 180 stays.
  const auto curve = pulse_curve(40.0, beat_times(0.3, 180.0, 40.0));
  EXPECT_NEAR(dsp::estimate_tempo(curve, false, kFps, 150.0, 215.0, 120.0, 0.9, 0.0).first, 180.0, 0.05);
}

TEST(EstimateTempo, OddArgumentsEndWithoutHanging) {
  const auto curve = pulse_curve(12.0, beat_times(0.3, 120.0, 12.0));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An empty range leaves the coarse winner at 120; the fine scan stays within 0.5 % of it.
  const double empty_range = dsp::estimate_tempo(curve, false, kFps, 215.0, 55.0, 120.0, 0.9, 0.0).first;
  EXPECT_GE(empty_range, 0.995 * 120.0);
  EXPECT_LE(empty_range, 1.005 * 120.0);
  EXPECT_EQ(dsp::estimate_tempo(curve, true, kFps, 55.0, 215.0, 0.0, 0.1, 0.0).first, 0.0);
  EXPECT_TRUE(std::isnan(dsp::estimate_tempo(curve, true, kFps, 55.0, 215.0, nan, 0.1, nan).first));
  EXPECT_EQ(dsp::estimate_tempo(curve, true, kFps, 55.0, 215.0, inf, 0.1, inf).first, inf);
  (void)dsp::estimate_tempo(curve, false, kFps, 0.0, 215.0, 120.0, 0.9, 0.0);
  (void)dsp::estimate_tempo(curve, false, kFps, 55.0, inf, 120.0, 0.9, 0.0);
  (void)dsp::estimate_tempo({}, false, kFps, 55.0, 215.0, 120.0, 0.9, 0.0);
}

struct GridCase {
  const char* name;
  double phase, period, lo, hi;
  std::vector<double> want;
};

TEST(TempoGrid, LinesInsideTheClosedRange) {
  const GridCase cases[] = {
      {"inside", 0.25, 0.5, 0.0, 2.0, {0.25, 0.75, 1.25, 1.75}},
      {"both ends on lines", 0.25, 0.5, 0.75, 1.75, {0.75, 1.25, 1.75}},
      {"before the phase", 10.0, 0.5, 8.9, 9.6, {9.0, 9.5}},
      {"no line inside", 0.0, 1.0, 0.25, 0.75, {}},
      {"reversed range", 0.0, 1.0, 3.0, 1.0, {}},
      {"zero period", 0.0, 0.0, 0.0, 1.0, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(analysis::tempo_grid(c.phase, c.period, c.lo, c.hi), c.want) << c.name;
}

std::vector<TempoWindow> windows_of(const std::vector<double>& weights) {
  std::vector<TempoWindow> w;
  for (std::size_t i = 0; i < weights.size(); ++i) w.push_back({i * 400 + 1000, 0.0, weights[i]});
  return w;
}

struct RunCase {
  const char* name;
  std::vector<double> tempos;
  std::vector<double> weights;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> want;  // first, end
  std::vector<std::vector<double>> votes;
};

TEST(TempoRuns, AgreeWithinTwoAndAHalfPercent) {
  const RunCase cases[] = {
      {"125 and 128 agree", {125, 128}, {1, 1}, {{0, 2}}, {{125, 128}}},
      {"125 and 129 split", {125, 129}, {1, 1}, {{0, 1}, {1, 2}}, {{125}, {129}}},
      {"silent window joins without a vote", {125, 160, 125}, {1, 0, 1}, {{0, 3}}, {{125, 125}}},
      {"silent first window votes for G", {90, 120}, {0, 1}, {{0, 2}}, {{120, 120}}},
  };
  for (const auto& c : cases) {
    const auto runs = analysis::tempo_runs(c.tempos, windows_of(c.weights), 120.0);
    ASSERT_EQ(runs.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].first, c.want[i].first) << c.name;
      EXPECT_EQ(runs[i].end, c.want[i].second) << c.name;
      EXPECT_EQ(runs[i].tempos, c.votes[i]) << c.name;
    }
  }
}

struct MergeCase {
  const char* name;
  std::vector<std::uint64_t> lengths;
  std::vector<std::uint64_t> want;
};

TEST(MergeShortRuns, IntoTheLongerNeighbour) {
  const MergeCase cases[] = {
      {"short first into the second", {5, 20}, {25}},
      {"short last into the one before", {20, 7}, {27}},
      {"middle into the longer next", {10, 3, 12}, {10, 15}},
      {"middle into the previous on a tie", {10, 3, 10}, {13, 10}},
      {"eight windows are long enough", {8, 8}, {8, 8}},
      {"a lone short run stays", {3}, {3}},
  };
  for (const auto& c : cases) {
    std::vector<TempoRun> runs;
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      runs.push_back({at, at + c.lengths[i], {100.0 + static_cast<double>(i)}});
      at += c.lengths[i];
    }
    analysis::merge_short_runs(runs);
    std::vector<std::uint64_t> got;
    for (const auto& r : runs) got.push_back(r.end - r.first);
    EXPECT_EQ(got, c.want) << c.name;
  }
  // The merged run lists the lower run's tempos before the higher run's.
  std::vector<TempoRun> runs{{0, 5, {130.0}}, {5, 25, {120.0, 121.0}}};
  analysis::merge_short_runs(runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].tempos, (std::vector<double>{130.0, 120.0, 121.0}));
}

TEST(RunsToSpans, TileTheSongAndJoinNearTempos) {
  const auto windows = windows_of(std::vector<double>(30, 1.0));
  // 120 and 122 differ by |ln| 0.0165 < 0.02: one span keeping the first median. 140 starts a new one
  // at the centre of its first window.
  const std::vector<TempoRun> runs{{0, 10, {120.0}}, {10, 20, {122.0}}, {20, 30, {140.0}}};
  const auto spans = analysis::runs_to_spans(runs, windows, 20000);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].start, 0u);
  EXPECT_EQ(spans[0].end, windows[20].centre);
  EXPECT_EQ(spans[0].bpm, 120.0);
  EXPECT_EQ(spans[1].start, windows[20].centre);
  EXPECT_EQ(spans[1].end, 20000u);
  EXPECT_EQ(spans[1].bpm, 140.0);
}

void expect_tiling(const std::vector<TempoSpan>& spans, std::uint64_t n) {
  ASSERT_FALSE(spans.empty());
  EXPECT_EQ(spans.front().start, 0u);
  EXPECT_EQ(spans.back().end, n);
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_EQ(spans[i].start, spans[i - 1].end);
}

TEST(TempoSpans, SteadySongIsOneSpan) {
  const auto curve = pulse_curve(90.0, beat_times(0.2, 128.0, 90.0));
  const auto spans = analysis::tempo_spans(curve, kFps, std::nullopt, 55.0, 215.0);
  expect_tiling(spans, curve.size());
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_NEAR(spans[0].bpm, 128.0, 0.05);
}

TEST(TempoSpans, TempoChangeGivesTwoSpans) {
  // 120 BPM for 60 s, then 140 BPM for 60 s.
  auto times = beat_times(0.2, 120.0, 60.0);
  const double change = times.back() + 60.0 / 140.0;
  for (const double t : beat_times(change, 140.0, 120.0)) times.push_back(t);
  const auto curve = pulse_curve(120.0, times);
  const auto spans = analysis::tempo_spans(curve, kFps, std::nullopt, 55.0, 215.0);
  expect_tiling(spans, curve.size());
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_NEAR(spans[0].bpm, 120.0, 0.05);
  EXPECT_NEAR(spans[1].bpm, 140.0, 0.05);
  EXPECT_NEAR(static_cast<double>(spans[1].start) / kFps, change, 6.0);
}

TEST(TempoSpans, HintOrShortSongGivesOneSpan) {
  // A tempo change under a hint still gives one span at the hinted tempo.
  auto times = beat_times(0.2, 120.0, 40.0);
  for (const double t : beat_times(40.2, 140.0, 80.0)) times.push_back(t);
  const auto curve = pulse_curve(80.0, times);
  const auto hinted = analysis::tempo_spans(curve, kFps, 120.0, 55.0, 215.0);
  ASSERT_EQ(hinted.size(), 1u);
  expect_tiling(hinted, curve.size());
  EXPECT_NEAR(hinted[0].bpm, 120.0, 1.8);

  // Just under 2 × ⌊10 fps⌋ frames: one span, the global tempo.
  const auto w = static_cast<std::size_t>(std::floor(10.0 * kFps));
  auto short_curve = pulse_curve(20.0, beat_times(0.2, 100.0, 20.0));
  short_curve.resize(2 * w - 1);
  const auto spans = analysis::tempo_spans(short_curve, kFps, std::nullopt, 55.0, 215.0);
  ASSERT_EQ(spans.size(), 1u);
  expect_tiling(spans, short_curve.size());
  EXPECT_NEAR(spans[0].bpm, 100.0, 0.05);
}

TEST(TempoSpans, HintThatIsNoTempoIsIgnored) {
  const auto curve = pulse_curve(30.0, beat_times(0.2, 128.0, 30.0));
  for (const double bad :
       {0.0, -120.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    const auto spans = analysis::tempo_spans(curve, kFps, bad, 55.0, 215.0);
    ASSERT_EQ(spans.size(), 1u) << bad;
    EXPECT_NEAR(spans[0].bpm, 128.0, 0.5) << bad;
  }
}

TEST(TempoSpans, SilenceAndEmptyCurves) {
  const std::vector<float> silence(static_cast<std::size_t>(60 * kFps), 0.0f);
  const auto spans = analysis::tempo_spans(silence, kFps, std::nullopt, 55.0, 215.0);
  ASSERT_EQ(spans.size(), 1u);
  expect_tiling(spans, silence.size());
  EXPECT_DOUBLE_EQ(spans[0].bpm, 110.0);

  const auto none = analysis::tempo_spans({}, kFps, std::nullopt, 55.0, 215.0);
  ASSERT_EQ(none.size(), 1u);
  EXPECT_EQ(none[0].end, 0u);
}

}  // namespace
}  // namespace tamrix
