/*
 * Tables of hand-worked cases for the rank and median helpers, the autocorrelation, and the two
 * steps of peak finding: picking positions, then refining one between samples. The tables carry
 * the conventions callers depend on, such as which value wins a tie and what comes back for empty,
 * flat or non-finite input. Values copied from the input are compared exactly, computed ones
 * mostly within a tolerance.
 */
#include "dsp/autocorr.hpp"
#include "dsp/peaks.hpp"
#include "dsp/stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tamrix::dsp {
namespace {

using Curve = std::vector<float>;
constexpr float kInfF = std::numeric_limits<float>::infinity();

TEST(Quantile, RankAmongFiniteValues) {
  Curve thousand(1000);
  // Descending from 999 to 0, so the value at a sorted rank equals the rank: 0.995 * 999 = 994.005
  // gives 994.
  for (std::size_t i = 0; i < thousand.size(); ++i) thousand[i] = static_cast<float>(999 - i);
  struct Case {
    Curve x;
    double q;
    float want;
  };
  // NaN and infinities are dropped before ranking, q is limited to 0..1, and a NaN q acts as 0 and
  // gives the smallest value. With nothing left to rank the result is 0.
  const Case cases[] = {
      {{}, 0.5, 0.0f},
      {{NAN, kInfF}, 0.5, 0.0f},
      {{3, 1, 2}, 1.5, 3.0f},
      {{3, 1, 2}, -1.0, 1.0f},
      {{3, 1, 2}, 0.5, 2.0f},
      {{4, 1, 3, 2}, 0.5, 3.0f},  // rank round(1.5) = 2: the upper middle
      {{4, NAN, 1, -kInfF, 3, 2}, 0.5, 3.0f},
      {{5, 6}, NAN, 5.0f},
      {thousand, 0.995, 994.0f},
  };
  for (const auto& c : cases) EXPECT_EQ(quantile(c.x, c.q), c.want) << c.q;
}

TEST(Quantile, LeavesTheInputAlone) {
  const Curve x = {3, 1, 2};
  Curve copy = x;
  // Ranking needs some reordering, which must not show in the caller's vector.
  quantile(copy, 0.5);
  EXPECT_EQ(copy, x);
}

TEST(Median, MiddleOfTheSortedList) {
  struct Case {
    std::vector<double> x;
    double want;
  };
  // Unlike quantile at 0.5, an even count averages the two middle values: {4, 1, 3, 2} gives 2.5
  // here and 3 there.
  const Case cases[] = {
      {{}, 0.0}, {{4}, 4.0}, {{4, 1, 3, 2}, 2.5}, {{5, -1, 3}, 3.0}, {{2, 2, 1, 1}, 1.5},
  };
  for (const auto& c : cases) EXPECT_EQ(median(c.x), c.want);
}

TEST(Autocorr, HandCases) {
  struct Case {
    Curve x;
    std::uint64_t lag;
    Curve want;
  };
  // The mean is removed and the result divided by lag 0. For {1, 2, 3} that leaves -1, 0, 1 with
  // sum of squares 2, and lag 2 is -1 / 2 = -0.5. A constant curve has nothing left to divide by
  // and gives zeros. The length is lag + 1 but at most N.
  const Case cases[] = {
      {{}, 8, Curve(9, 0.0f)},
      {{2, 2, 2, 2}, 8, Curve(8, 0.0f)},    // constant: N = 8, lags 0..7
      {{5}, 8, {0, 0}},                     // N = 2
      {{1, -1}, 10, {1, -0.5f, 0, -0.5f}},  // N = 4; lag 3 is lag -1 of the circular result
      {{1, 2, 3}, 4, {1, 0, -0.5f, 0, 0}},  // mean removed: -1, 0, 1
      {{1, 2, 3}, 1, {1, 0}},
  };
  for (const auto& c : cases) {
    const Curve r = autocorr(c.x, c.lag);
    ASSERT_EQ(r.size(), c.want.size());
    for (std::size_t k = 0; k < r.size(); ++k) EXPECT_NEAR(r[k], c.want[k], 1e-6f) << k;
  }
}

TEST(Autocorr, PeriodicCurvePeaksAtItsPeriod) {
  Curve x(400, 0.0f);
  // 20 pulses at 0 to 380: 19 pairs lie 20 apart and 18 pairs lie 40 apart.
  for (std::size_t i = 0; i < x.size(); i += 20) x[i] = 1.0f;
  const Curve r = autocorr(x, 60);
  ASSERT_EQ(r.size(), 61u);
  EXPECT_FLOAT_EQ(r[0], 1.0f);
  for (std::size_t k = 1; k < 20; ++k) EXPECT_LT(r[k], r[20]) << k;
  EXPECT_GT(r[20], r[40]);  // no wrap-around: fewer overlapping terms at longer lags
}

TEST(PeakPick, HandCases) {
  struct Case {
    Curve x;
    std::uint64_t pre_max, post_max, pre_avg, post_avg, wait;
    float delta, threshold;
    std::vector<std::uint64_t> want;
  };
  // The peaks are 3 apart: closer than a wait of 5, and just within reach of a max window of 3.
  Curve two_peaks(20, 0.0f);
  two_peaks[10] = 0.5f;
  two_peaks[13] = 0.7f;
  Curve equal_peaks(20, 0.0f);
  equal_peaks[10] = 0.5f;
  equal_peaks[13] = 0.5f;
  // The mean includes the value itself and windows are cut at the ends of the curve. Because the
  // threshold is strict, the flat zeros are not picked even at threshold 0. With UINT64_MAX the
  // window ends must saturate, since i + UINT64_MAX would wrap to i - 1.
  const Case cases[] = {
      {{0, 1, 1, 0}, 1, 1, 1, 1, 0, 0, 0, {1}},  // plateau: the first position wins
      {{}, 1, 1, 1, 1, 0, 0, 0, {}},
      {{1}, 1, 1, 1, 1, 0, 0, 0.5f, {0}},
      {{0, 1, 0}, 1, 1, 1, 1, 0, 0, 1.0f, {}},   // threshold is strict
      {{0, 1, 0}, 1, 1, 1, 1, 0, 0.67f, 0, {}},  // 1 < mean 1/3 + 0.67
      {{0, 1, 0}, 1, 1, 1, 1, 0, 0.66f, 0, {1}},
      {two_peaks, 1, 1, 1, 1, 0, 0, 0, {10, 13}},
      {two_peaks, 1, 1, 1, 1, 5, 0, 0, {13}},    // the higher replaces
      {equal_peaks, 1, 1, 1, 1, 5, 0, 0, {10}},  // equal: the earlier stays
      {two_peaks, 3, 3, 1, 1, 0, 0, 0, {13}},    // 10 lies in 13's max window
      {two_peaks, UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX, 0, 0, 0, {13}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(peak_pick(c.x, c.pre_max, c.post_max, c.pre_avg, c.post_avg, c.wait, c.delta, c.threshold),
              c.want);
  }
}

TEST(PeakPick, ReplacedPeakBecomesTheReference) {
  // 10 is replaced by 13; 17 is then compared with 13 (4 apart, lower) and dropped.
  Curve x(30, 0.0f);
  x[10] = 0.5f;
  x[13] = 0.7f;
  // This is 7 from position 10 but 4 from 13, so it would survive if the replaced peak were still
  // the reference.
  x[17] = 0.6f;
  x[25] = 0.1f;
  EXPECT_EQ(peak_pick(x, 1, 1, 1, 1, 5, 0, 0), (std::vector<std::uint64_t>{13, 25}));
}

TEST(PeakOffset, HandCases) {
  struct Case {
    Curve y;
    std::uint64_t p;
    double want;
  };
  // A parabola through the three values a, b, c around p moves it by 0.5 * (a - c) / (a - 2b + c):
  // {0, 2, 1} gives 0.5 * -1 / -3, about 0.167. Where that denominator is 0 or a neighbour is
  // absent, p comes back unchanged.
  const Case cases[] = {
      {{0, 1, 0}, 1, 1.0}, {{0, 1, 1}, 1, 1.5},  // offset clamped to 0.5
      {{1, 1, 0}, 1, 0.5}, {{0, 2, 1}, 1, 1.0 + 0.5 * (0 - 1) / (0 - 4 + 1.0)},
      {{1, 1, 1}, 1, 1.0},  // flat
      {{0, 1, 0}, 0, 0.0}, {{0, 1, 0}, 2, 2.0},
      {{0, 1, 0}, 7, 7.0},  // outside the list
      {{}, 0, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(peak_offset(c.y, c.p), c.want);
}

}  // namespace
}  // namespace tamrix::dsp
