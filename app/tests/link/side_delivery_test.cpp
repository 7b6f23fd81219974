/*
 * Press reports and the bye, handed to the side delivery code, must reach a fake recorder as JSON
 * datagrams sent from the link socket, while press log entries land in the engine's own log. The
 * link socket is shared state set outside the calls, so the fixture sets it before each test and
 * clears it afterwards.
 */
#include "link/side_delivery.hpp"

#include <gtest/gtest.h>

#include "link_fixture.hpp"

namespace tamrix::link::test {
namespace {

struct SideTest : RecorderFixture {
  void SetUp() override {
    set_link_socket(socket);
    // The fake learns its peer from a hello, as it would from the link.
    ASSERT_TRUE(socket->send_to_recorder(hello_text("1.6.1")));
    ASSERT_TRUE(recorder.wait_for_datagrams("hello", 1, 5000ms));
  }
  void TearDown() override { set_link_socket(nullptr); }
};

TEST_F(SideTest, PressReportsGoToTheRecorder) {
  deliver_side_msg(make_press_report("n:16:36", 100.0, true, 127));
  // Placed between two good reports, so a wrongly sent one would upset the count or the order
  // checked below.
  deliver_side_msg(make_press_report("m:1:60", 1.0, true, 127));  // not a MIDI key: dropped
  deliver_side_msg(make_press_report("n:16:36", 106.25, false, 0));
  ASSERT_TRUE(recorder.wait_for_datagrams("press", 2, 5000ms));
  const auto presses = recorder.datagrams_of("press");
  ASSERT_EQ(presses.size(), 2u);
  EXPECT_EQ(presses[0].bytes, R"({"ch":16,"frame":100,"k":"on","n":36,"pos":100.0,"t":"press","v":127})");
  // Position 106.25 gives frame 106, while pos keeps its fraction.
  EXPECT_EQ(presses[1].bytes, R"({"ch":16,"frame":106,"k":"off","n":36,"pos":106.25,"t":"press","v":0})");
  EXPECT_EQ(presses[0].from_port, socket->port());
}

TEST_F(SideTest, ByeGoesThroughTheLinkSocket) {
  ASSERT_TRUE(send_bye());
  ASSERT_TRUE(recorder.wait_for_datagrams("bye", 1, 5000ms));
  EXPECT_EQ(recorder.datagrams_of("bye")[0].bytes, R"({"t":"bye"})");
  set_link_socket(nullptr);
  EXPECT_FALSE(send_bye()) << "no socket, nothing sent";
}

TEST_F(SideTest, PressLogKeepsTheLast300InOrder) {
  // One entry more than the log holds: entry 1 falls out, leaving 2 to 301.
  for (std::uint64_t i = 1; i <= 301; ++i) {
    engine::PressLogEntry e;
    e.ms = i;
    e.label = "p" + std::to_string(i);
    deliver_side_msg(e, engine.get());
  }
  const engine::PressLog log = engine->press_log.copy();
  ASSERT_EQ(log.size(), 300u);
  EXPECT_EQ(log.front().ms, 2u);
  EXPECT_EQ(log.back().ms, 301u);
}

}  // namespace
}  // namespace tamrix::link::test
