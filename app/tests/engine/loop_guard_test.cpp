// A long-lived loop's passes that fail: one line per kind of failure, and the loop goes on.
#include "engine/loop_guard.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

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

}  // namespace
}  // namespace tamrix::engine
