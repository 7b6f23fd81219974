// One round at a time on a clock the test moves: the link's timing rules without waiting.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link_fixture.hpp"

namespace tamrix::link::test {
namespace {

using platform::ManualClock;

struct RunnerTest : RecorderFixture {
  RunnerTest() : RecorderFixture(silent_options()) {}
  static fake::RecorderOptions silent_options() {
    fake::RecorderOptions o;
    o.welcome = false;  // the test says what the recorder sends
    return o;
  }

  // Engine time starts at 100 s, as a while after start-up.
  ManualClock manual{engine->epoch + 100s};
  std::vector<std::pair<std::uint64_t, std::uint16_t>> fetches;  // (sv, port) of every fetch asked for
  bool fetch_starts = true;
  std::unique_ptr<LinkRunner> runner;

  void SetUp() override {
    recorder.set_clock_silent(true);
    runner = std::make_unique<LinkRunner>(
        engine, socket, hello_text("1.6.1"), manual,
        [this](engine::Sender<StateFetchResult>, std::uint64_t sv, std::uint16_t port) {
          fetches.emplace_back(sv, port);
          return fetch_starts;
        });
    runner->round();  // the first hello makes the link socket the recorder's peer
    ASSERT_TRUE(recorder.wait_for_datagrams("hello", 1, 5000ms));
  }

  double now() const { return std::chrono::duration<double>(manual.now() - engine->epoch).count(); }
  void advance(double seconds) {
    manual.advance(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)));
  }
  // Sends a datagram and runs the round that takes it.
  void deliver(const std::string& bytes) {
    ASSERT_TRUE(recorder.send_raw(bytes));
    runner->round();
  }
  void clk(double pos, std::uint64_t sv = 1) {
    deliver(R"({"t":"clk","run":true,"fps":30,"pos":)" + std::to_string(pos) + R"(,"sv":)" +
            std::to_string(sv) + "}");
  }
  void welcome(std::uint16_t http, std::uint64_t sv = 1) {
    deliver(R"({"t":"welcome","ver":"3","http":)" + std::to_string(http) + R"(,"sv":)" + std::to_string(sv) +
            "}");
  }
};

TEST_F(RunnerTest, HelloEveryHalfSecondOfItsClock) {
  runner->round();
  runner->round();
  EXPECT_EQ(recorder.datagrams_of("hello").size(), 1u) << "no second hello before 0.5 s";
  advance(0.5);
  runner->round();
  ASSERT_TRUE(recorder.wait_for_datagrams("hello", 2, 5000ms));
  advance(0.49);
  runner->round();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder.datagrams_of("hello").size(), 2u);
}

TEST_F(RunnerTest, ClockReportArrivesAtTheRoundsTime) {
  clk(100.0, 3);
  const engine::ShowClock c = clock();
  EXPECT_TRUE(c.running);
  EXPECT_DOUBLE_EQ(c.last_t, now());
  EXPECT_EQ(c.src, "clock");
  EXPECT_EQ(link().sv, 3u);
  EXPECT_TRUE(link().linked);
}

TEST_F(RunnerTest, LinkDownAfterTwoSecondsStopsTheClock) {
  clk(0.0);
  ASSERT_TRUE(link().linked);
  const std::uint64_t plans = engine->plan_gen.load();
  advance(1.99);
  runner->round();
  EXPECT_TRUE(link().linked);
  advance(0.02);
  runner->round();
  EXPECT_FALSE(link().linked);
  EXPECT_FALSE(clock().running);
  EXPECT_GT(engine->plan_gen.load(), plans);
}

TEST_F(RunnerTest, WelcomeRefreshesTheLinkOnlyAfterASecondOfSilence) {
  clk(0.0);
  const double first = clock().last_t;
  advance(0.5);
  welcome(9000);
  EXPECT_DOUBLE_EQ(clock().last_t, first) << "0.5 s after a report";
  advance(2.5);  // 3 s without a report: the link went down
  runner->round();
  EXPECT_FALSE(link().linked);
  welcome(9000);
  EXPECT_DOUBLE_EQ(clock().last_t, now());
  EXPECT_TRUE(link().linked) << "up in the same round";
}

TEST_F(RunnerTest, LinkUpLoadsTheProjectAtOnce) {
  welcome(9000, 0);  // up with version 0: the reload marker differs, so a fetch starts
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0], (std::pair<std::uint64_t, std::uint16_t>{0, 9000}));
  EXPECT_EQ(link().svLoaded, reload_sv);
  EXPECT_TRUE(runner->fetch_in_flight());
  // While in flight, a new version starts nothing more.
  clk(0.0, 5);
  EXPECT_EQ(fetches.size(), 1u);
}

TEST_F(RunnerTest, NoFetchWithoutTheHttpPort) {
  clk(0.0, 4);
  EXPECT_TRUE(link().linked);
  EXPECT_TRUE(fetches.empty());
}

// When the fetch thread cannot start, a later round may try again (after the retry pause).
TEST_F(RunnerTest, FetchThatCannotStartIsTriedAgainLater) {
  fetch_starts = false;
  welcome(9000, 2);
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_FALSE(runner->fetch_in_flight());
  advance(1.0);
  clk(30.0, 2);
  EXPECT_EQ(fetches.size(), 1u);
  advance(0.6);
  fetch_starts = true;
  clk(48.0, 2);
  EXPECT_EQ(fetches.size(), 2u);
  EXPECT_TRUE(runner->fetch_in_flight());
}

TEST_F(RunnerTest, DatagramFromAnotherPortIsIgnored) {
  ASSERT_TRUE(recorder.send_raw_from_other_port(R"({"t":"clk","run":true,"pos":5,"sv":9})"));
  runner->round();
  EXPECT_FALSE(clock().running);
  EXPECT_EQ(link().sv, 0u);
  EXPECT_FALSE(link().linked);
}

TEST_F(RunnerTest, ClkFromAnotherLoopbackAddressAtTheRecordersPortIsAccepted) {
  // A socket on 127.0.0.2 bound to the recorder's port number.
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000002);
  a.sin_port = htons(recorder.udp_port());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    GTEST_SKIP() << "127.0.0.2 cannot be bound here";
  }
  const std::string text = R"({"t":"clk","run":true,"pos":5})";
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(socket->port());
  ASSERT_GT(::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  ::close(fd);
  runner->round();
  EXPECT_TRUE(clock().running);
  EXPECT_DOUBLE_EQ(clock().last_pos, 5.0);
}

TEST_F(RunnerTest, FolderChangeRebuildsThePlanAndStateChangesMarkTheSnapshot) {
  clk(0.0);
  engine->state_dirty = false;
  const std::uint64_t plans = engine->plan_gen.load();
  advance(0.1);
  clk(3.0);
  EXPECT_FALSE(engine->state_dirty.load()) << "a steady report changes nothing shown";
  EXPECT_EQ(engine->plan_gen.load(), plans);
  advance(0.1);
  deliver(R"({"t":"clk","run":true,"fps":30,"pos":6,"folder":"f1"})");
  EXPECT_GT(engine->plan_gen.load(), plans);
  advance(0.1);
  engine->state_dirty = false;
  deliver(R"({"t":"clk","run":false,"fps":30,"pos":9,"folder":"f1"})");
  EXPECT_TRUE(engine->state_dirty.load());
}

}  // namespace
}  // namespace tamrix::link::test
