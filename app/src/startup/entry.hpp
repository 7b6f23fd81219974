#pragma once
// What the command line makes of the process, decided before anything else.
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::startup {

enum class ModeKind { selftest, resolume_check, desktop };

struct Mode {
  ModeKind kind = ModeKind::desktop;
  std::vector<std::string> check_args;  // the arguments after the first "--resolume-check"
};

// "--selftest" anywhere (the program's own name included) wins; else "--resolume-check"
// takes the arguments that follow its first occurrence; else the desktop application.
Mode choose_mode(std::span<const std::string_view> args);

// The exit status of a process whose main function let a failure escape.
inline constexpr int escaped_failure_status = 101;

// Runs the program's main function and gives its status. A failure that escapes it is printed
// to `err` as one "[Tamrix] " line and gives `escaped_failure_status`.
int run_entry(const std::function<int()>& body, std::FILE* err = stderr) noexcept;

// Ends the process with `status` once standard output and error are flushed, without running
// the destructors of static objects. Worker threads are never joined: a detached one (the
// stems job inside a network run, an analysis, a pool task) may still be using library state
// that those destructors would free under it, which corrupts the heap as the process ends.
// Every file the program writes is complete when its write returns, so nothing is lost.
[[noreturn]] void end_process(int status) noexcept;

// The self-test: prints its report, writes the report file and gives its exit status.
int run_selftest_mode();
// The Resolume check with the arguments after "--resolume-check"; its exit code.
int run_resolume_check_mode(const std::vector<std::string>& args);

}  // namespace tamrix::startup
