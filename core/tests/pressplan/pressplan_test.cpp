// The plan's value rules on their own: swap choice, hold, spreading and the plan order.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pressplan/pressplan.hpp"

namespace tamrix::pressplan {
namespace {

// choose_swap answers with a one-based position in the list, and 0 means that no swap applies. The
// fourth member of a SwapSpan says whether the swap has targets.
TEST(PressPlan, SwapChoice) {
  // A single time matches within a small window around it: with 12.0 in the list, 12.01 still
  // counts and 12.0201 does not, which puts the edge near 0.02.
  const std::vector<double> at12 = {12.0};
  struct Case {
    const char* what;
    std::vector<SwapSpan> swaps;
    double t;
    std::uint32_t want;
  };
  // Position settles a choice only after width. Spans of 30, 10 and 40 around 12 give the second,
  // while 10 to 20 and 5 to 15 are both 10 wide, so the later one is taken.
  const std::vector<Case> cases = {
      {"single time beats a range", {{10, 20, {}, true}, {0, 0, at12, true}}, 12.01, 2},
      {"outside the time window", {{10, 20, {}, true}, {0, 0, at12, true}}, 12.0201, 1},
      {"equal spans: the later", {{10, 20, {}, true}, {5, 15, {}, true}}, 12, 2},
      {"smaller span wins over order", {{0, 30, {}, true}, {10, 20, {}, true}, {0, 40, {}, true}}, 12, 2},
      {"a swap without targets never matches", {{0, 100, {}, false}}, 12, 0},
      {"range start is inclusive", {{12, 13, {}, true}}, 12, 1},
      {"range end is exclusive", {{10, 12, {}, true}}, 12, 0},
      {"single times ignore the range", {{0, 100, at12, true}}, 50, 0},
      {"NaN time matches no range", {{0, 100, {}, true}}, std::nan(""), 0},
      {"no swap", {}, 12, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(choose_swap(c.swaps, c.t), c.want);
  }
}

// The hold is the beat count times the gap between the two beats around t, in milliseconds. The
// gap is limited to 0.15 to 3 s first and the result to 20 to 60000 ms afterwards. The flash time
// stands in when the beat count is zero, negative or NaN, or when fewer than two beat times exist.
TEST(PressPlan, Hold) {
  struct Case {
    const char* what;
    std::uint32_t flash;
    float beats;
    std::vector<double> beat_times;
    double t;
    std::uint32_t want;
  };
  // At t = 0.7 the gap from 0.5 to 1.0 is 0.5 s, so half a beat holds 250 ms. The 4 s gap is cut
  // to 3 s before the half is taken, giving 1500 and not 2000. The count of 1e30 has to be limited
  // before it becomes an integer, since converting an out-of-range float to an integer is
  // undefined in C++.
  const std::vector<Case> cases = {
      {"flash time", 120, 0.0f, {0, 0.5, 1.0}, 0.7, 120},
      {"half a beat of 0.5 s", 120, 0.5f, {0, 0.5, 1.0}, 0.7, 250},
      {"before the first beat uses the first gap", 120, 1.0f, {1.0, 1.4, 2.4}, 0.2, 400},
      {"after the last beat uses the last gap", 120, 1.0f, {1.0, 1.4, 2.4}, 9.0, 1000},
      {"a 4 s gap counts as 3 s", 120, 0.5f, {0, 4.0}, 1.0, 1500},
      {"a tiny gap counts as 0.15 s", 120, 1.0f, {0, 0.01, 0.02}, 0.011, 150},
      {"one beat is not enough", 120, 1.0f, {0}, 1.0, 120},
      {"a negative beat count uses the flash time", 120, -1.0f, {0, 1}, 0.5, 120},
      {"a NaN beat count uses the flash time",
       120,
       std::numeric_limits<float>::quiet_NaN(),
       {0, 1},
       0.5,
       120},
      {"at least 20 ms", 5, 0.0f, {}, 1.0, 20},
      {"at most 60 s", 100000, 0.0f, {}, 1.0, 60000},
      {"many beats at most 60 s", 120, 1000.0f, {0, 3}, 1.0, 60000},
      {"a huge beat count saturates, then 60 s", 120, 1e30f, {0, 3}, 1.0, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(hold_ms(c.flash, c.beats, c.beat_times, c.t), c.want);
  }
}

// The expected index stays below count in each case. The first counter is the number of presses,
// used by turn, and the second is the index chosen last, which random compares with so that it
// does not repeat itself.
TEST(PressPlan, SpreadIndex) {
  struct Case {
    const char* what;
    Spread spread;
    std::uint32_t slot;
    std::uint32_t count;
    SpreadCounters counters;
    std::uint32_t want;
  };
  // Turn takes 4 presses modulo 3, which is 1, and ignores the slot of 99. Strength scales
  // thousandths, so 250 * 4 / 1000 is 1. For random, 1 + 65536 modulo 3 is 2, a repeat of the last
  // index; moving on by one would give 0, so the expected 1 shows that the high bits set the step.
  const std::vector<Case> cases = {
      {"turn counts presses", Spread::turn, 99, 3, {4, std::nullopt}, 1},
      {"strength in thousandths", Spread::strength, 250, 4, {}, 1},
      {"strength top", Spread::strength, 999, 4, {}, 3},
      {"strength above 999 counts as 999", Spread::strength, 5000, 4, {}, 3},
      {"beat is the slot", Spread::beat, 4, 3, {}, 1},
      {"bars is the slot", Spread::bars, 2, 3, {}, 2},
      {"random keeps a new index", Spread::random, 1, 3, {0, 0u}, 1},
      {"random moves off a repeat", Spread::random, 1, 3, {1, 1u}, 2},
      {"random moves by the high bits", Spread::random, 1u | (1u << 16), 3, {1, 2u}, 1},
      {"random with one target stays", Spread::random, 5, 1, {1, 0u}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(spread_index(c.spread, c.slot, c.count, c.counters), c.want);
  }
}

// With false the scale is the rate rounded to a whole number and at least 1, and a rate of zero or
// NaN falls back to 30. The tempo fraction is the place in the range limited to 0 to 1: (140 - 20)
// / (500 - 20) is 0.25.
TEST(PressPlan, ScaleAndTempoText) {
  EXPECT_EQ(plan_scale(true, 25.0), 1000.0);
  EXPECT_EQ(plan_scale(false, 29.97), 30.0);
  EXPECT_EQ(plan_scale(false, 0.4), 1.0);
  EXPECT_EQ(plan_scale(false, 0.0), 30.0);
  EXPECT_EQ(plan_scale(false, std::nan("")), 30.0);
  EXPECT_EQ(tempo_label(128.0), "Tempo 128.00");
  EXPECT_EQ(tempo_label(std::nan("")), "Tempo NaN");
  EXPECT_EQ(tempo_label(-std::numeric_limits<double>::infinity()), "Tempo -inf");
  EXPECT_EQ(tempo_fraction(140.0, {20.0, 500.0}), 0.25);
  EXPECT_EQ(tempo_fraction(10.0, {20.0, 500.0}), 0.0);
  EXPECT_EQ(tempo_fraction(900.0, {20.0, 500.0}), 1.0);
}

TEST(PressPlan, ShiftedBarsCountBackBelowZero) {
  auto a = std::make_shared<Analysis>();
  a->beatsPerBar = 3;
  a->beats.resize(4);
  // Comparing shared pointers tests identity, so a shift of zero has to hand back the same object
  // and not an equal copy.
  EXPECT_EQ(shifted_analysis(a, 0), a);
  const auto s = shifted_analysis(a, 2);
  std::vector<std::pair<std::int32_t, int>> got;
  for (const Beat& b : s->beats) got.emplace_back(b.bar, b.n);
  // With three beats to a bar and a shift of 2, the four beats stand at positions -2, -1, 0 and 1.
  // Division must round down: -2 is beat 2 of bar -1, where truncation towards zero would put it
  // in bar 0.
  EXPECT_EQ(got, (std::vector<std::pair<std::int32_t, int>>{{-1, 2}, {-1, 3}, {0, 1}, {0, 2}}));
  EXPECT_EQ(shifted_analysis(nullptr, 3), nullptr);
}

// Rows of a plan by job; the faces' texts live in `keys` and `labels`.
struct Jobs {
  std::vector<std::string> keys, labels;
  std::vector<std::vector<OscMessage>> downs;
  // The three vectors are read by the same index without a bounds check, so labels and downs need
  // at least as many entries as keys. Keep the Jobs object alive while its faces are in use.
  std::vector<JobFace> faces() const {
    std::vector<JobFace> out;
    for (std::size_t i = 0; i < keys.size(); ++i) out.push_back({keys[i], labels[i], downs[i]});
    return out;
  }
};

// The seq of a row is its fifth value here and serves as its name, so the tests can tell which
// rows survived and in what order.
std::vector<std::uint32_t> seqs(const std::vector<Row>& rows) {
  std::vector<std::uint32_t> out;
  for (const Row& r : rows) out.push_back(r.seq);
  return out;
}

TEST(PressPlan, OrderByTimeThenKeyThenLabelNanLast) {
  const double nan = std::nan("");
  // The jobs send to different addresses, so order_rows, which also drops repeats, keeps all six
  // rows.
  const Jobs jobs{{"n:1:2", "n:1:1", "n:1:1"},
                  {"a", "b", "a"},
                  {{{"", "/x", {}, 1}}, {{"", "/y", {}, 1}}, {{"", "/z", {}, 1}}}};
  const auto faces = jobs.faces();
  // The third value of a row picks its job. At time 1.0, rows 4 and 3 share key n:1:1 and are
  // split by label a before b, then row 2 follows with n:1:2. The two NaN rows go last but are
  // still ordered by key, 5 before 0.
  std::vector<Row> rows = {{nan, 0, 0, 0, 0}, {2.0, 0, 0, 0, 1}, {1.0, 0, 0, 0, 2},
                           {1.0, 0, 1, 0, 3}, {1.0, 0, 2, 0, 4}, {nan, 0, 1, 0, 5}};
  order_rows(rows, faces);
  EXPECT_EQ(seqs(rows), (std::vector<std::uint32_t>{4, 3, 2, 1, 5, 0}));
  // A sort needs a comparison that is false for equal rows and true in one direction at most. A
  // plain less-than on times would be false both ways against NaN and leave its place undefined.
  EXPECT_FALSE(sorts_before(nan, faces[0], nan, faces[0]));
  EXPECT_TRUE(sorts_before(5.0, faces[0], nan, faces[1]));
  EXPECT_FALSE(sorts_before(nan, faces[1], 5.0, faces[0]));
}

TEST(PressPlan, NeighbouringDuplicatesAreDropped) {
  const Jobs jobs{
      {"k", "k", "k", "k"},
      {"l", "l", "l", "l"},
      {{{"h", "/a", {}, 1}}, {{"h", "/a", {{OscArgKind::int_, 2}}, 1}}, {{"h", "/a", {}, 2}}, {}}};
  const auto faces = jobs.faces();
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::vector<std::uint32_t> kept;
  };
  // A repeat needs a time within about a millionth, the same kind and the same messages, arguments
  // aside. The difference of two NaN times is NaN and fails a comparison with the window, so both
  // of those rows stay.
  const std::vector<Case> cases = {
      {"the same job twice", {{1.0, 0, 0, 0, 0}, {1.0, 9, 0, 1, 1}}, {0}},
      {"jobs alike but for arguments", {{1.0, 0, 0, 0, 0}, {1.0, 0, 1, 0, 1}}, {0}},
      {"another port", {{1.0, 0, 0, 0, 0}, {1.0, 0, 2, 0, 1}}, {0, 1}},
      {"fewer messages", {{1.0, 0, 0, 0, 0}, {1.0, 0, 3, 0, 1}}, {0, 1}},
      {"another kind", {{1.0, 0, 0, 0, 0}, {1.0, 0, 0, 0, 1, PressOrigin::tempo_sync}}, {0, 1}},
      {"just inside the window", {{1.0, 0, 0, 0, 0}, {1.0 + 0.9e-6, 0, 0, 0, 1}}, {0}},
      {"outside the window", {{1.0, 0, 0, 0, 0}, {1.0 + 2e-6, 0, 0, 0, 1}}, {0, 1}},
      {"a run of three keeps one", {{1.0, 0, 0, 0, 0}, {1.0, 0, 0, 0, 1}, {1.0, 0, 0, 0, 2}}, {0}},
      {"NaN times never repeat", {{std::nan(""), 0, 0, 0, 0}, {std::nan(""), 0, 0, 0, 1}}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // order_rows sorts and removes in place, and the case is const, so it works on a copy.
    std::vector<Row> rows = c.rows;
    order_rows(rows, faces);
    EXPECT_EQ(seqs(rows), c.kept);
  }
}

}  // namespace
}  // namespace tamrix::pressplan
