/*
 * Picks the process's mode from its arguments, runs a main function behind a barrier that turns
 * escaping exceptions into an exit status, and ends the process without unwinding. The two mode
 * functions at the end hand over to the self-test and the Resolume check.
 */
#include "startup/entry.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "rescheck/check.hpp"
#include "rescheck/press.hpp"
#include "selftest/selftest.hpp"

namespace tamrix::startup {

Mode choose_mode(std::span<const std::string_view> args) {
  Mode mode;
  if (std::ranges::find(args, std::string_view("--selftest")) != args.end()) {
    mode.kind = ModeKind::selftest;
    return mode;
  }
  const auto check = std::ranges::find(args, std::string_view("--resolume-check"));
  if (check != args.end()) {
    mode.kind = ModeKind::resolume_check;
    // Copied into owned strings, so the mode does not depend on the argument views; a second
    // "--resolume-check" stays in the list as an ordinary argument.
    for (auto it = check + 1; it != args.end(); ++it) mode.check_args.emplace_back(*it);
  }
  return mode;
}

int run_entry(const std::function<int()>& body, std::FILE* err) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(err, "[Tamrix] stopped by a failure: %s\n", e.what());
  } catch (...) {
    std::fprintf(err, "[Tamrix] stopped by an unknown failure\n");
  }
  std::fflush(err);
  return escaped_failure_status;
}

void end_process(int status) noexcept {
  // _Exit need not flush stdio buffers, so every open output stream is flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}

int run_selftest_mode() { return selftest::selftest_mode(stdout, selftest::report_file_path()); }

int run_resolume_check_mode(const std::vector<std::string>& args) {
  // Stopped from the interface, the check still puts Resolume back before it ends.
  rescheck::catch_check_stop();
  return rescheck::resolume_check(args);
}

}  // namespace tamrix::startup
