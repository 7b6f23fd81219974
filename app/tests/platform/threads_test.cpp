// Thread names and scheduling classes, each set on a thread of the test's own.
#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

namespace {

using tamrix::platform::name_this_thread;
using tamrix::platform::set_this_thread_class;
using tamrix::platform::this_thread_name;
using tamrix::platform::ThreadClass;

// Runs `body` on a new thread and waits for it, so the test's own thread keeps its name
// and priority.
void on_new_thread(const std::function<void()>& body) { std::thread(body).join(); }

int this_thread_nice() {
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)));
  return errno == 0 ? nice : -100;
}

TEST(ThreadName, IsSetAndCutToWhatTheSystemKeeps) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"tmx-resolume", "tmx-resolume"},
      {"tmx-123456789abc", "tmx-123456789ab"},  // 16 bytes: one too many
      {"tmx-123456789ab", "tmx-123456789ab"},   // exactly 15
      {std::string("tmx-a\0b", 7), "tmx-a"},
  };
  for (const Case& c : cases) {
    std::string shown;
    on_new_thread([&] {
      name_this_thread(c.name);
      shown = this_thread_name();
    });
    EXPECT_EQ(shown, c.shown) << c.name;
  }
}

TEST(ThreadClass, UtilityLowersOnlyTheCallingThread) {
  const int before = this_thread_nice();
  int utility = 0;
  int sibling = 0;
  on_new_thread([&] {
    set_this_thread_class(ThreadClass::utility);
    utility = this_thread_nice();
  });
  on_new_thread([&] { sibling = this_thread_nice(); });
  // A process that already runs at a higher nice value keeps it.
  EXPECT_EQ(utility, std::max(before, 5));
  EXPECT_EQ(sibling, before);
  EXPECT_EQ(this_thread_nice(), before);
}

TEST(ThreadClass, InteractiveKeepsTheNormalPriority) {
  const int before = this_thread_nice();
  int interactive = 0;
  on_new_thread([&] {
    set_this_thread_class(ThreadClass::user_interactive);
    interactive = this_thread_nice();
  });
  EXPECT_LE(interactive, before);  // never lowered; raised back only where that is allowed
}

}  // namespace
