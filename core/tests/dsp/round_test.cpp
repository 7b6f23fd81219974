/*
 * Checks the two conversions from double to a 64-bit integer, one signed and one for counts. Both
 * round halves away from zero, turn NaN into 0 and stop at kMaxRoundedIndex, but they treat
 * positive infinity differently: round_index gives 0, round_count the maximum.
 */
#include "dsp/round.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace tamrix::dsp {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr auto kMax = static_cast<std::int64_t>(kMaxRoundedIndex);

// The attack refiner's old helper cast NaN straight to an integer; every stage now shares this one.
TEST(RoundIndex, HalvesAwayFromZeroNonFiniteToZeroAndSaturates) {
  // The 2.5 case tells the rounding rule apart from half-to-even, which would give 2. Large finite
  // values keep their sign when they saturate, so -1e300 gives -kMax.
  struct Case {
    double x;
    std::int64_t want;
  };
  const Case cases[] = {
      {0.0, 0},      {0.49, 0},       {0.5, 1},  {-0.5, -1}, {2.5, 3},  {-2.5, -3}, {1e15, 1000000000000000},
      {1e300, kMax}, {-1e300, -kMax}, {kNan, 0}, {-kNan, 0}, {kInf, 0}, {-kInf, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(round_index(c.x), c.want) << c.x;
}

TEST(RoundCount, NonPositiveAndNanGiveZeroLargeSaturates) {
  struct Case {
    double x;
    std::uint64_t want;
  };
  const Case cases[] = {
      {0.0, 0},
      {0.49, 0},
      {0.5, 1},
      {7.5, 8},
      {-3.0, 0},
      {kNan, 0},
      {-kInf, 0},
      {kInf, static_cast<std::uint64_t>(kMaxRoundedIndex)},
      {1e300, static_cast<std::uint64_t>(kMaxRoundedIndex)},
  };
  for (const Case& c : cases) EXPECT_EQ(round_count(c.x), c.want) << c.x;
}

}  // namespace
}  // namespace tamrix::dsp
