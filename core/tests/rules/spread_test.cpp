// Slots of every spread mode.
#include <gtest/gtest.h>

#include <limits>

#include "rules/spread.hpp"
#include "songs.hpp"

namespace tamrix::rules {
namespace {

using namespace test;

std::vector<Press> at_times(std::vector<double> times) {
  std::vector<Press> out;
  for (double t : times) out.push_back(Press{t, 0.5f, 77, false});
  return out;
}

std::vector<std::uint32_t> slots(const std::vector<Press>& list) {
  std::vector<std::uint32_t> out;
  for (const Press& p : list) out.push_back(p.slot);
  return out;
}

TEST(Spread, StrengthGivesMidRanksInThousandths) {
  struct Case {
    std::vector<float> strengths;
    std::vector<std::uint32_t> want;
  };
  const std::vector<Case> cases = {
      {{0.5f}, {500}},
      {{0.3f, 0.3f, 0.3f}, {500, 500, 500}},
      {{0.1f, 0.2f, 0.3f, 0.4f}, {125, 375, 625, 875}},
      {{0.2f, 0.9f}, {250, 750}},
      {{0.9f, 0.2f}, {750, 250}},  // the list's order is kept
      {{0.4f, 0.4f, 0.1f}, {666, 666, 166}},
  };
  const Analysis a = beat_song();
  for (const auto& c : cases) {
    std::vector<Press> list;
    for (std::size_t i = 0; i < c.strengths.size(); ++i)
      list.push_back(Press{double(i), c.strengths[i], 3, false});
    spread_slots(a, list, Spread::strength, 4, "p1");
    EXPECT_EQ(slots(list), c.want) << ::testing::PrintToString(c.strengths);
    for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].s, c.strengths[i]);
  }
  // Never above 999, however many presses.
  std::vector<Press> many;
  for (int i = 0; i < 2000; ++i) many.push_back(Press{double(i), static_cast<float>(i), 0, false});
  spread_slots(a, many, Spread::strength, 4, "p1");
  EXPECT_EQ(many.back().slot, 999u);
  EXPECT_EQ(many.front().slot, 0u);
}

TEST(Spread, BeatIsTheBeatInTheBar) {
  const Analysis a = beat_song();
  auto list = at_times({1.0, 1.1, 1.2, 1.45, 2.0, 3.5});
  spread_slots(a, list, Spread::beat, 4, "p1");
  // On the third beat; off the grid after it (the beat before); within 1/8 beat of the fourth.
  EXPECT_EQ(slots(list), (std::vector<std::uint32_t>{2, 2, 2, 3, 0, 3}));
  Analysis one = beat_song();
  one.beats.resize(1);
  spread_slots(one, list, Spread::beat, 4, "p1");
  EXPECT_EQ(slots(list), (std::vector<std::uint32_t>(6, 0)));
}

TEST(Spread, BarsGroupBars) {
  Analysis a;
  a.duration = 40.0;
  add_beats(a, 0.0, 0.5, 80, 4, -2);  // bars -2 .. 17; bar b starts at (b + 2) * 2 s
  const auto start_of = [](int bar) { return (bar + 2) * 2.0; };
  auto list = at_times(
      {start_of(-2), start_of(0), start_of(3), start_of(4) + 1.0, start_of(7), start_of(8), start_of(17)});
  spread_slots(a, list, Spread::bars, 4, "p1");
  EXPECT_EQ(slots(list), (std::vector<std::uint32_t>{0, 0, 0, 1, 1, 2, 4}));
  spread_slots(a, list, Spread::bars, 0, "p1");  // 0 acts as 1: the bar number
  EXPECT_EQ(slots(list), (std::vector<std::uint32_t>{0, 0, 3, 4, 7, 8, 17}));
  spread_slots(a, list, Spread::bars, 4'000'000'000u, "p1");
  EXPECT_EQ(slots(list), (std::vector<std::uint32_t>(7, 0)));
  a.beats.resize(1);
  spread_slots(a, list, Spread::bars, 1, "p1");
  EXPECT_EQ(slots(list), (std::vector<std::uint32_t>(7, 0)));
}

TEST(Spread, RandomHashesPadAndMillisecond) {
  // 32-bit FNV-1a of the id's bytes and the millisecond as 8 little-endian bytes.
  struct Case {
    std::string id;
    double t;
    std::uint32_t want;
  };
  const std::vector<Case> cases = {
      {"p1", 1.5, 2489456205u},
      {"p1", 1.5004, 2489456205u},      // the same millisecond
      {"", 1.5, 2071305770u},           // only the time's bytes
      {"pad-7", -0.0015, 3035379983u},  // -1.5 ms rounds away from zero to -2
      {"p1", 0.0625, 751974885u},       // 62.5 ms rounds to 63
      {"p1", 1e300, 3946329906u},       // saturates at the largest 64-bit integer
      {"p1", std::numeric_limits<double>::quiet_NaN(), 2180705210u},  // NaN counts as 0
      {"\xc3\xa9", 1.0, 3406499160u},                                 // UTF-8 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(random_slot(c.id, c.t), c.want) << c.id << " " << c.t;

  const Analysis a = beat_song();
  auto list = at_times({1.5, 1.5004, 0.0625});
  spread_slots(a, list, Spread::random, 4, "p1");
  EXPECT_EQ(slots(list), (std::vector<std::uint32_t>{2489456205u, 2489456205u, 751974885u}));
  auto other = at_times({1.5});
  spread_slots(a, other, Spread::random, 4, "p2");
  EXPECT_NE(other[0].slot, list[0].slot);
}

TEST(Spread, TurnIsAlwaysZero) {
  const Analysis a = beat_song();
  auto list = at_times({0.0, 1.25, 7.0});
  spread_slots(a, list, Spread::turn, 4, "p1");
  EXPECT_EQ(slots(list), (std::vector<std::uint32_t>{0, 0, 0}));
  std::vector<Press> none;
  spread_slots(a, none, Spread::strength, 4, "p1");
  EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace tamrix::rules
