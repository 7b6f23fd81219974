#include "resnet/watcher.hpp"

#include <exception>
#include <thread>

#include "platform/shell.hpp"
#include "platform/threads.hpp"
#include "resnet/web_client.hpp"

namespace tamrix::resnet {

namespace {

bool stopped(const PollOptions& options) {
  return options.stop && options.stop->load(std::memory_order_relaxed);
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
  platform::Clock& clock = options.clock ? *options.clock : platform::steady_clock();
  // Kept from poll to poll: each read of the composition reuses the last one's memory.
  ReplyMemory memory;
  bool holding = false;
  while (!stopped(options)) {
    if (!engine->watch_resolume.load(std::memory_order_relaxed)) {
      if (holding) memory = ReplyMemory{};  // nothing to reuse it for while the switch is off
      holding = false;
      (void)clock.wait_for(idle_check, options.stop);
      continue;
    }
    json::Value status;
    holding = true;
    try {
      status = resolume_client(*engine, clock, &memory);
    } catch (const std::exception& e) {
      // Out of memory on a huge reply and the like: report it as a failed read, and start the
      // next one from fresh memory.
      memory = ReplyMemory{};
      status = json::Value{{"ok", false}, {"error", e.what()}};
    }
    emit_status(*engine, status);
    (void)clock.wait_for(poll_pause(status), options.stop);
  }
}

void run_resolume_web_poll(std::shared_ptr<engine::Engine> engine) {
  const PollOptions forever;
  for (;;) run_resolume_web_poll(engine, forever);
}

bool start_resolume_watcher(std::shared_ptr<engine::Engine> engine) {
  return platform::start_thread(
      watcher_thread_name, platform::ThreadClass::inherited,
      [engine = std::move(engine)]() mutable { run_resolume_web_poll(std::move(engine)); });
}

}  // namespace tamrix::resnet
