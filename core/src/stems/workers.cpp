#include "stems/workers.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tamrix::stems {
namespace {

struct HookCell {
  std::mutex lock;
  bool filled = false;
  std::function<void()> hook;
};

HookCell& hook_cell() {
  // Never destroyed: workers of a detached job thread may still look at it while the process exits.
  static HookCell* cell = new HookCell();
  return *cell;
}

}  // namespace

bool set_worker_init(std::function<void()> hook) {
  HookCell& cell = hook_cell();
  std::lock_guard hold(cell.lock);
  if (cell.filled) return false;
  cell.hook = std::move(hook);
  cell.filled = true;
  return true;
}

void run_worker_init() {
  HookCell& cell = hook_cell();
  std::function<void()> hook;
  {
    std::lock_guard hold(cell.lock);
    hook = cell.hook;
  }
  if (hook) hook();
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
  auto run = [&](std::size_t begin, std::size_t end) {
    try {
      run_worker_init();
      body(begin, end);
    } catch (...) {
      std::lock_guard hold(fault_lock);
      if (!fault) fault = std::current_exception();
    }
  };

  std::vector<std::thread> threads;
  threads.reserve(count / per + 1);
  for (std::size_t begin = 0; begin < count; begin += per) {
    const std::size_t end = std::min(count, begin + per);
    try {
      threads.emplace_back(run, begin, end);
    } catch (const std::system_error&) {
      run(begin, end);
    }
  }
  for (std::thread& t : threads) t.join();
  if (fault) std::rethrow_exception(fault);
}

}  // namespace tamrix::stems
