#include "resnet/watcher.hpp"

#include <pthread.h>

#include <exception>
#include <thread>

#include "platform/shell.hpp"
#include "resnet/web_client.hpp"

namespace tamrix::resnet {

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds scaled(std::chrono::milliseconds ms, double scale) {
  const double v = static_cast<double>(ms.count()) * scale;
  return std::chrono::milliseconds(static_cast<std::int64_t>(v > 1.0 ? v : 1.0));
}

bool stopped(const PollOptions& options) {
  return options.stop && options.stop->load(std::memory_order_relaxed);
}

// Sleeps for `pause`, in short slices when a stop flag can end it early.
void pause_for(std::chrono::milliseconds pause, const PollOptions& options) {
  const Clock::time_point until = Clock::now() + pause;
  if (!options.stop) {
    std::this_thread::sleep_until(until);
    return;
  }
  while (!stopped(options)) {
    const Clock::time_point now = Clock::now();
    if (now >= until) return;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
}

void emit_status(engine::Engine& engine, const json::Value& status) {
  const engine::AppHandle* app = engine.app.get();
  if (!app || !*app) return;
  try {
    (*app)->emit("resolume", status);
  } catch (...) {
    // A failed emission is dropped; the next read sends a new status.
  }
}

}  // namespace

std::chrono::milliseconds poll_pause(const json::Value& status) {
  const auto ok = status.find("ok");
  if (!status.is_object() || ok == status.end() || !ok->is_boolean() || !ok->get<bool>()) return failed_pause;
  const auto ms = status.find("ms");
  if (ms != status.end() && ms->is_number_integer()) {
    const bool slow = ms->is_number_unsigned()
                          ? ms->get<std::uint64_t>() > slow_read_ms
                          : ms->get<std::int64_t>() > static_cast<std::int64_t>(slow_read_ms);
    if (slow) return slow_pause;
  }
  return quick_pause;
}

void run_resolume_web_poll(const std::shared_ptr<engine::Engine>& engine, const PollOptions& options) {
  while (!stopped(options)) {
    if (!engine->watch_resolume.load(std::memory_order_relaxed)) {
      if (options.idle_checks) options.idle_checks->fetch_add(1, std::memory_order_relaxed);
      pause_for(scaled(idle_check, options.scale), options);
      continue;
    }
    json::Value status;
    try {
      status = resolume_client(*engine);
    } catch (const std::exception& e) {
      // Out of memory on a huge reply and the like: report it as a failed read.
      status = json::Value{{"ok", false}, {"error", e.what()}};
    }
    emit_status(*engine, status);
    pause_for(scaled(poll_pause(status), options.scale), options);
  }
}

void run_resolume_web_poll(std::shared_ptr<engine::Engine> engine) {
  const PollOptions forever;
  for (;;) run_resolume_web_poll(engine, forever);
}

bool start_resolume_watcher(std::shared_ptr<engine::Engine> engine) {
  try {
    std::thread thread([engine = std::move(engine)]() mutable {
      pthread_setname_np(pthread_self(), watcher_thread_name);
      run_resolume_web_poll(std::move(engine));
    });
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace tamrix::resnet
