#pragma once
// Work spread over the processors through a runner the caller gives. The library starts no
// thread itself: the runner does (the program builds one on its own threads), and without one
// every task runs in turn on the calling thread. Work is only split where each piece is
// computed exactly as the whole would be, so the results never depend on the runner.
#include <cstddef>
#include <functional>

namespace tamrix::dsp {

// Runs task(0) … task(count - 1) at once and returns when every one has returned. Tasks
// never throw.
using TaskRunner = std::function<void(std::size_t count, const std::function<void(std::size_t)>& task)>;

// A runner and how many tasks it should be given at once (its processors).
struct Tasks {
  TaskRunner runner;
  std::size_t width = 1;

  // The number of pieces worth cutting work into: 1 without a runner.
  std::size_t pieces() const { return runner && width > 1 ? width : 1; }
};

// Runs task(0) … task(count - 1), through the runner when there is one and more than one task,
// else in order on the calling thread. An exception thrown by a task is rethrown here once every
// task has ended (the first one thrown).
void run_tasks(const Tasks& tasks, std::size_t count, const std::function<void(std::size_t)>& task);

// Cuts [0, count) into at most tasks.pieces() ranges of whole multiples of `align` items (the
// last may be shorter) and runs body(begin, end) for each, as run_tasks does.
void run_ranges(const Tasks& tasks, std::size_t count, std::size_t align,
                const std::function<void(std::size_t begin, std::size_t end)>& body);

}  // namespace tamrix::dsp
