// The watcher thread's rules against a fake Resolume: no reads while the switch is off,
// a read at the next look after it is switched on, and the pause after a quick, a slow
// and a failed read. The loop runs on a manual clock: the test reads the length of each
// pause the loop begins, moves the time to 1 ms before its end (no read yet) and then to
// its end (the next read), so the pauses are checked exactly and nothing sleeps.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "platform/clock.hpp"
#include "platform/headless_shell.hpp"
#include "resnet/watcher.hpp"

namespace tamrix::resnet_test {
namespace {

using fake::FakeResolume;
using fake::Fault;
using Ms = std::chrono::milliseconds;
constexpr const char* comp_path = "/api/v1/composition";
constexpr auto kSafetyNet = 10s;  // real time; only reached when the loop is broken

struct PauseCase {
  Json status;
  Ms pause;
};

TEST(PollPause, FollowsTheReadAndItsOutcome) {
  for (const PauseCase& c :
       {PauseCase{{{"ok", true}, {"ms", 0u}}, 1500ms}, PauseCase{{{"ok", true}, {"ms", 250u}}, 1500ms},
        PauseCase{{{"ok", true}, {"ms", 251u}}, 5000ms},
        PauseCase{{{"ok", true}, {"ms", 251.5}}, 1500ms},  // not an integer
        PauseCase{{{"ok", true}}, 1500ms}, PauseCase{{{"ok", false}, {"ms", 10u}}, 3000ms},
        PauseCase{{{"ok", false}, {"ms", 900u}}, 3000ms}, PauseCase{{{"ok", nullptr}}, 3000ms},
        PauseCase{{{"ok", 1}}, 3000ms}, PauseCase{Json::object(), 3000ms},
        PauseCase{Json::array(), 3000ms}}) {
    EXPECT_EQ(resnet::poll_pause(c.status), c.pause) << c.status.dump();
  }
}

TEST(PollOptions, WaitOnTheRealClockUnlessTold) {
  EXPECT_EQ(resnet::PollOptions{}.clock, &platform::steady_clock());
}

// Runs the watcher loop on a thread of the test and stops it at the end.
class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start().has_value());
    engine = make_engine(data.path(), "127.0.0.1", fake.port());
    engine->app.set(shell);
  }
  void TearDown() override {
    stop.store(true);
    fake.release_held();  // a read held by the fake ends, and with it the loop
    if (loop.joinable()) loop.join();
  }

  void run(platform::Clock* on = nullptr) {
    options.clock = on ? on : &clock;
    options.stop = &stop;
    loop = std::thread([this] {
      resnet::run_resolume_web_poll(engine, options);
      ended.store(true);
    });
  }

  std::size_t reads() const { return fake.requests_for(comp_path).size(); }

  // Waits until the loop has begun its n-th pause (counted from 1) and gives its length.
  Ms pause_begun(std::uint64_t n) {
    if (!clock.wait_for_waits(n, kSafetyNet)) {
      ADD_FAILURE() << "the loop did not begin pause " << n;
      return Ms(-1);
    }
    const std::optional<platform::SteadyTime> deadline = clock.next_deadline();
    if (!deadline) return Ms(-1);
    return std::chrono::duration_cast<Ms>(*deadline - clock.now());
  }

  // Checks that the loop's n-th pause is `pause` long and lets it run out: 1 ms before
  // its end the loop has read nothing more.
  void expect_pause(std::uint64_t n, Ms pause) {
    ASSERT_EQ(pause_begun(n), pause) << "pause " << n;
    const std::size_t before = reads();
    clock.advance(pause - 1ms);
    EXPECT_EQ(clock.waits_begun(), n);
    EXPECT_EQ(reads(), before);
    clock.advance(1ms);
  }

  // The fake holds every reply back (`Fault::slow`): lets read `read_no` end after it
  // took `took` on the loop's clock, and waits until the loop has begun pause `pause_no`.
  void finish_held_read(std::size_t read_no, Ms took, std::uint64_t pause_no) {
    ASSERT_TRUE(fake.wait_for_requests(comp_path, read_no, kSafetyNet));
    clock.advance(took);
    // A request that has just arrived may not be held yet when it is released; release
    // again until the loop is past the read.
    const auto limit = std::chrono::steady_clock::now() + kSafetyNet;
    do fake.release_held();
    while (!clock.wait_for_waits(pause_no, 10ms) && std::chrono::steady_clock::now() < limit);
    ASSERT_GE(clock.waits_begun(), pause_no);
  }

  ResolumeDirGuard resolume_dir;
  TempDir data;
  FakeResolume fake;
  std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
  std::shared_ptr<engine::Engine> engine;
  platform::ManualClock clock;
  resnet::PollOptions options;
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::thread loop;
};

TEST_F(WatcherTest, SwitchedOffLooksEveryIdleCheckAndReadsNothing) {
  run();
  for (std::uint64_t n = 1; n <= 5; ++n) expect_pause(n, 300ms);
  EXPECT_EQ(pause_begun(6), 300ms);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(shell->events_named("resolume").empty());
}

TEST_F(WatcherTest, SwitchingOnReadsAtTheNextLookThenAfterEachQuickPause) {
  run();
  ASSERT_EQ(pause_begun(1), 300ms);
  clock.advance(100ms);
  engine->watch_resolume.store(true);  // in the middle of the idle check
  clock.advance(199ms);
  EXPECT_EQ(reads(), 0u);
  clock.advance(1ms);

  for (std::uint64_t n = 2; n <= 4; ++n) {
    expect_pause(n, 1500ms);
    EXPECT_EQ(reads(), n - 1);
  }
  ASSERT_EQ(pause_begun(5), 1500ms);
  EXPECT_EQ(reads(), 4u);
  const auto events = shell->events_named("resolume");
  ASSERT_EQ(events.size(), 4u);
  for (const auto& e : events) {
    EXPECT_EQ(e.payload["ok"], true) << e.payload.dump();
    EXPECT_EQ(e.payload["ms"], 0u);  // the loop's clock did not move during the reads
    EXPECT_EQ(e.payload["port"], fake.port());
  }
}

TEST_F(WatcherTest, FailedReadsArePolledAfterTheFailurePause) {
  fake.set_fault(Fault::http_error);
  fake.set_http_status(500);
  engine->watch_resolume.store(true);
  run();
  expect_pause(1, 3000ms);
  expect_pause(2, 3000ms);
  ASSERT_EQ(pause_begun(3), 3000ms);
  EXPECT_EQ(reads(), 3u);
  const auto events = shell->events_named("resolume");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload["error"], "HTTP 500");
}

TEST_F(WatcherTest, ReadTimeOnTheLoopsClockChoosesTheQuickOrTheLongPause) {
  fake.set_fault(Fault::slow);
  fake.set_delay(kSafetyNet);  // replies wait for the test's release
  engine->watch_resolume.store(true);
  run();

  finish_held_read(1, 250ms, 1);  // 250 ms is still quick
  expect_pause(1, 1500ms);
  finish_held_read(2, 251ms, 2);  // one more is slow
  expect_pause(2, 5000ms);
  finish_held_read(3, 4000ms, 3);  // a slower read does not make the pause longer
  EXPECT_EQ(pause_begun(3), 5000ms);

  const auto events = shell->events_named("resolume");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].payload["ms"], 250u);
  EXPECT_EQ(events[1].payload["ms"], 251u);
  EXPECT_EQ(events[2].payload["ms"], 4000u);
}

TEST_F(WatcherTest, RefusedPeerIsRetriedAndAReturningPeerReadAgain) {
  fake.set_fault(Fault::refused);
  engine->watch_resolume.store(true);
  run();
  ASSERT_EQ(pause_begun(1), 3000ms);
  ASSERT_EQ(shell->events_named("resolume").size(), 1u);
  EXPECT_EQ(shell->events_named("resolume")[0].payload["ok"], false);
  EXPECT_EQ(engine->composition.copy(), nullptr);

  fake.set_fault(Fault::none);
  expect_pause(1, 3000ms);
  ASSERT_EQ(pause_begun(2), 1500ms);
  EXPECT_EQ(reads(), 1u);
  EXPECT_EQ(shell->events_named("resolume")[1].payload["ok"], true);
  EXPECT_NE(engine->composition.copy(), nullptr);
}

TEST_F(WatcherTest, SwitchingOffStopsTheReadsAfterThePause) {
  engine->watch_resolume.store(true);
  run();
  ASSERT_EQ(pause_begun(1), 1500ms);
  engine->watch_resolume.store(false);
  clock.advance(1500ms);
  for (std::uint64_t n = 2; n <= 4; ++n) expect_pause(n, 300ms);
  EXPECT_EQ(pause_begun(5), 300ms);
  EXPECT_EQ(reads(), 1u);
  EXPECT_EQ(shell->events_named("resolume").size(), 1u);
}

TEST_F(WatcherTest, NoApplicationHandleStillReads) {
  engine = make_engine(data.path(), "127.0.0.1", fake.port());  // its application handle was never set
  engine->watch_resolume.store(true);
  run();
  expect_pause(1, 1500ms);
  ASSERT_EQ(pause_begun(2), 1500ms);
  EXPECT_EQ(reads(), 2u);
  EXPECT_EQ(engine->resolume_status.copy()["ok"], true);
  EXPECT_TRUE(shell->events_named("resolume").empty());
}

TEST_F(WatcherTest, RaisedStopEndsTheLoopInItsPause) {
  engine->watch_resolume.store(true);
  run();
  ASSERT_EQ(pause_begun(1), 1500ms);
  stop.store(true);
  const auto limit = std::chrono::steady_clock::now() + kSafetyNet;
  while (!ended.load() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(reads(), 1u);
}

TEST_F(WatcherTest, OnTheRealClockARaisedStopEndsTheLoop) {
  run(&platform::steady_clock());
  std::this_thread::sleep_for(5ms);  // into the first idle check, or about to begin it
  stop.store(true);
  const auto limit = std::chrono::steady_clock::now() + kSafetyNet;
  while (!ended.load() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace tamrix::resnet_test
