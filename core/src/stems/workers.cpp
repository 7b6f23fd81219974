#include "stems/workers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

namespace tamrix::stems {
namespace {

struct RunnerCell {
  std::mutex lock;
  bool filled = false;
  TaskRunner runner;
};

RunnerCell& runner_cell() {
  // Never destroyed: workers of a detached job thread may still look at it while the process exits.
  static RunnerCell* cell = new RunnerCell();
  return *cell;
}

}  // namespace

bool set_task_runner(TaskRunner runner) {
  RunnerCell& cell = runner_cell();
  std::lock_guard hold(cell.lock);
  if (cell.filled) return false;
  cell.runner = std::move(runner);
  cell.filled = true;
  return true;
}

void run_tasks(std::size_t count, const std::function<void(std::size_t)>& task) {
  RunnerCell& cell = runner_cell();
  TaskRunner runner;
  {
    std::lock_guard hold(cell.lock);
    runner = cell.runner;
  }
  if (runner) {
    runner(count, task);
    return;
  }
  for (std::size_t i = 0; i < count; ++i) task(i);
}

std::size_t worker_count(std::size_t threads) { return threads == 0 ? 1 : std::min(threads, kMaxWorkers); }

void run_ranges(std::size_t count, std::size_t workers, std::size_t align,
                const std::function<void(std::size_t, std::size_t)>& body) {
  workers = std::max<std::size_t>(workers, 1);
  align = std::max<std::size_t>(align, 1);
  std::size_t per = std::max<std::size_t>((count + workers - 1) / workers, 1);
  per = (per + align - 1) / align * align;

  std::mutex fault_lock;
  std::exception_ptr fault;
  const std::size_t ranges = (count + per - 1) / per;
  run_tasks(ranges, [&](std::size_t k) {
    const std::size_t begin = k * per;
    const std::size_t end = std::min(count, begin + per);
    try {
      body(begin, end);
    } catch (...) {
      std::lock_guard hold(fault_lock);
      if (!fault) fault = std::current_exception();
    }
  });
  if (fault) std::rethrow_exception(fault);
}

void run_pieces(std::size_t count, std::size_t workers, std::size_t piece,
                const std::function<void(std::size_t, std::size_t)>& body) {
  piece = std::max<std::size_t>(piece, 1);
  const std::size_t pieces = (count + piece - 1) / piece;
  const std::size_t tasks = std::min(std::max<std::size_t>(workers, 1), pieces);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex fault_lock;
  std::exception_ptr fault;
  run_tasks(tasks, [&](std::size_t) {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= pieces) return;
      const std::size_t begin = k * piece;
      try {
        body(begin, std::min(count, begin + piece));
      } catch (...) {
        stop.store(true, std::memory_order_relaxed);
        std::lock_guard hold(fault_lock);
        if (!fault) fault = std::current_exception();
      }
    }
  });
  if (fault) std::rethrow_exception(fault);
}

}  // namespace tamrix::stems
