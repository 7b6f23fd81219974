#pragma once
// The running process itself: where its program file is, and how it ends by a signal.
#include <optional>
#include <string>

namespace tamrix::platform {

// The full path of the running program's file; none when the system does not say.
std::optional<std::string> own_executable_path();

// Ends the process by `signal` with its default action (so the parent sees the signal),
// unblocked for this thread first; exits with 128 + signal when the signal did not end it.
[[noreturn]] void end_by_signal(int signal);

}  // namespace tamrix::platform
