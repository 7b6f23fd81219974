#pragma once
// The asynchronous runtime of the commands: a fixed pool of worker threads that
// run posted tasks, several at a time, never on the caller's thread.
#include <cstddef>
#include <functional>
#include <memory>

namespace tamrix::commands {

class TaskPool {
 public:
  // `threads` workers (at least 1), named "tmx-task".
  explicit TaskPool(std::size_t threads);
  ~TaskPool();  // waits for the tasks already posted
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Runs `task` on a worker. An exception that escapes the task is caught and
  // dropped here; callers that owe a reply catch it themselves first.
  void post(std::function<void()> task);

  // Waits until every task posted so far has finished; no task may be posted after.
  void join();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The number of workers for the command pool on this machine.
std::size_t default_task_threads();

}  // namespace tamrix::commands
