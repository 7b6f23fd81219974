#pragma once
// What the command line makes of the process, decided before anything else.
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

// The self-test: prints its report, writes the report file and gives its exit status.
int run_selftest_mode();
// The Resolume check with the arguments after "--resolume-check"; its exit code.
int run_resolume_check_mode(const std::vector<std::string>& args);

}  // namespace tamrix::startup
