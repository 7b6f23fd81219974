#include "platform/opener.hpp"

#include <spawn.h>
#include <cerrno>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace tamrix::platform {

std::string_view system_opener() {
#if defined(__APPLE__)
  return "open";
#else
  return "xdg-open";
#endif
}

bool open_with_system(std::string_view path, std::string_view program) {
  // A NUL byte would cut the argument short: such a path cannot be handed over whole.
  if (path.find('\0') != std::string_view::npos || program.find('\0') != std::string_view::npos) return false;
  std::string prog(program);
  std::string arg(path);
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
  } catch (...) {
    // No thread for the reaping: the finished child stays a zombie until exit, nothing worse.
  }
  return true;
}

}  // namespace tamrix::platform
