// The clocks that loops wait on: the manual clock that tests move, and the real one.
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using tamrix::platform::Clock;
using tamrix::platform::ManualClock;
using tamrix::platform::SteadyTime;

// A wait on its own thread. The test may look at its outcome for a bounded time; at the
// end the wait is released (stop raised, time moved far ahead) so the thread always ends.
class Waiter {
 public:
  Waiter(Clock& clock, SteadyTime deadline, bool with_stop) {
    const std::atomic<bool>* stop = with_stop ? &stop_ : nullptr;
    thread_ =
        std::thread([this, &clock, deadline, stop] { outcome_.set_value(clock.wait_until(deadline, stop)); });
  }
  ~Waiter() {
    stop_.store(true);
    if (release_) release_();
    thread_.join();
  }
  Waiter(const Waiter&) = delete;
  Waiter& operator=(const Waiter&) = delete;

  void raise_stop() { stop_.store(true); }
  void on_release(std::function<void()> release) { release_ = std::move(release); }
  bool ended_within(std::chrono::milliseconds limit) {
    return result_.wait_for(limit) == std::future_status::ready;
  }
  bool reached() { return result_.get(); }

 private:
  std::atomic<bool> stop_{false};
  std::promise<bool> outcome_;
  std::future<bool> result_ = outcome_.get_future();
  std::function<void()> release_;
  std::thread thread_;
};

class ManualClockTest : public ::testing::Test {
 protected:
  std::unique_ptr<Waiter> wait_on(SteadyTime deadline, bool with_stop) {
    auto w = std::make_unique<Waiter>(clock, deadline, with_stop);
    w->on_release([this] { clock.advance(24h); });
    return w;
  }

  ManualClock clock;
  const SteadyTime start = clock.now();
};

TEST_F(ManualClockTest, TimeMovesOnlyForwardAndOnlyWhenMoved) {
  EXPECT_EQ(clock.now(), start);
  clock.advance(1500ms);
  EXPECT_EQ(clock.now(), start + 1500ms);
  clock.advance(-1000ms);
  clock.set(start);
  EXPECT_EQ(clock.now(), start + 1500ms);
  clock.set(start + 2s);
  EXPECT_EQ(clock.now(), start + 2s);
}

TEST_F(ManualClockTest, WaitEndsWhenTheTimeReachesItsDeadline) {
  auto w = wait_on(start + 300ms, true);
  ASSERT_TRUE(clock.wait_for_waits(1, 5s));
  EXPECT_EQ(clock.next_deadline(), start + 300ms);
  EXPECT_EQ(clock.waiting(), 1u);

  clock.advance(299ms);
  EXPECT_FALSE(w->ended_within(20ms));
  clock.advance(1ms);
  ASSERT_TRUE(w->ended_within(5s));
  EXPECT_TRUE(w->reached());
  EXPECT_EQ(clock.waiting(), 0u);
  EXPECT_EQ(clock.next_deadline(), std::nullopt);
}

TEST_F(ManualClockTest, WaitWithoutAStopFlagEndsOnSet) {
  auto w = wait_on(start + 5s, false);
  ASSERT_TRUE(clock.wait_for_waits(1, 5s));
  clock.set(start + 6s);
  ASSERT_TRUE(w->ended_within(5s));
  EXPECT_TRUE(w->reached());
}

TEST_F(ManualClockTest, WaitEndsEarlyWhenStopped) {
  auto w = wait_on(start + 1h, true);
  ASSERT_TRUE(clock.wait_for_waits(1, 5s));
  w->raise_stop();
  ASSERT_TRUE(w->ended_within(5s));
  EXPECT_FALSE(w->reached());
  EXPECT_EQ(clock.now(), start);
}

TEST_F(ManualClockTest, WaitsThatNeedNoTimeReturnAtOnce) {
  std::atomic<bool> stop{false};
  EXPECT_TRUE(clock.wait_until(start, &stop));
  EXPECT_TRUE(clock.wait_for(0ms, nullptr));
  stop.store(true);
  EXPECT_FALSE(clock.wait_for(1s, &stop));
  EXPECT_TRUE(clock.wait_until(start - 1s, &stop));  // the deadline is already past
  EXPECT_EQ(clock.waits_begun(), 4u);
  EXPECT_EQ(clock.waiting(), 0u);
}

TEST_F(ManualClockTest, SeveralWaitsEndInTheOrderOfTheirDeadlines) {
  auto late = wait_on(start + 5s, true);
  auto early = wait_on(start + 1500ms, true);
  ASSERT_TRUE(clock.wait_for_waits(2, 5s));
  EXPECT_EQ(clock.next_deadline(), start + 1500ms);

  clock.advance(1500ms);
  ASSERT_TRUE(early->ended_within(5s));
  EXPECT_TRUE(early->reached());
  EXPECT_FALSE(late->ended_within(20ms));
  EXPECT_EQ(clock.next_deadline(), start + 5s);

  clock.advance(3500ms);
  ASSERT_TRUE(late->ended_within(5s));
  EXPECT_TRUE(late->reached());
}

TEST_F(ManualClockTest, WaitingForWaitsIsBounded) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(clock.wait_for_waits(1, 50ms));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 5s);
  EXPECT_EQ(clock.now(), start);  // waiting on the real clock does not move this one
}

TEST(SteadyClock, FollowsTheRealTime) {
  Clock& clock = tamrix::platform::steady_clock();
  EXPECT_EQ(&clock, &tamrix::platform::steady_clock());
  const SteadyTime before = std::chrono::steady_clock::now();
  EXPECT_TRUE(clock.wait_for(10ms, nullptr));
  EXPECT_GE(clock.now() - before, 10ms);
  std::atomic<bool> stop{false};
  EXPECT_TRUE(clock.wait_for(5ms, &stop));
  stop.store(true);
  EXPECT_FALSE(clock.wait_for(1h, &stop));
  EXPECT_TRUE(clock.wait_until(before, &stop));  // the deadline is already past
}

TEST(SteadyClock, RaisedStopEndsALongWaitQuickly) {
  Clock& clock = tamrix::platform::steady_clock();
  Waiter w(clock, clock.now() + 1h, true);
  std::this_thread::sleep_for(10ms);  // let the wait begin; it ends on the flag either way
  const auto raised_at = std::chrono::steady_clock::now();
  w.raise_stop();
  ASSERT_TRUE(w.ended_within(5s));
  EXPECT_FALSE(w.reached());
  // The flag is looked at every 20 ms; a generous bound keeps a loaded machine out of it.
  EXPECT_LT(std::chrono::steady_clock::now() - raised_at, 1s);
}

}  // namespace
