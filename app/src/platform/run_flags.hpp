#pragma once
// Process-wide flags of the end of the run. Each starts false, is raised once and is
// never lowered, so a thread that looks late still stops.
#include <atomic>

namespace tamrix::platform {

// Any stem separation in progress stops.
inline std::atomic<bool> stems_cancel{false};
// The application is ending: the firing loop releases every held press.
inline std::atomic<bool> exit_request{false};
// Raised by the firing loop once every held press has been released and reported.
inline std::atomic<bool> fire_exit_ack{false};
// True while a firing loop runs (set by the loop itself); without one nobody will
// acknowledge, so the end of the run does not wait.
inline std::atomic<bool> firing_loop_running{false};

}  // namespace tamrix::platform
