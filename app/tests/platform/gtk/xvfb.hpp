#pragma once
// A display for window tests: the one in DISPLAY when it can be opened, else a private
// Xvfb started here (and stopped by its pid when the test ends). Tests skip when neither
// works.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <poll.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <X11/Xlib.h>

extern char** environ;

namespace tamrix::test {

class TestDisplay {
 public:
  TestDisplay() {
    if (openable(std::getenv("DISPLAY"))) {
      name_ = std::getenv("DISPLAY");
      return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string fd_text = std::to_string(fds[1]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps the write end open under the same number (clear its close-on-exec flag).
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
    // Its output would keep the test's own pipes open after the test ends.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string prog = "Xvfb";
    std::string a1 = "-displayfd", a3 = "-screen", a4 = "0", a5 = "1920x1200x24", a6 = "-nolisten",
                a7 = "tcp";
    char* argv[] = {prog.data(), a1.data(), const_cast<char*>(fd_text.c_str()),
                    a3.data(),   a4.data(), a5.data(),
                    a6.data(),   a7.data(), nullptr};
    const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    ::setenv("DISPLAY", name_->c_str(), 1);
  }
  ~TestDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  TestDisplay(const TestDisplay&) = delete;
  TestDisplay& operator=(const TestDisplay&) = delete;

  // One display for the whole test program: GTK keeps the first display it opened.
  static TestDisplay& shared() {
    static TestDisplay display;
    return display;
  }

  // The display's name, or nothing when no display could be had.
  const std::optional<std::string>& name() const { return name_; }

  static bool openable(const char* name) {
    if (name == nullptr || *name == '\0') return false;
    Display* d = XOpenDisplay(name);
    if (d == nullptr) return false;
    XCloseDisplay(d);
    return true;
  }

 private:
  std::optional<std::string> name_;
  pid_t pid_ = -1;
};

}  // namespace tamrix::test
