// Beat positions, bar places and grid lines over hand-made beat lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rules/beats.hpp"
#include "rules/saturate.hpp"
#include "songs.hpp"

namespace tamrix::rules {
namespace {

using test::add_beats;

struct PositionCase {
  std::vector<double> beats;
  double x;
  double want;
};

TEST(BeatPosition, InterpolatesAndExtrapolates) {
  const std::vector<PositionCase> cases = {
      {{1.0, 1.5, 2.0, 3.0}, 1.0, 0.0},   // on the first beat
      {{1.0, 1.5, 2.0, 3.0}, 1.25, 0.5},  // between the first two
      {{1.0, 1.5, 2.0, 3.0}, 2.5, 2.5},   // inside the longer last interval
      {{1.0, 1.5, 2.0, 3.0}, 3.0, 3.0},   // on the last beat
      {{1.0, 1.5, 2.0, 3.0}, 0.5, -1.0},  // before: the first interval
      {{1.0, 1.5, 2.0, 3.0}, 4.0, 4.0},   // after: the last interval
      {{1.0, 1.0, 1.0}, 1.0, 2.0},        // equal beats: the intervals count as 1e-6 s
      {{1.0, 1.0, 1.0}, 0.5, -5e5},      {{1.0, 1.0, 1.0}, 1.5, 2.0 + 5e5},
      {{0.0, 1.0, 1.0, 2.0}, 1.0, 2.0},  // one zero interval in the middle
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(beat_position(c.beats, c.x), c.want, 1e-6) << "x " << c.x << " over " << c.beats.size();
  }
}

TEST(BeatPosition, NeedsTwoBeats) {
  EXPECT_EQ(beat_position(std::vector<double>{}, 3.0), 0.0);
  EXPECT_EQ(beat_position(std::vector<double>{1.0}, 3.0), 0.0);
}

TEST(BarPlace, NearestBeatOrTheOneBefore) {
  Analysis a;
  add_beats(a, 0.0, 0.5, 12, 4, -1);  // bars -1, 0, 1
  const auto bt = beat_times(a);
  struct Case {
    double t;
    BarPlace want;
  };
  const std::vector<Case> cases = {
      {0.0, {-1, 0, false}},
      {1.0, {-1, 2, false}},
      {1.0625, {-1, 2, false}},  // exactly 1/8 beat after: still on the beat
      {1.07, {-1, 2, true}},     // off the grid: the beat before
      {1.45, {-1, 3, false}},    // within 1/8 beat before the fourth beat
      {1.4, {-1, 2, true}},      // off the grid, late in the interval: still the beat before
      {2.0, {0, 0, false}},
      {-3.1, {-1, 0, true}},  // long before, off the grid: clamped to the first beat
      {50.0, {1, 3, false}},  // long after: the last beat
  };
  for (const auto& c : cases) EXPECT_EQ(bar_place(a, bt, c.t), c.want) << c.t;

  Analysis one;
  add_beats(one, 0.0, 0.5, 1);
  EXPECT_EQ(bar_place(one, beat_times(one), 0.0), std::nullopt);
  // A beat numbered 0 in its bar counts as the first beat.
  a.beats[4].n = 0;
  EXPECT_EQ(bar_place(a, bt, 2.0), (BarPlace{0, 0, false}));
}

TEST(GridTime, MovesToTheNearestLine) {
  const std::vector<double> bt = {1.0, 1.5, 2.0, 2.5};
  struct Case {
    double x, steps, want;
  };
  const std::vector<Case> cases = {
      {1.13, 4, 1.125},  // sixteenth lines
      {1.2, 2, 1.25},    // eighth lines
      {1.2, 1, 1.0},     // beat lines
      {1.45, 1, 1.5},    // rounds up into the next beat
      {1.49, 4, 1.5},    // the last line of a beat is the next beat
      {0.6, 4, 0.625},   // before the first beat: the first interval's grid
      {2.8, 2, 2.75},    // after the last beat: the last interval's grid
      {3.1, 1, 3.0},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(grid_time(bt, c.x, c.steps), c.want, 1e-12) << c.x << " / " << c.steps;
  EXPECT_EQ(grid_time(std::vector<double>{1.0}, 1.13, 4), 1.13);
  EXPECT_EQ(grid_time(bt, 1.13, 0), 1.13);
}

TEST(Saturate, ConversionsStayInRange) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturating_cast<std::int64_t>(nan), 0);
  EXPECT_EQ(saturating_cast<std::int64_t>(inf), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::int64_t>(-inf), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(saturating_cast<std::int64_t>(9.3e18), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-1.7), -1);
  EXPECT_EQ(saturating_cast<std::uint32_t>(-0.5), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(5e9), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(round_to<std::int64_t>(-2.5), -3);  // halves away from zero
  EXPECT_EQ(round_to<std::int64_t>(2.5), 3);
  EXPECT_EQ(floor_to<std::int32_t>(-0.5), -1);
  EXPECT_EQ(clamped_index(nan, 5), 0u);
  EXPECT_EQ(clamped_index(-3.0, 5), 0u);
  EXPECT_EQ(clamped_index(1e300, 5), 4u);
  EXPECT_EQ(clamped_index(2.9, 5), 2u);
}

}  // namespace
}  // namespace tamrix::rules

namespace tamrix::rules {
namespace {

TEST(BeatLocator, AnswersAsAFreshSearchInAnyOrder) {
  const std::vector<double> bt = {0.0, 0.4, 1.0, 1.5, 1.5, 2.5, 3.0};
  BeatLocator beats(bt);
  // Rising, repeated, jumping back and far ahead, before and after every beat, on equal beats.
  for (double x : {-1.0, 0.0, 0.2, 0.4, 0.41, 1.5, 1.5, 1.6, 0.1, 2.9, 3.0, 7.0, -0.5, 1.49, 2.5, 0.0}) {
    EXPECT_EQ(beats.position(x), beat_position(bt, x)) << x;
  }
}

}  // namespace
}  // namespace tamrix::rules
