#include "analysis/rhythm/beats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tamrix {
namespace {

// Three beats numbered 3, 4, 1: the slot counts sixteenths from the bar's first beat.
const std::vector<Beat> kBeats{{0.0, 0, 3, 1.0f}, {0.5, 0, 4, 1.0f}, {1.0, 1, 1, 1.0f}};

TEST(BarSixteenth, NearestSixteenthOfTheBar) {
  struct Case {
    double b;
    std::size_t beat;
    std::int64_t slot;
  };
  const Case cases[] = {
      {0.0, 0, 8},  {0.24, 0, 9}, {0.5, 0, 10}, {0.76, 0, 11}, {0.9, 1, 12},  // rounds up onto the next beat
      {-0.1, 0, 8},  // just before the first beat still lands on it
      {2.1, 2, 0},
  };
  for (const Case& c : cases) {
    const auto at = analysis::bar_sixteenth(c.b, kBeats);
    ASSERT_TRUE(at.has_value()) << c.b;
    EXPECT_EQ(at->beat, c.beat) << c.b;
    EXPECT_EQ(at->slot, c.slot) << c.b;
  }
}

TEST(BarSixteenth, NoneOffTheBeatsOrNotFinite) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (const double b : {-0.2, -1.5, 2.9, 3.0, 1e300, kInf, -kInf, std::nan("")}) {
    EXPECT_FALSE(analysis::bar_sixteenth(b, kBeats).has_value()) << b;
  }
  EXPECT_FALSE(analysis::bar_sixteenth(0.0, {}).has_value());
}

TEST(BarSixteenth, UnnumberedBeatCountsAsTheFirst) {
  const std::vector<Beat> beats{{0.0, 0, 0, 1.0f}};
  EXPECT_EQ(analysis::bar_sixteenth(0.25, beats)->slot, 1);
}

}  // namespace
}  // namespace tamrix
