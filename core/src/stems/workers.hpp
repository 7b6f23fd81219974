#pragma once
// The worker threads of the stems computations: a frame count cut into ranges, one scoped
// thread per range, all joined before the call returns. A process-wide hook, set once by the
// program, runs on every worker before its first piece of work (the program lowers their
// scheduling class with it).
#include <cstddef>
#include <functional>

namespace tamrix::stems {

// Fills the hook; false (and the hook dropped) when one was set already.
bool set_worker_init(std::function<void()> hook);

// Runs the hook on the calling thread when one is set.
void run_worker_init();

// The number of workers for a budget: at most 16, and 1 for a budget of 0.
std::size_t worker_count(std::size_t threads);

inline constexpr std::size_t kMaxWorkers = 16;

// Cuts [0, count) into ranges of ceil(count / workers) items, rounded up to a whole number of
// `align` items, and runs body(begin, end) for each range on a thread of its own; returns when
// every range is done. A thread that cannot be started runs its range on the calling thread. An
// exception thrown by a body is rethrown here once all ranges have ended.
void run_ranges(std::size_t count, std::size_t workers, std::size_t align,
                const std::function<void(std::size_t begin, std::size_t end)>& body);

}  // namespace tamrix::stems
