#pragma once
// The worker threads of the stems computations: a frame count cut into ranges, one task per
// range, all ended before the call returns. The library starts no thread itself: the program
// sets the task runner that does, once, before the first computation.
#include <cstddef>
#include <exception>
#include <functional>
#include <span>
#include <string>

#include "dsp/tasks.hpp"

namespace tamrix::stems {

// The analysis's runner type: here each task runs on a thread of its own, and a task whose
// thread cannot be started runs on the calling thread.
using TaskRunner = dsp::TaskRunner;

// Fills the runner; false (and the runner dropped) when one was set already.
bool set_task_runner(TaskRunner runner);

// Runs the tasks through the runner; without one, one after another on the calling thread.
void run_tasks(std::size_t count, const std::function<void(std::size_t)>& task);

// The error text of a caught fault: "out of memory" for a failed allocation, "internal error: "
// and the text of any other standard exception, "internal error" for anything else.
std::string fault_text(const std::exception_ptr& fault);

// The number of workers for a budget: at most 16, and 1 for a budget of 0.
std::size_t worker_count(std::size_t threads);

inline constexpr std::size_t kMaxWorkers = 16;

// Cuts [0, count) into ranges of ceil(count / workers) items, rounded up to a whole number of
// `align` items, and runs body(begin, end) for each range as a task of its own (see run_tasks);
// returns when every range is done. An exception thrown by a body is rethrown here once all
// ranges have ended.
void run_ranges(std::size_t count, std::size_t workers, std::size_t align,
                const std::function<void(std::size_t begin, std::size_t end)>& body);

// Cuts [0, count) into pieces of `piece` items (the last one shorter) and runs them on at most
// `workers` tasks (see run_tasks), each task taking the next piece not yet taken until none is
// left; returns when every piece is done. Many small pieces taken as workers become free keep a
// worker that the machine slows down from holding up the rest, as one fixed range each would.
// An exception thrown by a body stops the pieces not yet taken and is rethrown here once all
// tasks have ended.
void run_pieces(std::size_t count, std::size_t workers, std::size_t piece,
                const std::function<void(std::size_t begin, std::size_t end)>& body);

// Runs a sequence of steps on at most `workers` tasks started once for all of them (see
// run_tasks): step s is counts[s] items, body(s, item) each, and no item of a step starts before
// every item of the step before has ended. Work of many short rounds (an iteration's passes, one
// after another) thus costs one start of the workers instead of one per round. The tasks take
// the items in order as they become free; a task holding an item whose step may not start yet
// waits for the items before it, which other tasks hold and finish without waiting on a later
// one, so the steps also run when the tasks run one after another. An exception thrown by a body
// stops the items not yet taken from running and is rethrown here once all tasks have ended.
void run_steps(std::span<const std::size_t> counts, std::size_t workers,
               const std::function<void(std::size_t step, std::size_t item)>& body);

}  // namespace tamrix::stems
