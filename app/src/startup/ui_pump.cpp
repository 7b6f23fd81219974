/*
 * Drives the engine's UI events from a detached thread that shares ownership of the engine and
 * sleeps on the engine's clock between passes.
 */
#include "startup/ui_pump.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "engine/loop_guard.hpp"
#include "engine/snapshot.hpp"
#include "platform/clock.hpp"
#include "platform/threads.hpp"

namespace tamrix::startup {

void run_ui_event_pump(std::shared_ptr<engine::Engine> engine, const std::atomic<bool>& stop) {
  engine::UiPump pump(engine, engine->now());
  engine::LoopGuard guard(ui_thread_name, stderr, engine->clock);
  for (;;) {
    // The wait comes first, so the first pass runs about 50 ms after the start and none begins
    // once the wait reports a stop. A negative engine time, say -0.2, reaches the pass as 0.
    if (!engine->clock.wait_for(std::chrono::milliseconds(50), &stop)) return;
    (void)guard.pass([&] { pump.pass(std::max(engine->now(), 0.0)); });
  }
}

bool start_ui_pump(std::shared_ptr<engine::Engine> engine, const std::atomic<bool>& stop) {
  return platform::start_thread(
      ui_thread_name, platform::ThreadClass::inherited,
      [engine = std::move(engine), &stop]() mutable { run_ui_event_pump(std::move(engine), stop); });
}

}  // namespace tamrix::startup
