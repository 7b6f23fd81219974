#include "analysis/rhythm/beats.hpp"

#include "pulses.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tamrix {
namespace {

using analysis::GridFit;
using analysis::GridOnset;
using analysis::TempoSpan;
using rhythm_test::beat_times;
using rhythm_test::kFps;
using rhythm_test::pulse_curve;

struct PositionCase {
  double t;
  double want;
};

TEST(BeatPosition, InterpolatedAndExtrapolated) {
  const std::vector<double> beats{1.0, 1.5, 2.0};
  const PositionCase cases[] = {{0.75, -0.5}, {1.0, 0.0}, {1.25, 0.5}, {1.5, 1.0}, {2.0, 2.0}, {2.25, 2.5}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(analysis::beat_position(c.t, beats), c.want) << c.t;
  const std::vector<double> one{1.0};
  EXPECT_EQ(analysis::beat_position(3.0, one), 0.0);
  EXPECT_EQ(analysis::beat_position(3.0, {}), 0.0);
}

std::vector<Beat> beats_at(std::vector<double> times) {
  std::vector<Beat> out;
  for (std::size_t i = 0; i < times.size(); ++i)
    out.push_back({times[i], 0, static_cast<std::uint8_t>(i % 4 + 1), 0.5f});
  return out;
}

TEST(MedianInterval, FloorAndDefault) {
  EXPECT_EQ(analysis::median_interval(beats_at({1.0})), 0.5);
  EXPECT_EQ(analysis::median_interval({}), 0.5);
  EXPECT_DOUBLE_EQ(analysis::median_interval(beats_at({0.0, 0.05, 0.1, 0.15})), 0.1);
  EXPECT_DOUBLE_EQ(analysis::median_interval(beats_at({0.0, 0.5, 1.0, 1.6, 2.0})), 0.5);
  EXPECT_DOUBLE_EQ(analysis::median_interval(beats_at({0.0, 0.5, 1.1})), 0.55);
}

struct SnapCase {
  const char* name;
  double x;
  double want;
};

TEST(SnapToGrid, NearestOfBeatHalfBeatAndBeatWithinReach) {
  const auto beats = beats_at({1.0, 1.125, 2.0, 2.5});
  const SnapCase cases[] = {
      {"exactly between two beats", 2.25, 2.25},
      {"near the half-beat", 2.27, 2.25},
      {"near the later beat", 2.47, 2.5},
      {"near the earlier beat", 2.03, 2.0},
      {"50 ms from every candidate", 2.2, 2.2},
      {"after the last beat", 2.53, 2.5},
      {"before the first beat", 0.97, 1.0},
      // Beats 1.0 and 1.125, half-beat 1.0625: equal distances (exact in binary).
      {"later beat wins over the half-beat", 1.09375, 1.125},
      {"half-beat wins over the earlier beat", 1.03125, 1.0625},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(analysis::snap_to_grid(beats, c.x), c.want) << c.name;
}

TEST(DownbeatTimes, BeatsNumberedOne) {
  EXPECT_EQ(analysis::downbeat_times(beats_at({0.5, 1.0, 1.5, 2.0, 2.5, 3.0})),
            (std::vector<double>{0.5, 2.5}));
}

using rhythm_test::hit;

TEST(GridOnsets, KicksTakeCoincidingOnsetTimes) {
  const std::vector<Hit> kicks{hit(1.0, 0.8f, HitKind::kick), hit(2.0, 0.6f, HitKind::kick),
                               hit(3.0, 0.3f, HitKind::kick)};
  const std::vector<Hit> onsets{hit(0.992, 0.5f, HitKind::onset), hit(2.5, 0.2f, HitKind::onset),
                                hit(3.5, 0.9f, HitKind::onset)};
  const auto got = analysis::grid_onsets(kicks, onsets);
  // The kick at 1.0 with an onset 8 ms earlier: one entry at the onset time with (s + 1) × 2, and
  // the onset on its own with s × 0.5. The kick at 2.0 has no onset within 10 ms: (s + 1) × 0.5.
  // The kick with s = 0.3 and the onset with s = 0.2 are not strong enough.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_DOUBLE_EQ(got[0].t, 0.992);
  EXPECT_NEAR(got[0].weight, 3.6, 1e-6);
  EXPECT_DOUBLE_EQ(got[1].t, 0.992);
  EXPECT_NEAR(got[1].weight, 0.25, 1e-6);
  EXPECT_DOUBLE_EQ(got[2].t, 2.0);
  EXPECT_NEAR(got[2].weight, 0.8, 1e-6);
  EXPECT_DOUBLE_EQ(got[3].t, 3.5);
  EXPECT_NEAR(got[3].weight, 0.45, 1e-6);
}

TEST(MusicBounds, LoudRangeAndFirstOnset) {
  // Quiet (−100 dB) before frame 400 and after frame 1600; the first onset hit 30 ms before.
  std::vector<float> loud(2000, -100.0f);
  for (std::size_t i = 400; i <= 1600; ++i) loud[i] = -6.0f;
  const double tf = 400.0 / kFps;
  const std::vector<Hit> onsets{hit(0.5, 0.9f, HitKind::onset), hit(tf - 0.03, 0.9f, HitKind::onset)};
  const auto b = analysis::music_bounds(loud, onsets, kFps, 11.0);
  EXPECT_DOUBLE_EQ(b.start, tf - 0.03);
  EXPECT_DOUBLE_EQ(b.end, 1600.0 / kFps);
  // Without onsets the start is the first loud frame; an empty curve spans the whole song.
  EXPECT_DOUBLE_EQ(analysis::music_bounds(loud, {}, kFps, 11.0).start, tf);
  const auto empty = analysis::music_bounds({}, {}, kFps, 11.0);
  EXPECT_EQ(empty.start, 0.0);
  EXPECT_EQ(empty.end, 11.0);
}

std::vector<GridOnset> onsets_at(const std::vector<double>& times, double weight = 1.0) {
  std::vector<GridOnset> out;
  for (const double t : times) out.push_back({t, weight});
  return out;
}

TEST(FitGrid, RecoversPhaseAndPeriod) {
  // True grid: 0.3 + k × 60 / 125.7. Beats tracked 6 ms late; onsets on the grid with ±2 ms of
  // alternating jitter; the fit is asked for with a tempo of 126.
  const double period = 60.0 / 125.7;
  std::vector<double> truth, tracked, jittered;
  for (int k = 0; k < 40; ++k) {
    truth.push_back(0.3 + period * k);
    tracked.push_back(truth.back() + 0.006);
    jittered.push_back(truth.back() + (k % 2 == 0 ? 0.002 : -0.002));
  }
  const auto fit = analysis::fit_grid(tracked, onsets_at(jittered), 126.0);
  ASSERT_TRUE(fit.has_value());
  EXPECT_NEAR(fit->period, period, 1e-5);
  const double lines = std::round((0.3 - fit->phase) / fit->period);
  EXPECT_NEAR(fit->phase + lines * fit->period, 0.3, 0.001);
  EXPECT_NEAR(fit->residualMs, 2.0, 0.3);
  EXPECT_DOUBLE_EQ(fit->hitFraction, 1.0);
  EXPECT_TRUE(analysis::grid_accepted(fit));
}

TEST(FitGrid, NoneWithoutEnoughEvidence) {
  const auto beats = beat_times(1.0, 120.0, 4.4);  // 7 beats
  ASSERT_EQ(beats.size(), 7u);
  EXPECT_FALSE(analysis::fit_grid(beats, onsets_at(beats), 120.0).has_value());
  const auto eight = beat_times(1.0, 120.0, 4.9);
  EXPECT_TRUE(analysis::fit_grid(eight, onsets_at(eight), 120.0).has_value());
  EXPECT_FALSE(analysis::fit_grid(eight, {}, 120.0).has_value());
  // Two onsets only: fewer than 3 inliers.
  EXPECT_FALSE(analysis::fit_grid(eight, onsets_at({1.0, 1.5}), 120.0).has_value());
  // Onsets at another tempo (10 % faster) never make an acceptable grid at 120.
  EXPECT_FALSE(
      analysis::grid_accepted(analysis::fit_grid(eight, onsets_at(beat_times(1.0, 132.0, 30.0)), 120.0)));
}

struct AcceptCase {
  double residual;
  double fraction;
  double offset;  // periods
  bool want;
};

TEST(FitGrid, AcceptanceLimits) {
  const AcceptCase cases[] = {
      {3.9, 0.41, 0.125, true}, {4.0, 0.41, 0.0, false}, {3.9, 0.4, 0.0, false},  {3.9, 0.41, 0.126, false},
      {0.0, 1.0, 0.0, true},    {0.0, 1.0, 0.5, false},  {99.0, 0.0, 0.0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(analysis::grid_accepted(GridFit{0.0, 0.5, c.residual, c.fraction, c.offset}), c.want)
        << c.residual << " " << c.fraction << " " << c.offset;
  }
  EXPECT_FALSE(analysis::grid_accepted(std::nullopt));
}

struct OffsetCase {
  const char* name;
  double beat_shift;  // of the tracked beats from the onsets, in periods
  double want;
};

TEST(FitGrid, BeatOffsetIsTheMedianDistanceOfTheBeatsFromTheGrid) {
  // Onsets on 0.4 + k / 2 at 120 BPM; the beats shifted from them by a share of the period, one in
  // five further by a tenth of a period (the median ignores those).
  const OffsetCase cases[] = {
      {"on the lines", 0.0, 0.0},
      {"a twentieth late", 0.05, 0.05},
      {"an eighth early", -0.125, 0.125},
      {"a third late", 1.0 / 3.0, 1.0 / 3.0},
      {"half-way", 0.5, 0.5},
  };
  const auto grid = beat_times(0.4, 120.0, 20.0);
  for (const auto& c : cases) {
    std::vector<double> beats;
    for (std::size_t k = 0; k < grid.size(); ++k) {
      beats.push_back(grid[k] + 0.5 * c.beat_shift + (k % 5 == 0 ? 0.05 : 0.0));
    }
    const auto fit = analysis::fit_grid(beats, onsets_at(grid), 120.0);
    ASSERT_TRUE(fit.has_value()) << c.name;
    EXPECT_NEAR(fit->period, 0.5, 1e-9) << c.name;
    EXPECT_NEAR(fit->beatOffset, c.want, 1e-6) << c.name;
  }
}

// Pulses on the beats of one steady span over the whole song, which is loud throughout.
struct PulseSong {
  double duration = 0.0;
  std::vector<double> truth;
  std::vector<float> curve;
  std::vector<float> loud;
  std::vector<TempoSpan> spans;
};

PulseSong pulse_song(double duration, double bpm, double span_bpm) {
  PulseSong p;
  p.duration = duration;
  p.truth = beat_times(0.4, bpm, duration);
  p.curve = pulse_curve(duration, p.truth);
  p.loud.assign(p.curve.size(), -10.0f);
  p.spans = {{0, p.curve.size(), span_bpm}};
  return p;
}

TEST(BeatStage, StrongKicksOffTheBeatLeaveTrackedBeatsOnTheBeat) {
  // The onset curve pulses on the beat, so the tracker finds the beat; the strong kicks lie half a
  // beat later and outweigh the weak onsets on the beat, so the best grid runs through the kicks.
  // That grid would move every beat by half a period: the span keeps its tracked beats.
  const PulseSong p = pulse_song(30.0, 120.0, 120.0);
  std::vector<Hit> kicks, onsets;
  for (const double t : p.truth) {
    kicks.push_back(hit(t + 0.25, 0.9f, HitKind::kick));
    onsets.push_back(hit(t + 0.25, 0.8f, HitKind::onset));
    onsets.push_back(hit(t, 0.4f, HitKind::onset));
  }
  const auto evidence = analysis::grid_onsets(kicks, onsets);
  const auto fit = analysis::fit_grid(analysis::track_beats(p.curve, p.spans, kFps), evidence, 120.0);
  ASSERT_TRUE(fit.has_value());
  EXPECT_LT(fit->residualMs, 4.0);
  EXPECT_GT(fit->hitFraction, 0.4);
  EXPECT_NEAR(fit->beatOffset, 0.5, 0.01);

  const auto out = analysis::beat_stage(p.curve, p.spans, kFps, p.duration, kicks, onsets, p.loud);
  ASSERT_EQ(out.tempo.size(), 1u);
  EXPECT_FALSE(out.tempo[0].grid);
  EXPECT_NEAR(out.tempo[0].bpm, 120.0, 0.5);
  ASSERT_GE(out.beats.size(), p.truth.size() - 2);
  for (const double b : out.beats) {
    EXPECT_NEAR(b, 0.4 + std::round((b - 0.4) * 2.0) * 0.5, 0.001) << b;
  }
}

TEST(TrackBeats, FollowsPulses) {
  EXPECT_TRUE(
      analysis::track_beats(std::vector<float>{1.0f, 2.0f}, std::vector<TempoSpan>{{0, 2, 120.0}}, kFps)
          .empty());
  const auto truth = beat_times(0.4, 120.0, 30.0);
  const auto curve = pulse_curve(30.0, truth);
  const std::vector<TempoSpan> spans{{0, curve.size(), 120.0}};
  const auto beats = analysis::track_beats(curve, spans, kFps);
  ASSERT_GE(beats.size(), truth.size() - 2);
  // Each tracked beat lies on a true beat, to within a frame.
  for (const double b : beats) {
    const double k = std::round((b - 0.4) * 2.0);
    EXPECT_NEAR(b, 0.4 + k * 0.5, 1.0 / kFps) << b;
  }
}

TEST(BeatStage, GridOnASteadySong) {
  const PulseSong p = pulse_song(40.0, 128.0, 128.1);
  std::vector<Hit> kicks, onsets;
  for (const double t : p.truth) {
    kicks.push_back(hit(t, 0.9f, HitKind::kick));
    onsets.push_back(hit(t, 0.8f, HitKind::onset));
  }
  const auto out = analysis::beat_stage(p.curve, p.spans, kFps, p.duration, kicks, onsets, p.loud);
  ASSERT_EQ(out.tempo.size(), 1u);
  EXPECT_TRUE(out.tempo[0].grid);
  EXPECT_NEAR(out.tempo[0].bpm, 128.0, 0.01);
  EXPECT_EQ(out.tempo[0].start, 0.0);
  EXPECT_EQ(out.tempo[0].end, p.duration);
  ASSERT_EQ(out.beats.size(), p.truth.size());
  for (std::size_t i = 0; i < p.truth.size(); ++i) EXPECT_NEAR(out.beats[i], p.truth[i], 0.001) << i;
}

TEST(BeatStage, TwoTempoSegmentsWithoutDoubleBeats) {
  // 120 BPM up to 30 s, then 140 BPM; the spans meet near the change.
  auto truth = beat_times(0.4, 120.0, 30.0);
  const double change = truth.back() + 60.0 / 140.0;
  for (const double t : beat_times(change, 140.0, 60.0)) truth.push_back(t);
  const double duration = 60.0;
  const auto curve = pulse_curve(duration, truth);
  std::vector<Hit> kicks, onsets;
  for (const double t : truth) {
    kicks.push_back(hit(t, 0.9f, HitKind::kick));
    onsets.push_back(hit(t, 0.8f, HitKind::onset));
  }
  const std::vector<float> loud(curve.size(), -10.0f);
  const auto boundary = static_cast<std::uint64_t>(31.0 * kFps);
  const std::vector<TempoSpan> spans{{0, boundary, 120.0}, {boundary, curve.size(), 140.0}};
  const auto out = analysis::beat_stage(curve, spans, kFps, duration, kicks, onsets, loud);
  ASSERT_EQ(out.tempo.size(), 2u);
  EXPECT_TRUE(out.tempo[0].grid);
  EXPECT_TRUE(out.tempo[1].grid);
  EXPECT_NEAR(out.tempo[0].bpm, 120.0, 0.01);
  EXPECT_NEAR(out.tempo[1].bpm, 140.0, 0.01);
  // The boundary moves onto a line of the faster grid (less 0.1 ms) where the hand-over keeps every
  // beat: the last 120 BPM beat (29.9 s) is also a line of the 140 BPM grid, and the first such line wins.
  EXPECT_GE(out.tempo[0].end, 29.9 - 0.001);
  EXPECT_LE(out.tempo[0].end, change);
  EXPECT_EQ(out.tempo[1].start, out.tempo[0].end);
  ASSERT_EQ(out.beats.size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_NEAR(out.beats[i], truth[i], 0.001) << i;
}

TEST(BeatStage, ShortSpanKeepsTrackedBeats) {
  // 3 s of pulses: fewer than 8 tracked beats, so no grid and a residual of 99.
  const double duration = 3.0;
  const auto truth = beat_times(0.4, 120.0, duration);
  const auto curve = pulse_curve(duration, truth);
  const std::vector<float> loud(curve.size(), -10.0f);
  const std::vector<TempoSpan> spans{{0, curve.size(), 120.0}};
  const auto out = analysis::beat_stage(curve, spans, kFps, duration, {}, {}, loud);
  ASSERT_EQ(out.tempo.size(), 1u);
  EXPECT_FALSE(out.tempo[0].grid);
  EXPECT_EQ(out.tempo[0].residualMs, 99.0);
  EXPECT_NEAR(out.tempo[0].bpm, 120.0, 1.0);
  for (std::size_t i = 1; i < out.beats.size(); ++i) EXPECT_GT(out.beats[i] - out.beats[i - 1], 0.15);
  for (const double b : out.beats) {
    EXPECT_NEAR(b, 0.4 + std::round((b - 0.4) * 2.0) * 0.5, 1.0 / kFps);
  }
}

TEST(BeatStage, DegenerateInputs) {
  EXPECT_TRUE(analysis::beat_stage({}, {}, kFps, 10.0, {}, {}, {}).tempo.empty());
  // Silence: one segment over the whole song whatever the tracker finds.
  const std::vector<float> silence(2000, 0.0f);
  const std::vector<float> loud(2000, -100.0f);
  const auto out =
      analysis::beat_stage(silence, std::vector<TempoSpan>{{0, 2000, 110.0}}, kFps, 10.0, {}, {}, loud);
  ASSERT_EQ(out.tempo.size(), 1u);
  EXPECT_EQ(out.tempo[0].start, 0.0);
  EXPECT_EQ(out.tempo[0].end, 10.0);
  for (const double b : out.beats) {
    EXPECT_GE(b, 0.0);
    EXPECT_LT(b, 10.0);
  }
}

}  // namespace
}  // namespace tamrix
