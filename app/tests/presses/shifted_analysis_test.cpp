/*
 * Checks how beats are renumbered when the bar line moves by a number of beats. Bar and beat come
 * from a beat's place in the list, not from its old numbers, and go into a copy that leaves the
 * shared original alone. A shift of zero makes no copy and returns the same object.
 */
#include "presses/shifted_analysis.hpp"

#include <gtest/gtest.h>

namespace {

using tamrix::Analysis;
using tamrix::presses::shifted_analysis;

std::shared_ptr<const Analysis> with_beats(std::size_t count, std::uint8_t per_bar) {
  auto a = std::make_shared<Analysis>();
  a->beatsPerBar = per_bar;
  for (std::size_t i = 0; i < count; ++i) {
    tamrix::Beat b;
    b.t = 0.5 * static_cast<double>(i);
    b.bar = 77;  // deliberately not the even numbering
    b.n = 9;
    b.s = 0.25f;
    a->beats.push_back(b);
  }
  return a;
}

TEST(ShiftedAnalysis, ZeroShiftIsTheSameSharedAnalysis) {
  auto a = with_beats(8, 4);
  auto s = shifted_analysis(a, 0);
  EXPECT_EQ(s.get(), a.get());
  EXPECT_EQ(s->beats[3].bar, 77);
  // No analysis in gives none out, even with a shift.
  EXPECT_EQ(shifted_analysis(nullptr, 3), nullptr);
}

TEST(ShiftedAnalysis, RenumbersFromThePositionInTheList) {
  struct Case {
    std::int32_t shift;
    std::uint8_t per_bar;
    std::size_t index;
    std::int32_t bar;
    std::uint8_t n;
  };
  // The bar is (index - shift) / beats per bar rounded down, and n is the remainder plus one.
  // Shift 2 in fours puts index 0 at -2, which is bar -1, beat 3.
  const Case cases[] = {
      {2, 4, 2, 0, 1},  {2, 4, 0, -1, 3}, {2, 4, 1, -1, 4}, {2, 4, 6, 1, 1},
      {1, 4, 0, -1, 4}, {1, 4, 1, 0, 1},  {1, 4, 5, 1, 1},  {-1, 4, 0, 0, 2},
      {-1, 4, 3, 1, 1}, {-2, 4, 0, 0, 3}, {4, 4, 3, -1, 4}, {4, 4, 4, 0, 1},
      {1, 0, 0, -1, 1}, {1, 0, 3, 2, 1},  // zero beats per bar counts as one
  };
  for (const auto& c : cases) {
    auto a = with_beats(8, c.per_bar);
    auto s = shifted_analysis(a, c.shift);
    ASSERT_NE(s.get(), a.get());
    EXPECT_EQ(s->beats[c.index].bar, c.bar) << c.shift << " " << c.index;
    EXPECT_EQ(s->beats[c.index].n, c.n) << c.shift << " " << c.index;
    // Everything else is copied unchanged, and the original is untouched.
    EXPECT_EQ(s->beats[c.index].t, a->beats[c.index].t);
    EXPECT_EQ(s->beats[c.index].s, 0.25f);
    EXPECT_EQ(a->beats[c.index].bar, 77);
  }
}

TEST(ShiftedAnalysis, ExtremeShiftsSaturateTheBar) {
  auto a = with_beats(3, 1);
  // 0 - (2^31 - 1) still fits in 32 bits; the opposite extreme below does not.
  auto lo = shifted_analysis(a, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(lo->beats[0].bar, -std::numeric_limits<std::int32_t>::max());
  auto hi = shifted_analysis(a, std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(hi->beats[2].bar, std::numeric_limits<std::int32_t>::max());  // 2 + 2^31 saturates
  EXPECT_EQ(hi->beats[2].n, 1);
}

}  // namespace
