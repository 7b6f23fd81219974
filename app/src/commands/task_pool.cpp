// The only source file that includes asio: it costs seconds of compile time per file.
#include "commands/task_pool.hpp"

#include <algorithm>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "platform/threads.hpp"

namespace tamrix::commands {

struct TaskPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

TaskPool::TaskPool(std::size_t threads) : impl_(std::make_unique<Impl>(std::max<std::size_t>(threads, 1))) {}

TaskPool::~TaskPool() { join(); }

void TaskPool::post(std::function<void()> task) {
  asio::post(impl_->pool, [task = std::move(task)]() noexcept {
    thread_local bool named = false;
    if (!named) {
      platform::name_this_thread("tmx-task");
      named = true;
    }
    try {
      task();
    } catch (...) {
      // Nothing may leave a worker: an escaped exception would end the process.
    }
  });
}

void TaskPool::join() { impl_->pool.join(); }

std::size_t default_task_threads() {
  const unsigned n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n == 0 ? 4 : n, 2, 16);
}

}  // namespace tamrix::commands
