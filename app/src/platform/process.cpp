/*
 * Finds the program's own file and ends the process by a signal.
 */
#include "platform/process.hpp"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace tamrix::platform {

std::optional<std::string> own_executable_path() {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing.
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.string();
}

void end_by_signal(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  (void)::sigaction(signal, &action, nullptr);
  // Unblocking comes after the default action is set, since a pending signal is delivered at once
  // and would otherwise reach the old handler.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  (void)::raise(signal);
  // Only when the signal could not end the process.
  std::_Exit(128 + signal);
}

}  // namespace tamrix::platform
