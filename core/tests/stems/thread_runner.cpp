/*
 * Gives the library a task runner that starts one thread per task and counts the tasks, so tests
 * can compare the counter before and after a call.
 */
#include "thread_runner.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "stems/workers.hpp"

namespace tamrix::stems::test {

std::atomic<std::size_t>& runner_tasks() {
  static std::atomic<std::size_t> count{0};
  return count;
}

namespace {

void run_on_plain_threads(std::size_t count, const std::function<void(std::size_t)>& task) {
  runner_tasks() += count;
  std::vector<std::thread> threads;
  threads.reserve(count);
  // Capturing task by reference holds because the joins below finish before this function returns.
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&task, i] { task(i); });
  for (std::thread& t : threads) t.join();
}

class PlainThreads : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(set_task_runner(run_on_plain_threads)); }
};

// Registered during static initialization; GoogleTest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const plain_threads =
    ::testing::AddGlobalTestEnvironment(new PlainThreads);

}  // namespace
}  // namespace tamrix::stems::test
