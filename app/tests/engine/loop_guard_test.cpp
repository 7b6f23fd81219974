// A long-lived loop's passes that fail: one line per kind of failure, and the loop goes on.
#include "engine/loop_guard.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/clock.hpp"

namespace tamrix::engine {
namespace {

std::string read_all(std::FILE* f) {
  std::rewind(f);
  std::string text;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
  return text;
}

TEST(LoopGuard, EachKindOfFailureIsLoggedOnceAndEveryPassRuns) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  LoopGuard guard("tmx-test", out);
  int passes = 0;
  const char* failures[] = {"socket gone", nullptr, "socket gone", "plan missing", nullptr, "socket gone"};
  for (const char* failure : failures) {
    const bool ok = guard.pass([&] {
      ++passes;
      if (failure != nullptr) throw std::runtime_error(failure);
    });
    EXPECT_EQ(ok, failure == nullptr);
  }
  EXPECT_FALSE(guard.pass([] { throw 42; }));
  EXPECT_FALSE(guard.pass([] { throw 43; }));
  EXPECT_EQ(passes, 6);
  EXPECT_EQ(guard.failures(), 6u);
  EXPECT_EQ(read_all(out),
            "[Tamrix] tmx-test: socket gone (going on)\n"
            "[Tamrix] tmx-test: plan missing (going on)\n"
            "[Tamrix] tmx-test: unknown failure (going on)\n");
  std::fclose(out);
}

// The pause after a failure waits on the guard's clock: the next pass comes only once
// that clock has moved on by the pause, and a pass that succeeds does not pause at all.
TEST(LoopGuard, ThePauseAfterAFailureWaitsOnTheGuardsClock) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  platform::ManualClock clock;
  LoopGuard guard("tmx-test", out, clock);
  EXPECT_TRUE(guard.pass([] {}));
  EXPECT_EQ(clock.waits_begun(), 0u);

  std::atomic<bool> done{false};
  std::thread loop([&] {
    (void)guard.pass([] { throw std::runtime_error("gone"); });
    done = true;
  });
  ASSERT_TRUE(clock.wait_for_waits(1, std::chrono::seconds(10)));
  ASSERT_EQ(clock.next_deadline(), clock.now() + LoopGuard::pause_after_failure);
  EXPECT_FALSE(done.load());
  clock.advance(LoopGuard::pause_after_failure);
  loop.join();
  EXPECT_TRUE(done.load());
  std::fclose(out);
}

}  // namespace
}  // namespace tamrix::engine
