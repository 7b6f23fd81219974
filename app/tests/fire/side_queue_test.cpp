/*
 * Exercises the queue that takes press entries from the firing code to an engine's press log. A
 * sender kept outside the tests picks the path: while one is set, fire_side_send passes the entry
 * to its channel and run_fire_side logs it on the consumer's thread; with none set, the entry goes
 * into the published engine's log before the call returns. The sender outlives a test body, so the
 * fixture clears it after each test.
 */
#include "fire/side_queue.hpp"

#include <gtest/gtest.h>

#include <future>
#include <numeric>

namespace tamrix::fire::test {
namespace {

using namespace std::chrono_literals;

engine::PressLogEntry entry(std::uint64_t ms) {
  engine::PressLogEntry e;
  e.ms = ms;
  e.pad = "p" + std::to_string(ms);
  return e;
}

std::vector<std::uint64_t> log_ms(engine::Engine& engine) {
  std::vector<std::uint64_t> out;
  for (const auto& e : engine.press_log.copy()) out.push_back(e.ms);
  return out;
}

struct SideQueue : ::testing::Test {
  void TearDown() override { set_side_sender(std::nullopt); }
};

TEST_F(SideQueue, WithoutASenderTheEntryIsLoggedBeforeTheCallReturns) {
  // Set up once per process and read back through published_engine(), since that is the engine a
  // send without a sender logs to. The log may already hold entries if the test is repeated, hence
  // the count taken first.
  static const auto engine = [] {
    auto e = engine::make_engine("/nonexistent", default_settings());
    engine::publish_engine(e);
    return engine::published_engine();
  }();
  const std::size_t before = engine->press_log.copy().size();
  fire_side_send(entry(7));
  ASSERT_EQ(engine->press_log.copy().size(), before + 1);
  EXPECT_EQ(engine->press_log.copy().back().ms, 7u);
}

TEST_F(SideQueue, ABlockedConsumerDoesNotHoldUpTheSenderAndKeepsTheOrder) {
  auto engine = engine::make_engine("/nonexistent", default_settings());
  auto [sender, receiver] = engine::make_channel<SideMessage>();
  set_side_sender(std::move(sender));
  std::thread consumer(run_fire_side, std::move(receiver), engine);

  {
    // The press log stays locked while the messages are sent: every send must still return.
    auto held = engine->press_log.lock();
    auto sending = std::async(std::launch::async, [] {
      for (std::uint64_t i = 1; i <= 50; ++i) fire_side_send(entry(i));
    });
    ASSERT_EQ(sending.wait_for(5s), std::future_status::ready);
  }
  set_side_sender(std::nullopt);  // the last sender goes: the consumer ends after the queue
  // The log is complete only after the join: the consumer still works through what is queued once
  // the sender is gone.
  consumer.join();
  std::vector<std::uint64_t> expected(50);
  std::iota(expected.begin(), expected.end(), 1u);
  EXPECT_EQ(log_ms(*engine), expected);
}

TEST_F(SideQueue, AGoneReceiverLosesTheMessageQuietly) {
  auto engine = engine::make_engine("/nonexistent", default_settings());
  {
    auto [sender, receiver] = engine::make_channel<SideMessage>();
    set_side_sender(std::move(sender));
  }  // the receiver ends here
  fire_side_send(entry(1));
  EXPECT_TRUE(engine->press_log.copy().empty());
}

TEST_F(SideQueue, TheStartedThreadCarriesMessagesOut) {
  auto engine = engine::make_engine("/nonexistent", default_settings());
  ASSERT_TRUE(start_fire_side(engine));
  fire_side_send(entry(3));
  fire_side_send(entry(4));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // The started thread offers nothing to join here, so the log is polled; at the deadline the loop
  // ends and the comparison reports what is lacking.
  while (engine->press_log.copy().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(log_ms(*engine), (std::vector<std::uint64_t>{3, 4}));
}

}  // namespace
}  // namespace tamrix::fire::test
