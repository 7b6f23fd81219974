#pragma once
// The thread "tmx-resolume": while the engine's watch switch is on it reads the
// composition again and again and sends every status object to the page as the
// event "resolume".
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "engine/engine.hpp"
#include "platform/clock.hpp"
#include "json/json.hpp"

namespace tamrix::resnet {

inline constexpr std::chrono::milliseconds idle_check{300};     // switch off: look again after
inline constexpr std::chrono::milliseconds quick_pause{1500};   // after a read of at most 250 ms
inline constexpr std::chrono::milliseconds slow_pause{5000};    // after a read of more than 250 ms
inline constexpr std::chrono::milliseconds failed_pause{3000};  // after a failed read
inline constexpr std::uint64_t slow_read_ms = 250;

inline constexpr const char* watcher_thread_name = "tmx-resolume";

// The pause after a read with this status object.
std::chrono::milliseconds poll_pause(const json::Value& status);

struct PollOptions {
  // The clock the loop waits on and each read is timed by; tests hand in a manual one.
  platform::Clock* clock = &platform::steady_clock();
  // When given, the loop returns soon after it turns true.
  const std::atomic<bool>* stop = nullptr;
};

// The watcher loop. Returns only when `options.stop` is given and raised.
void run_resolume_web_poll(const std::shared_ptr<engine::Engine>& engine, const PollOptions& options);

// The body of "tmx-resolume": the loop above with the real intervals; never returns.
[[noreturn]] void run_resolume_web_poll(std::shared_ptr<engine::Engine> engine);

// Starts "tmx-resolume" detached. False when the thread cannot be started.
bool start_resolume_watcher(std::shared_ptr<engine::Engine> engine);

}  // namespace tamrix::resnet
