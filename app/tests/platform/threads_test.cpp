// Thread names and scheduling classes, each set on a thread of the test's own.
#include "platform/threads.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>

namespace {

using tamrix::platform::name_this_thread;
using tamrix::platform::set_this_thread_class;
using tamrix::platform::this_thread_name;
using tamrix::platform::ThreadClass;

// Runs `body` on a new thread and waits for it, so the test's own thread keeps its name
// and priority.
void on_new_thread(const std::function<void()>& body) { std::thread(body).join(); }

// A nice value of -1 is valid, so errno is cleared first and decides whether the call failed. The
// failure value -100 lies outside the range of -20 to 19. Linux keeps the nice value per thread,
// which is why the thread's own id is asked for.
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
  // Linux keeps 16 bytes for a name, the closing zero included, which leaves 15 for text. A zero
  // byte inside the name ends it early.
  const Case cases[] = {
      {"tmx-resolume", "tmx-resolume"},
      {"tmx-123456789abc", "tmx-123456789ab"},  // 16 bytes: one too many
      {"tmx-123456789ab", "tmx-123456789ab"},   // exactly 15
      {std::string("tmx-a\0b", 7), "tmx-a"},
  };
  for (const Case& c : cases) {
    // Written on the new thread and read after the join, so it needs no lock.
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
  // A new thread inherits the nice value of the one that starts it, so this also shows that the
  // test's thread was not lowered.
  on_new_thread([&] { sibling = this_thread_nice(); });
  // 19 is the lowest priority a nice value can give.
  EXPECT_EQ(utility, 19);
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

// What a thread started by the starter sees of itself before its body's first line.
struct Seen {
  std::string name;
  int nice = 0;
  // No scheduling policy is -1, so a failed query cannot pass for a real one.
  int policy = -1;
};

// Starts a thread that reports its own name, nice value and policy through a promise, and waits
// for that report. The values are read inside the body, so they show that name and class were set
// before the body ran.
Seen seen_on_started_thread(std::string_view name, ThreadClass cls) {
  std::promise<Seen> promise;
  std::future<Seen> seen = promise.get_future();
  EXPECT_TRUE(tamrix::platform::start_thread(name, cls, [&promise] {
    sched_param param{};
    int policy = -1;
    (void)::pthread_getschedparam(::pthread_self(), &policy, &param);
    promise.set_value(Seen{this_thread_name(), this_thread_nice(), policy});
  }));
  return seen.get();
}

TEST(StartThread, NamesTheThreadAndSetsItsClassInsideIt) {
  const int before = this_thread_nice();
  const Seen utility = seen_on_started_thread("tmx-utility", ThreadClass::utility);
  EXPECT_EQ(utility.name, "tmx-utility");
  EXPECT_EQ(utility.nice, 19);
  EXPECT_EQ(utility.policy, SCHED_BATCH);

  // Bulk and utility share the nice value 19; the scheduling policy tells them apart.
  const Seen bulk = seen_on_started_thread("tmx-bulk", ThreadClass::bulk);
  EXPECT_EQ(bulk.nice, 19);
  EXPECT_EQ(bulk.policy, SCHED_IDLE);

  // The inherited class leaves the nice value as the starter had it, while the name is still set,
  // here cut from 19 characters to 15.
  const Seen inherited = seen_on_started_thread("tmx-123456789abcdef", ThreadClass::inherited);
  EXPECT_EQ(inherited.name, "tmx-123456789ab");  // cut to what the system keeps
  EXPECT_EQ(inherited.nice, before);
  EXPECT_EQ(this_thread_nice(), before);  // the starting thread is left as it was
}

TEST(RunOnThreads, EveryTaskRunsOnceOnANamedThreadOfItsOwn) {
  constexpr std::size_t kTasks = 6;
  std::mutex lock;
  std::set<std::size_t> indices;
  std::set<std::thread::id> threads;
  std::set<std::string> names;
  tamrix::platform::run_on_threads("tmx-task-test", ThreadClass::inherited, kTasks, [&](std::size_t i) {
    // The tasks may run at the same time, so one lock guards the three sets.
    std::lock_guard hold(lock);
    indices.insert(i);
    threads.insert(std::this_thread::get_id());
    names.insert(this_thread_name());
  });
  EXPECT_EQ(indices.size(), kTasks);
  // Six distinct unsigned indices with 5 as the largest can only be 0 to 5.
  EXPECT_EQ(*indices.rbegin(), kTasks - 1);
  // One thread id per task means that no thread took two tasks, and the next check that the caller
  // took none.
  EXPECT_EQ(threads.size(), kTasks);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(names, std::set<std::string>{"tmx-task-test"});
  // With no tasks the body must not be called at all.
  tamrix::platform::run_on_threads("tmx-none", ThreadClass::inherited, 0, [&](std::size_t) { FAIL(); });
}

TEST(RunWithStack, RunsTheBodyOnAThreadWithTheAskedStackAndWaits) {
  constexpr std::size_t kStack = 8u * 1024u * 1024u;
  // Stays 0 if the attributes cannot be read, which then fails the size check.
  std::size_t stack = 0;
  std::thread::id where;
  ASSERT_TRUE(tamrix::platform::run_with_stack(kStack, [&] {
    pthread_attr_t attr;
    if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
      (void)::pthread_attr_getstacksize(&attr, &stack);
      ::pthread_attr_destroy(&attr);
    }
    where = std::this_thread::get_id();
  }));
  // The system may round the size up, so more than was asked for is accepted. Reading both
  // variables here relies on the call having waited for the body.
  EXPECT_GE(stack, kStack);
  EXPECT_NE(where, std::this_thread::get_id());
}

}  // namespace
