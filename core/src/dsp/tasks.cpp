#include "dsp/tasks.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

namespace tamrix::dsp {

void run_tasks(const Tasks& tasks, std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  if (!tasks.runner || count == 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  std::mutex fault_lock;
  std::exception_ptr fault;
  tasks.runner(count, [&](std::size_t i) {
    try {
      task(i);
    } catch (...) {
      const std::lock_guard hold(fault_lock);
      if (!fault) fault = std::current_exception();
    }
  });
  if (fault) std::rethrow_exception(fault);
}

void run_ranges(const Tasks& tasks, std::size_t count, std::size_t align,
                const std::function<void(std::size_t, std::size_t)>& body) {
  if (count == 0) return;
  align = std::max<std::size_t>(align, 1);
  const std::size_t pieces = tasks.pieces();
  std::size_t per = (count + pieces - 1) / pieces;
  per = (per + align - 1) / align * align;
  const std::size_t ranges = (count + per - 1) / per;
  run_tasks(tasks, ranges, [&](std::size_t k) {
    const std::size_t begin = k * per;
    body(begin, std::min(count, begin + per));
  });
}

}  // namespace tamrix::dsp
