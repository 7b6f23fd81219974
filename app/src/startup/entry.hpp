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

// The command-line modes whose modules this build does not have: they say so on standard
// error and give a failure status.
int run_selftest_mode();
int run_resolume_check_mode(const std::vector<std::string>& args);

}  // namespace tamrix::startup
