/*
 * Checks how work is handed to an optional runner: run_tasks calls a numbered task for each index,
 * and run_ranges cuts a count into aligned half-open ranges first. A Tasks value pairs the runner
 * function with a width that guides the cutting. The runner used here starts real threads, so what
 * the callbacks share is atomic or locked, except where the test expects the calling thread.
 */
#include "dsp/tasks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tamrix::dsp {
namespace {

// A runner on real threads, one per task, counting the calls it gets.
Tasks thread_tasks(std::size_t width, std::atomic<int>* calls = nullptr) {
  return {[calls](std::size_t count, const std::function<void(std::size_t)>& task) {
            if (calls != nullptr) ++*calls;
            std::vector<std::thread> threads;
            // The index is captured by value because the loop changes it; the task by reference,
            // which holds since all threads are joined before returning. An exception leaving a
            // thread's function ends the program, so the exception test relies on run_tasks
            // catching it inside the task passed here.
            for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&task, i] { task(i); });
            for (auto& t : threads) t.join();
          },
          width};
}

TEST(Tasks, WithoutARunnerTasksRunInOrderOnTheCallingThread) {
  const Tasks none{};
  EXPECT_EQ(none.pieces(), 1u);
  EXPECT_EQ((Tasks{{}, 8}).pieces(), 1u);  // a width without a runner cuts nothing
  std::vector<std::size_t> order;
  const auto caller = std::this_thread::get_id();
  run_tasks(none, 4, [&](std::size_t i) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    // No lock needed: the tasks are expected on this very thread.
    order.push_back(i);
  });
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(Tasks, ARunnerGetsEveryTaskOnceAndASingleTaskStaysHere) {
  std::atomic<int> calls{0};
  const Tasks tasks = thread_tasks(3, &calls);
  // More tasks than the width of 3: the width does not limit how many tasks one call may carry.
  std::vector<std::atomic<int>> seen(7);
  run_tasks(tasks, seen.size(), [&](std::size_t i) { ++seen[i]; });
  for (const auto& s : seen) EXPECT_EQ(s.load(), 1);
  EXPECT_EQ(calls.load(), 1);
  run_tasks(tasks, 1, [](std::size_t) {});
  run_tasks(tasks, 0, [](std::size_t) { FAIL(); });
  // Still 1: counts of 1 and 0 never reach the runner.
  EXPECT_EQ(calls.load(), 1);
}

TEST(Tasks, AnExceptionOfATaskComesBackAfterTheOthersEnded) {
  for (const Tasks& tasks : {Tasks{}, thread_tasks(4)}) {
    std::atomic<int> ended{0};
    EXPECT_THROW(run_tasks(tasks, 4,
                           [&](std::size_t i) {
                             // Counted before the throw, so the failing task counts too: serially
                             // 0, 1 and 2 make exactly 3.
                             ++ended;
                             if (i == 2) throw std::runtime_error("task failed");
                           }),
                 std::runtime_error);
    // Serially the tasks after the failing one do not run; on threads every one has run.
    EXPECT_GE(ended.load(), 3);
  }
}

TEST(Tasks, RangesCoverTheCountInAlignedPieces) {
  struct Case {
    std::size_t count, width, align;
    std::size_t ranges;
  };
  // Ranges other than the last must be multiples of align, so 10 in steps of 4 becomes 4, 4, 2:
  // three ranges although the width is 4. There are never more ranges than items, and a count of 0
  // makes no call.
  const Case cases[] = {{0, 4, 1, 0},  {1, 4, 1, 1},    {10, 1, 1, 1}, {10, 4, 1, 4},
                        {10, 4, 4, 3}, {100, 3, 32, 2}, {7, 16, 1, 7}};
  for (const Case& c : cases) {
    std::mutex lock;
    std::vector<std::pair<std::size_t, std::size_t>> got;
    run_ranges(thread_tasks(c.width), c.count, c.align, [&](std::size_t b, std::size_t e) {
      const std::lock_guard hold(lock);
      got.emplace_back(b, e);
    });
    // Threads finish in any order; sorted by start, the ranges can be walked from 0 to the count
    // to show gaps or overlaps.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got.size(), c.ranges) << c.count << " " << c.width << " " << c.align;
    std::size_t at = 0;
    for (const auto& [b, e] : got) {
      EXPECT_EQ(b, at);
      EXPECT_LT(b, e);
      if (e != c.count) {
        EXPECT_EQ((e - b) % c.align, 0u);
      }
      at = e;
    }
    EXPECT_EQ(at, c.count);
  }
}

}  // namespace
}  // namespace tamrix::dsp
