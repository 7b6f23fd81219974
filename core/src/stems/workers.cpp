#include "stems/workers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <new>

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

void run_steps(std::span<const std::size_t> counts, std::size_t workers,
               const std::function<void(std::size_t, std::size_t)>& body) {
  std::size_t items = 0;
  for (const std::size_t c : counts) items += c;
  if (items == 0) return;
  // done[s]: the items of step s that have ended (or were passed over after a fault).
  const std::unique_ptr<std::atomic<std::size_t>[]> done(new std::atomic<std::size_t>[counts.size()]);
  for (std::size_t s = 0; s < counts.size(); ++s) done[s].store(0, std::memory_order_relaxed);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex fault_lock;
  std::exception_ptr fault;
  const auto wait_for_step = [&](std::size_t s) {
    for (std::size_t seen = done[s].load(std::memory_order_acquire); seen < counts[s];
         seen = done[s].load(std::memory_order_acquire))
      done[s].wait(seen, std::memory_order_acquire);
  };
  run_tasks(std::min(std::max<std::size_t>(workers, 1), items), [&](std::size_t) {
    // The step of the item taken last, the index of that step's first item, and the last step
    // before it that has items (an empty step has none to wait for): the items a task takes only
    // grow, so it finds each one's step by walking on from the last.
    std::size_t step = 0;
    std::size_t first = 0;
    std::size_t before = 0;  // that step + 1; 0: none
    for (;;) {
      const std::size_t k = next.fetch_add(1, std::memory_order_relaxed);
      if (k >= items) return;
      for (; k >= first + counts[step]; ++step) {
        if (counts[step] > 0) before = step + 1;
        first += counts[step];
      }
      if (before > 0) wait_for_step(before - 1);
      if (!stop.load(std::memory_order_relaxed)) {
        try {
          body(step, k - first);
        } catch (...) {
          stop.store(true, std::memory_order_relaxed);
          std::lock_guard hold(fault_lock);
          if (!fault) fault = std::current_exception();
        }
      }
      // The step's last item wakes the tasks waiting to start the next one.
      if (done[step].fetch_add(1, std::memory_order_acq_rel) + 1 == counts[step]) done[step].notify_all();
    }
  });
  if (fault) std::rethrow_exception(fault);
}

std::string fault_text(const std::exception_ptr& fault) {
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    return std::string("internal error: ") + e.what();
  } catch (...) {}
  return "internal error";
}

}  // namespace tamrix::stems
