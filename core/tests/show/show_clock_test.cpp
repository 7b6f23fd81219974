/*
 * Feeds a ShowClock timed position reports and checks how it turns them into a line that gives the
 * position at a chosen time. While running, the position is anchor_pos plus the seconds since
 * anchor_t times fps; while stopped it is held. The table cases cover when a report keeps that
 * line, raises it or starts a new one, and which new lines count in resyncs. The tests after them
 * check the stored fields and the window of recent samples that picks the anchor. The order of
 * reports matters, because a report is judged against those before it.
 */
#include "show/show_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tamrix::show {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Cases set just the fields they need, by name. Designated initializers must follow the
// declaration order, so moving a field here can break the cases that name it.
struct Report {
  double now = 0.0;
  double pos = 0.0;
  double fps = 30.0;
  bool running = true;
  std::optional<double> ms = std::nullopt;
  std::optional<std::string> folder = std::nullopt;
  std::string src = "clock";
  double age = 0.0;
};

// Bridges two orders: the report lists ms before folder and src, but update_ms takes it after
// them.
void feed(ShowClock& clock, const Report& r) {
  clock.update_ms(r.now, r.running, r.pos, r.fps, r.folder, r.src, r.ms, r.age);
}

// A clock that has run at `fps` from position 0 at time 10 through one steady report at 11.
ShowClock running_clock(double fps = 30.0) {
  ShowClock clock;
  feed(clock, {.now = 10.0, .pos = 0.0, .fps = fps});
  // At the default 30 fps this lands just where the first report predicts, 0 + 1 s * 30 = 30, so
  // the clock stays anchored at time 10 and holds two samples.
  feed(clock, {.now = 11.0, .pos = fps, .fps = fps});
  return clock;
}

// The state after the last report of a case. The table gives these values by position, not by
// name, so the field order must match it; the positions may be left out.
struct Expect {
  std::uint64_t resyncs;
  double anchor_t;
  double anchor_pos;
  double fps;
  double last_pos;
  bool running;
  // (time, position) pairs for pos_at.
  std::vector<std::pair<double, double>> positions = {};
};

struct Case {
  const char* name;
  std::vector<Report> reports;
  Expect expect;
};

class ClockTable : public ::testing::TestWithParam<Case> {};

TEST_P(ClockTable, GivesThePositions) {
  const Case& c = GetParam();
  ShowClock clock;
  for (const Report& r : c.reports) feed(clock, r);
  const Expect& e = c.expect;
  EXPECT_EQ(clock.resyncs, e.resyncs);
  EXPECT_DOUBLE_EQ(clock.anchor_t, e.anchor_t);
  // Positions come out of sums such as 131.4 - 30, so they get a tolerance; times and rates
  // involve no such sum and are compared more tightly.
  EXPECT_NEAR(clock.anchor_pos, e.anchor_pos, 1e-9);
  EXPECT_DOUBLE_EQ(clock.fps, e.fps);
  EXPECT_NEAR(clock.last_pos, e.last_pos, 1e-9);
  EXPECT_EQ(clock.running, e.running);
  // The last arrival time follows the reports even when one leaves the anchor where it was. back()
  // needs a case to have at least one report.
  EXPECT_DOUBLE_EQ(clock.last_t, c.reports.back().now);
  for (const auto& [t, pos] : e.positions) EXPECT_NEAR(pos_at(clock, t), pos, 1e-9) << "at " << t;
}

// With the same source, folder and fps, a running clock predicts the next position: 100 at time 5
// gives 130 at time 6. Being 1.4 frames ahead or 7 behind still fits the line; 1.6 ahead or 8
// behind is a jump. When both reports have timestamps, these give the expected advance instead:
// 1000 ms at 25 fps is 25 frames, so an advance of 27 is a jump. An invalid fps is replaced by 30
// before it is compared, so -2 followed by NaN is no change.
const Case clock_cases[] = {
    {"start",
     {{.now = 5.0, .pos = 100.0}},
     {0, 5.0, 100.0, 30.0, 100.0, true, {{5.0, 100.0}, {6.0, 130.0}, {4.0, 70.0}}}},
    {"steady_reports_keep_the_anchor",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 130.0}, {.now = 7.0, .pos = 160.0}},
     {0, 5.0, 100.0, 30.0, 160.0, true, {{7.5, 175.0}}}},
    {"stop_holds_the_last_position",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 130.0, .running = false}},
     {0, 6.0, 130.0, 30.0, 130.0, false, {{6.0, 130.0}, {9.0, 130.0}, {1.0, 130.0}}}},
    {"start_after_stop_reanchors_without_a_resync",
     {{.now = 5.0, .pos = 100.0, .running = false}, {.now = 8.0, .pos = 500.0}},
     {0, 8.0, 500.0, 30.0, 500.0, true, {{9.0, 530.0}}}},
    {"jump_forward_reanchors_and_counts",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 400.0}},
     {1, 6.0, 400.0, 30.0, 400.0, true, {{6.5, 415.0}}}},
    {"jump_backward_reanchors_and_counts",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 10.0}},
     {1, 6.0, 10.0, 30.0, 10.0, true}},
    {"fps_change_reanchors_without_a_resync",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 125.0, .fps = 25.0}},
     {0, 6.0, 125.0, 25.0, 125.0, true, {{7.0, 150.0}}}},
    {"invalid_fps_stores_30", {{.now = 5.0, .pos = 100.0, .fps = 0.0}}, {0, 5.0, 100.0, 30.0, 100.0, true}},
    {"same_invalid_fps_does_not_reanchor",
     {{.now = 5.0, .pos = 100.0, .fps = -2.0}, {.now = 6.0, .pos = 130.0, .fps = nan}},
     {0, 5.0, 100.0, 30.0, 130.0, true}},
    {"infinite_fps_after_25_reanchors_at_30",
     {{.now = 5.0, .pos = 100.0, .fps = 25.0}, {.now = 6.0, .pos = 125.0, .fps = inf}},
     {0, 6.0, 125.0, 30.0, 125.0, true}},
    {"non_finite_position_keeps_the_last",
     {{.now = 5.0, .pos = 100.0, .running = false}, {.now = 6.0, .pos = nan, .running = false}},
     {0, 6.0, 100.0, 30.0, 100.0, false}},
    {"timestamps_agree",
     {{.now = 5.0, .pos = 100.0, .fps = 25.0, .ms = 1000.0},
      {.now = 6.0, .pos = 125.0, .fps = 25.0, .ms = 2000.0}},
     {0, 5.0, 100.0, 25.0, 125.0, true}},
    {"timestamps_disagree_by_two_frames",
     {{.now = 5.0, .pos = 100.0, .fps = 25.0, .ms = 1000.0},
      {.now = 6.0, .pos = 127.0, .fps = 25.0, .ms = 2000.0}},
     {1, 6.0, 127.0, 25.0, 127.0, true}},
    // The timestamps decide even when the arrival was late: 0.5 s late is no jump.
    {"timestamps_forgive_a_late_arrival",
     {{.now = 5.0, .pos = 100.0, .fps = 25.0, .ms = 1000.0},
      {.now = 6.5, .pos = 125.0, .fps = 25.0, .ms = 2000.0}},
     {0, 5.0, 100.0, 25.0, 125.0, true}},
    {"ahead_1_4_frames_raises_the_anchor",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 131.4}},
     {0, 5.0, 101.4, 30.0, 131.4, true, {{6.0, 131.4}}}},
    {"ahead_1_6_frames_is_a_jump",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 131.6}},
     {1, 6.0, 131.6, 30.0, 131.6, true}},
    {"behind_7_frames_keeps_the_anchor",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 123.0}},
     {0, 5.0, 100.0, 30.0, 123.0, true, {{6.0, 130.0}}}},
    {"behind_8_frames_is_a_jump",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 122.0}},
     {1, 6.0, 122.0, 30.0, 122.0, true}},
    {"folder_change_reanchors_without_a_resync",
     {{.now = 5.0, .pos = 100.0, .folder = "a"}, {.now = 6.0, .pos = 900.0, .folder = "b"}},
     {0, 6.0, 900.0, 30.0, 900.0, true}},
    {"folder_to_none_reanchors",
     {{.now = 5.0, .pos = 100.0, .folder = "a"}, {.now = 6.0, .pos = 130.0}},
     {0, 6.0, 130.0, 30.0, 130.0, true}},
    {"source_change_reanchors_without_a_resync",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 130.0, .src = "ltc"}},
     {0, 6.0, 130.0, 30.0, 130.0, true}},
    // One timestamp missing: the prediction decides (1.6 ahead).
    {"timestamp_on_one_report_only_uses_the_prediction",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.0, .pos = 131.6, .ms = 2000.0}},
     {1, 6.0, 131.6, 30.0, 131.6, true}},
    // Stale reports: a delayed report does not lower the anchor.
    {"delayed_report_leaves_the_anchor",
     {{.now = 5.0, .pos = 100.0}, {.now = 6.1, .pos = 130.0}},
     {0, 5.0, 100.0, 30.0, 130.0, true, {{6.1, 133.0}}}},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Updates, ClockTable, ::testing::ValuesIn(clock_cases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(ShowClock, StartsStoppedWithNoReport) {
  const ShowClock clock;
  EXPECT_FALSE(clock.running);
  EXPECT_DOUBLE_EQ(clock.fps, 30.0);
  // Far in the past, so a clock without reports differs from one that had a report at time 0, a
  // time that some tests here use.
  EXPECT_DOUBLE_EQ(clock.last_t, -1.0e9);
  EXPECT_EQ(clock.resyncs, 0u);
  EXPECT_TRUE(clock.samples.empty());
  EXPECT_FALSE(clock.folder.has_value());
  EXPECT_FALSE(clock.ms.has_value());
}

TEST(ShowClock, StoresTheReportFields) {
  ShowClock clock;
  feed(clock, {.now = 2.0, .pos = 10.0, .ms = 1234.5, .folder = "f1", .src = "ltc", .age = 0.05});
  EXPECT_EQ(clock.ms, std::optional<double>(1234.5));
  EXPECT_EQ(clock.folder, std::optional<std::string>("f1"));
  EXPECT_EQ(clock.src, "ltc");
  EXPECT_DOUBLE_EQ(clock.age, 0.05);
  // The position fits the report before it (10 + 30 = 40), so nothing but the NaN is unusual here.
  // It clears the timestamp; the earlier 1234.5 does not stay in its place.
  feed(clock, {.now = 3.0, .pos = 40.0, .ms = nan, .folder = "f1", .src = "ltc"});
  EXPECT_FALSE(clock.ms.has_value()) << "a timestamp that is not finite is not kept";
}

TEST(ShowClock, AgeIsNeverNegative) {
  // Positive infinity gives 0 as well, not a very large age.
  for (double age : {-5.0, nan, inf, -inf}) {
    ShowClock clock;
    // A start value other than the default shows that the update itself writes the 0.
    clock.age = 7.0;
    feed(clock, {.now = 1.0, .pos = 0.0, .age = age});
    EXPECT_DOUBLE_EQ(clock.age, 0.0) << age;
  }
  ShowClock clock;
  feed(clock, {.now = 1.0, .pos = 0.0, .age = 0.3});
  EXPECT_DOUBLE_EQ(clock.age, 0.3);
}

// The window: the least delayed report of the last two seconds holds the anchor, and falls out
// of the window two seconds after it arrived.
TEST(ShowClock, WindowKeepsTheLeastDelayedReportForTwoSeconds) {
  ShowClock clock;
  feed(clock, {.now = 0.0, .pos = 0.0});   // offset 0 (arrived 0.04 s late, say)
  // An offset is the position minus the elapsed time times 30: 16.2 - 0.5 * 30 = 1.2. A late
  // report shows a position that is already behind, so the least delayed one has the largest
  // offset.
  feed(clock, {.now = 0.5, .pos = 16.2});  // offset 1.2: came with less delay
  EXPECT_NEAR(clock.anchor_pos, 1.2, 1e-9);
  feed(clock, {.now = 1.0, .pos = 30.6});  // offset 0.6: more delayed, no change
  EXPECT_NEAR(clock.anchor_pos, 1.2, 1e-9);
  feed(clock, {.now = 2.4, .pos = 72.6});  // offset 0.6; the 0.5 report is still inside
  EXPECT_NEAR(clock.anchor_pos, 1.2, 1e-9);
  // The 0.5 report is now 2.1 s old, so the anchor falls to the largest offset left, 0.6 from the
  // reports at 1.0 and 2.4. This is no jump: anchor_t and resyncs stay as they were.
  feed(clock, {.now = 2.6, .pos = 78.4});  // offset 0.4; the 0.5 report has left
  EXPECT_NEAR(clock.anchor_pos, 0.6, 1e-9);
  EXPECT_DOUBLE_EQ(clock.anchor_t, 0.0);
  EXPECT_EQ(clock.resyncs, 0u);
  ASSERT_EQ(clock.samples.size(), 3u);  // 1.0, 2.4, 2.6 in arrival order
  EXPECT_DOUBLE_EQ(clock.samples[0].first, 1.0);
  EXPECT_DOUBLE_EQ(clock.samples[2].first, 2.6);
}

TEST(ShowClock, ReanchoringResetsTheWindow) {
  ShowClock clock = running_clock();
  ASSERT_EQ(clock.samples.size(), 2u);
  // The prediction for time 12 is 60, so 1000 is a jump. The old samples belong to the old line
  // and would distort the new anchor, so this report alone remains.
  feed(clock, {.now = 12.0, .pos = 1000.0});
  ASSERT_EQ(clock.samples.size(), 1u);
  EXPECT_DOUBLE_EQ(clock.samples[0].first, 12.0);
  EXPECT_DOUBLE_EQ(clock.samples[0].second, 1000.0);
}

TEST(ShowClock, ResyncsAccumulate) {
  ShowClock clock = running_clock();
  feed(clock, {.now = 12.0, .pos = 1000.0});
  feed(clock, {.now = 13.0, .pos = 0.0});
  // One second and 30 frames after the jump back to 0, so this report is steady and the count
  // stays at 2.
  feed(clock, {.now = 14.0, .pos = 30.0});
  EXPECT_EQ(clock.resyncs, 2u);
}

// The self-test's example: 50 reports, every seventh 20 ms late, then one jump.
TEST(ShowClock, SelfTestExample) {
  ShowClock clock;
  clock.update_ms(0.0, true, 100.0, 30.0, std::nullopt, "clock", std::nullopt, 0.0);
  for (int k = 1; k <= 50; ++k) {
    // A late report carries a later time than the one after it: k = 7 comes at 0.09 and k = 8 at
    // 0.08. The clock has to cope with times that step back by 10 ms.
    const double now = k * 0.01 + (k % 7 == 0 ? 0.02 : 0.0);
    clock.update_ms(now, true, 100.0 + k * 0.01 * 30.0, 30.0, std::nullopt, "clock", std::nullopt, 0.0);
  }
  // The late reports are 0.02 * 30 = 0.6 frames behind, which does not move the anchor: 100 + 0.6
  // * 30 = 118.
  EXPECT_LT(std::fabs(pos_at(clock, 0.6) - 118.0), 0.01);
  clock.update_ms(0.61, true, 400.0, 30.0, std::nullopt, "clock", std::nullopt, 0.0);
  // The new line starts at the jump itself: 400 + 0.01 * 30 = 400.3.
  EXPECT_LT(std::fabs(pos_at(clock, 0.62) - 400.3), 0.01);
  EXPECT_EQ(clock.resyncs, 1u);
}

TEST(ShowClock, PosAtWhileStoppedIgnoresTheTime) {
  ShowClock clock = running_clock();
  // The running line would give 60 here, but the stop takes the reported 77, and even times before
  // the stop then give 77.
  feed(clock, {.now = 12.0, .pos = 77.0, .running = false});
  for (double t : {-100.0, 0.0, 12.0, 1e6}) EXPECT_DOUBLE_EQ(pos_at(clock, t), 77.0);
}

}  // namespace
}  // namespace tamrix::show
