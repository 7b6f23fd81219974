// The watcher thread's rules, checked from the fake Resolume's request log: no
// reads while the switch is off, a read soon after it is switched on, and the
// pause after a quick, a slow and a failed read. The loop runs at a fifth of the
// real intervals, except in one test that checks the real quick pause.
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "platform/headless_shell.hpp"
#include "resnet/watcher.hpp"

namespace tamrix::resnet_test {
namespace {

using fake::FakeResolume;
using fake::Fault;
using Ms = std::chrono::milliseconds;
constexpr const char* comp_path = "/api/v1/composition";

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
    if (loop.joinable()) loop.join();
  }

  void run(double scale) {
    options.scale = scale;
    options.stop = &stop;
    options.idle_checks = &idle_checks;
    loop = std::thread([this] { resnet::run_resolume_web_poll(engine, options); });
  }

  void wait_idle_checks(std::uint64_t more) {
    const std::uint64_t target = idle_checks.load() + more;
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (idle_checks.load() < target && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    ASSERT_GE(idle_checks.load(), target);
  }

  // Arrivals of the first n composition reads, waited for with a safety net.
  std::vector<fake::LoggedRequest> reads(std::size_t n) {
    EXPECT_TRUE(fake.wait_for_requests(comp_path, n, 20s));
    auto r = fake.requests_for(comp_path);
    r.resize(std::min(r.size(), n));
    return r;
  }

  // The time from the end of read i on the server to the arrival of read i + 1:
  // the pause plus the client's own work and connecting, which are small.
  static Ms gap_after(const std::vector<fake::LoggedRequest>& r, std::size_t i) {
    return std::chrono::duration_cast<Ms>(r[i + 1].arrived - r[i].finished);
  }

  void expect_gaps(const std::vector<fake::LoggedRequest>& r, Ms pause, Ms slack) {
    for (std::size_t i = 0; i + 1 < r.size(); ++i) {
      const Ms gap = gap_after(r, i);
      EXPECT_GE(gap, pause - 2ms) << "gap " << i;
      EXPECT_LT(gap, pause + slack) << "gap " << i;
    }
  }

  ResolumeDirGuard resolume_dir;
  TempDir data;
  FakeResolume fake;
  std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
  std::shared_ptr<engine::Engine> engine;
  resnet::PollOptions options;
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> idle_checks{0};
  std::thread loop;
};

TEST_F(WatcherTest, SwitchedOffMakesNoRequestAndSendsNoEvent) {
  run(0.2);
  wait_idle_checks(5);
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(shell->events_named("resolume").empty());
}

TEST_F(WatcherTest, QuickReadsArePolledAfterTheQuickPauseAndSentAsEvents) {
  run(0.2);
  wait_idle_checks(1);
  const auto switched_on = std::chrono::steady_clock::now();
  engine->watch_resolume.store(true);
  const auto r = reads(4);
  ASSERT_EQ(r.size(), 4u);
  // The switch is looked at every 60 ms here.
  EXPECT_LT(r[0].arrived - switched_on, 60ms + 200ms);
  expect_gaps(r, 300ms, 200ms);

  ASSERT_TRUE(shell->wait_for_events("resolume", 4, 10s));
  const auto events = shell->events_named("resolume");
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(events[i].payload["ok"], true) << events[i].payload.dump();
    EXPECT_EQ(events[i].payload["port"], fake.port());
  }
}

TEST_F(WatcherTest, FailedReadsArePolledAfterTheFailurePause) {
  fake.set_fault(Fault::http_error);
  fake.set_http_status(500);
  engine->watch_resolume.store(true);
  run(0.2);
  const auto r = reads(3);
  ASSERT_EQ(r.size(), 3u);
  expect_gaps(r, 600ms, 200ms);
  ASSERT_TRUE(shell->wait_for_events("resolume", 3, 10s));
  EXPECT_EQ(shell->events_named("resolume")[0].payload["error"], "HTTP 500");
}

TEST_F(WatcherTest, SlowReadsArePolledAfterTheLongPause) {
  fake.set_fault(Fault::slow);
  fake.set_delay(300ms);  // a read of more than 250 ms
  engine->watch_resolume.store(true);
  run(0.2);
  const auto r = reads(3);
  ASSERT_EQ(r.size(), 3u);
  expect_gaps(r, 1000ms, 200ms);
  ASSERT_TRUE(shell->wait_for_events("resolume", 1, 10s));
  EXPECT_GT(shell->events_named("resolume")[0].payload["ms"].get<std::uint64_t>(), 250u);
}

TEST_F(WatcherTest, RefusedPeerIsRetriedAndAReturningPeerReadAgain) {
  fake.set_fault(Fault::refused);
  engine->watch_resolume.store(true);
  run(0.2);
  ASSERT_TRUE(shell->wait_for_events("resolume", 2, 10s));
  for (const auto& e : shell->events_named("resolume")) EXPECT_EQ(e.payload["ok"], false);
  fake.set_fault(Fault::none);
  const auto r = reads(2);
  ASSERT_EQ(r.size(), 2u);
  expect_gaps(r, 300ms, 200ms);
  EXPECT_NE(engine->composition.copy(), nullptr);
}

TEST_F(WatcherTest, SwitchingOffStopsTheReadsAfterThePause) {
  engine->watch_resolume.store(true);
  run(0.2);
  ASSERT_EQ(reads(2).size(), 2u);
  engine->watch_resolume.store(false);
  wait_idle_checks(10);  // well past the pause in progress
  EXPECT_EQ(fake.requests_for(comp_path).size(), 2u);
}

TEST_F(WatcherTest, NoApplicationHandleStillReads) {
  auto bare = make_engine(data.path(), "127.0.0.1", fake.port());
  engine = bare;  // an engine whose application handle was never set
  engine->watch_resolume.store(true);
  run(0.2);
  ASSERT_EQ(reads(2).size(), 2u);
  EXPECT_EQ(engine->resolume_status.copy()["ok"], true);
  EXPECT_TRUE(shell->events_named("resolume").empty());
}

TEST_F(WatcherTest, RealQuickPauseIsOneAndAHalfSeconds) {
  engine->watch_resolume.store(true);
  run(1.0);
  const auto r = reads(2);
  ASSERT_EQ(r.size(), 2u);
  expect_gaps(r, 1500ms, 200ms);
}

}  // namespace
}  // namespace tamrix::resnet_test
