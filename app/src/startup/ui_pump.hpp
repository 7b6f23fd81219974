#pragma once
// The thread "tmx-ui": the passes of the page's events "clock", "fired" and "tmx-state"
// (engine::UiPump), one every 50 ms until the program asks to stop.
#include <atomic>
#include <memory>

#include "engine/engine.hpp"

namespace tamrix::startup {

inline constexpr const char* ui_thread_name = "tmx-ui";

// The body of "tmx-ui": a pass every 50 ms; returns at the first wake-up after `stop` is set.
void run_ui_event_pump(std::shared_ptr<engine::Engine> engine, const std::atomic<bool>& stop);

// Starts "tmx-ui" detached; false when the thread cannot be started. `stop` must outlive it.
bool start_ui_pump(std::shared_ptr<engine::Engine> engine, const std::atomic<bool>& stop);

}  // namespace tamrix::startup
