/*
 * Checks which presses cover a given position and how held presses are released. The first part
 * feeds plan entries to held_at and compares index, elapsed and remaining time. The second holds
 * one press in a HeldPresses and collects the release reports it hands to the side output. The
 * last test checks the message a ramp step sends.
 */
#include "fire/held.hpp"

#include <gtest/gtest.h>

#include "fire_fixture.hpp"

namespace tamrix::fire::test {
namespace {

// Entry positions and p are in milliseconds, matching the scale of 1000 passed to held_at, while
// elapsed and remaining are in seconds.
struct HeldAtCase {
  const char* name;
  std::vector<engine::PlanEntry> entries;
  double p;
  std::vector<HeldAt> expected;
};

class HeldAtCases : public ::testing::TestWithParam<HeldAtCase> {};

TEST_P(HeldAtCases, ListsWhatCoversThePoint) {
  const HeldAtCase& c = GetParam();
  const std::vector<HeldAt> got = held_at(c.entries, c.entries.size(), c.p, 1000.0);
  ASSERT_EQ(got.size(), c.expected.size()) << c.name;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].index, c.expected[i].index) << c.name;
    EXPECT_NEAR(got[i].elapsed, c.expected[i].elapsed, 1e-9) << c.name;
    EXPECT_NEAR(got[i].remaining, c.expected[i].remaining, 1e-9) << c.name;
  }
}

// A press with up messages lasts its hold time: 980 + 60 ends at 1040, 40 ms after 1000. A
// MIDI-only press counts as one second whatever its hold, so 500 lasts to 1500 unless its key is
// pressed again at 1300. In the last case the entry at 1000 is 61 s back and ignored although its
// hold still runs; the one at 2000, exactly 60 s back, counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeldAtCases,
    ::testing::Values(
        HeldAtCase{
            "trigger covering", {entry(job("T", "", 60, {"/t"}, {"/t/up"}), 980)}, 1000, {{0, 0.02, 0.04}}},
        HeldAtCase{"trigger over", {entry(job("T", "", 60, {"/t"}, {"/t/up"}), 930)}, 1000, {}},
        HeldAtCase{"MIDI-only cut by the next press of its key",
                   {entry(job("M", "n:1:1", 250), 500), entry(job("M", "n:1:1", 250), 1300)},
                   1200,
                   {{0, 0.7, 0.1}}},
        HeldAtCase{"MIDI-only holds a second without a later press",
                   {entry(job("M", "n:1:1", 250), 500)},
                   1200,
                   {{0, 0.7, 0.3}}},
        HeldAtCase{"tempo entries and later entries are passed over",
                   {entry(job("T", "", 5000, {"/t"}, {"/t/up"}), 900, pressplan::PressOrigin::tempo_sync),
                    entry(job("L", "", 5000, {"/l"}, {"/l/up"}), 1001)},
                   1000,
                   {}},
        HeldAtCase{"only the last minute is looked at",
                   {entry(job("Long", "", 100000, {"/x"}, {"/x/up"}), 1000),
                    entry(job("Near", "", 100000, {"/y"}, {"/y/up"}), 2000)},
                   62000,
                   {{1, 60.0, 40.0}}}));

struct ReleaseAll : ::testing::Test {
  std::vector<link::PressReport> reports;
  // Declared before held, whose initialiser uses it, since members are built in declaration order.
  FireOutputs out{[](const engine::OscMessage&) { return true; },
                  [](std::string_view, bool, std::uint8_t) { return true; },
                  [this](SideMessage m) { reports.push_back(std::get<link::PressReport>(m)); }};
  HeldPresses held{out, false};
  void SetUp() override {
    // A 250 ms flash at frame 100, 25 fps: released at 106.25, reported at frame 106.
    held.hold(entry(job("A", "n:16:36", 250), 100), 10.0, 25.0, true, true, true);
  }
};

TEST_F(ReleaseAll, FlashReleasePositionAndFrame) {
  ASSERT_EQ(held.list().size(), 1u);
  EXPECT_DOUBLE_EQ(held.list()[0].due, 10.25);
  // Nothing is released 50 ms early, but a time exactly equal to the due time is enough.
  held.due_release(10.2, true);
  EXPECT_TRUE(reports.empty());
  held.due_release(10.25, true);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_DOUBLE_EQ(reports[0].pos, 106.25);
  EXPECT_EQ(reports[0].frame, 106);
  EXPECT_FALSE(reports[0].on);
  EXPECT_EQ(reports[0].vel, 0);
}

TEST_F(ReleaseAll, UnknownReferenceKeepsThePositionAndANegativeOneGivesZero) {
  held.release_all(std::numeric_limits<double>::quiet_NaN(), true);
  // The first release_all emptied the list, so the press is held again for the second case.
  held.hold(entry(job("A", "n:16:36", 250), 100), 10.0, 25.0, true, true, true);
  held.release_all(-3.0, true);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_DOUBLE_EQ(reports[0].pos, 106.25);
  EXPECT_DOUBLE_EQ(reports[1].pos, 0.0);
  EXPECT_EQ(reports[1].frame, 0);
  EXPECT_TRUE(held.empty());
}

TEST(RampMessage, CarriesOneFloatOrNull) {
  const engine::OscMessage target{"10.0.0.2", "/f", {OscArg{OscArgKind::float_, 0.0}}, 7001};
  const engine::OscMessage m = ramp_message(target, 0.5f);
  EXPECT_EQ(m.host, "10.0.0.2");
  EXPECT_EQ(m.port, 7001);
  // 0.5 is exact in both float and double, so comparing for equality is sound here.
  EXPECT_EQ(m.args, (std::vector<OscArg>{OscArg{OscArgKind::float_, 0.5}}));
  EXPECT_TRUE(ramp_message(target, std::numeric_limits<float>::quiet_NaN()).args[0].value.is_null());
}

}  // namespace
}  // namespace tamrix::fire::test
