/*
 * Checks the sliding-window filters on short curves with known answers, and the median also
 * against a slow reference that sorts each window. A width w reaches w / 2 values to each side, so
 * 2 and 3 give the same window. The filters differ at the ends: the mean averages just the values
 * that exist, while the median and the Gaussian repeat the end value to keep their windows full.
 */
#include "dsp/moving.hpp"
#include "dsp/smooth.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tamrix::dsp {
namespace {

using Curve = std::vector<float>;

void expect_near_all(const Curve& got, const Curve& want, float tol) {
  // A size mismatch returns from this helper before the loop can index past the shorter curve; the
  // calling test still goes on to its next case. A tolerance of 0 asks for equal values.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "at " << i;
}

TEST(MovingMean, WindowsShrinkAtTheEnds) {
  struct Case {
    Curve x;
    std::uint64_t w;
    Curve want;
  };
  const Case cases[] = {
      {{1, 2, 3, 4, 5}, 3, {1.5f, 2, 3, 4, 4.5f}},
      {{1, 2, 3, 4, 5}, 2, {1.5f, 2, 3, 4, 4.5f}},  // even w behaves like w + 1
      {{1, 2, 3, 4, 5}, 0, {1, 2, 3, 4, 5}},
      {{1, 2, 3, 4, 5}, 5, {2, 2.5f, 3, 3.5f, 4}},
      {{1, 2, 3, 4, 5}, UINT64_MAX, {3, 3, 3, 3, 3}},  // one window covers everything
      {{7}, 9, {7}},
      {{}, 3, {}},
  };
  for (const auto& c : cases) expect_near_all(moving_mean(c.x, c.w), c.want, 1e-6f);
}

TEST(MovingMean, LongCurvesKeepPrecision) {
  // f32 running sums would drift by far more than this over a million values.
  Curve x(1'000'000, 0.1f);
  x.push_back(1000.0f);
  const Curve y = moving_mean(x, 3);
  EXPECT_FLOAT_EQ(y[500'000], 0.1f);
  EXPECT_NEAR(y.back(), (0.1f + 1000.0f) / 2.0f, 1e-3f);
}

TEST(RmsEnvelope, RootOfTheMeanSquare) {
  // Both windows cover both values: (9 + 16) / 2 = 12.5. Width 0 leaves one value per window, so
  // the next case gives plain magnitudes.
  expect_near_all(rms_envelope(Curve{3, -4}, 2), {std::sqrt(12.5f), std::sqrt(12.5f)}, 1e-6f);
  expect_near_all(rms_envelope(Curve{-2, 0, 2}, 0), {2, 0, 2}, 0.0f);
  EXPECT_TRUE(rms_envelope(Curve{}, 5).empty());
}

// The windows written out value by value, the ends repeated, and sorted.
Curve brute_median(const Curve& x, std::uint64_t w) {
  const auto n = static_cast<std::int64_t>(x.size());
  // The half width is kept signed because i - h goes below 0 near the start. This is meant for
  // small widths: with w = UINT64_MAX, h is the largest int64 and i + h would overflow from i = 1
  // on.
  const std::int64_t h = w < 2 ? 0 : static_cast<std::int64_t>(w / 2);
  Curve y;
  for (std::int64_t i = 0; i < n; ++i) {
    Curve window;
    for (std::int64_t j = i - h; j <= i + h; ++j) window.push_back(x[std::clamp<std::int64_t>(j, 0, n - 1)]);
    std::sort(window.begin(), window.end());
    // The window holds 2h + 1 values, so index h is its middle. For {5, 1, 4} and w = 3, position
    // 0 sees {5, 5, 1}, sorted {1, 5, 5}, which gives 5.
    y.push_back(window[static_cast<std::size_t>(h)]);
  }
  return y;
}

TEST(MovingMedian, HandCases) {
  struct Case {
    Curve x;
    std::uint64_t w;
    Curve want;
  };
  const Case cases[] = {
      {{5, 1, 4}, 3, {5, 4, 4}},
      {{5, 1, 4}, 0, {5, 1, 4}},
      {{5, 1, 4}, 1, {5, 1, 4}},
      {{5, 1, 4}, 2, {5, 4, 4}},
      {{5, 1, 4}, 5, {5, 4, 4}},
      {{5, 1, 4}, 7, {5, 4, 4}},  // wider than the curve
      {{1, 9, 9, 1}, 3, {1, 9, 9, 1}},
      {{}, 3, {}},
      {{2}, 31, {2}},
  };
  for (const auto& c : cases) expect_near_all(moving_median(c.x, c.w), c.want, 0.0f);
}

TEST(MovingMedian, MatchesSortedWindowsForEveryWidth) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> level(0, 6);  // few levels: many ties
  for (std::size_t n : {1u, 2u, 5u, 17u, 40u}) {
    Curve x(n);
    for (float& v : x) v = static_cast<float>(level(rng));
    for (std::uint64_t w : {2u, 3u, 4u, 9u, 31u, 80u, 81u, 200u}) {
      // Exact comparison works because a median over an odd count is one of the input values, with
      // no arithmetic to round.
      EXPECT_EQ(moving_median(x, w), brute_median(x, w)) << "n " << n << " w " << w;
    }
  }
}

TEST(MovingMedian, HugeWindowAndNanDoNotBreakIt) {
  const Curve x = {3, 1, 2, 8};
  const Curve y = moving_median(x, UINT64_MAX);
  ASSERT_EQ(y.size(), 4u);
  for (float v : y) EXPECT_TRUE(v == 3.0f || v == 8.0f);  // the end copies dominate
  const Curve with_nan = {1, NAN, 2, 3, NAN, 4};
  EXPECT_EQ(moving_median(with_nan, 3).size(), with_nan.size());
}

TEST(GaussSmooth, HandCases) {
  const Curve x = {0, 0, 0, 1, 0, 0, 0};
  EXPECT_EQ(gauss_smooth(x, 0.29f), x);
  EXPECT_EQ(gauss_smooth(x, NAN), x);
  EXPECT_TRUE(gauss_smooth(Curve{}, 1.0f).empty());

  // sigma 1: seven taps exp(-d^2 / 2), |d| <= 3.
  const float k[4] = {1.0f, std::exp(-0.5f), std::exp(-2.0f), std::exp(-4.5f)};
  const float sum = k[0] + 2 * (k[1] + k[2] + k[3]);
  expect_near_all(gauss_smooth(x, 1.0f),
                  {k[3] / sum, k[2] / sum, k[1] / sum, k[0] / sum, k[1] / sum, k[2] / sum, k[3] / sum},
                  1e-6f);

  // Repeated end values: ones stay ones right up to the ends.
  expect_near_all(gauss_smooth(Curve(5, 1.0f), 1.0f), Curve(5, 1.0f), 1e-6f);
  // A step: the end positions see the end value repeated.
  const Curve step = gauss_smooth(Curve{0, 0, 0, 1, 1, 1}, 1.0f);
  // Position 0 reaches the first 1 only with its outermost tap, at distance 3, so it gets k[3] /
  // sum, about 0.004. Position 5 mirrors this and loses the same share.
  EXPECT_NEAR(step[0], k[3] / sum, 1e-6f);
  EXPECT_NEAR(step[5], 1.0f - k[3] / sum, 1e-6f);
}

}  // namespace
}  // namespace tamrix::dsp
