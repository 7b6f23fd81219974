#pragma once
// The check run as a child process of the program, for the user interface: starting it with
// its report path and connection, following its log, and ending it.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "json/json.hpp"

namespace tamrix::rescheck {

// What the interface is shown of a check's log.
struct LogView {
  std::string progress;
  std::string summary;
  std::string head;
  std::vector<std::string> errors;
  std::string problem;
};
LogView read_check_log(std::string_view text);

// UTC "YYYYMMDD-HHMMSS" of whole seconds since 1970 (0 for earlier times).
std::string utc_stamp(long long unix_seconds);

// Marks this process as the program, whose own executable runs the check when started with
// "--resolume-check". Until then a start replies "exe": a process that embeds the commands
// without being the program (a test) must not start itself again.
void allow_check_children();

// The program's check run: the one child the commands start, watch and stop, and what it
// reported. Its stop watcher shares it, so it lives as long as the last of them.
class CheckRuns {
 public:
  CheckRuns();
  struct State;
  const std::shared_ptr<State>& state() const { return state_; }

 private:
  std::shared_ptr<State> state_;
};

// {ok, report, host, osc, rest}, or {ok: false, error: "running" | "exe" | "log" | system text}.
json::Value res_check_start_body(CheckRuns& runs, engine::Engine& engine, bool all);
// {running: false} before any start; else the run's state and what its log shows.
json::Value res_check_status_body(CheckRuns& runs);
// Asks a child that is still running to stop (SIGTERM: it stops its workers and puts Resolume
// back), and kills it when it has not ended 3 s later; {ok: true}. The run then reads as
// ended by a signal (`rc` -1).
json::Value res_check_stop_body(CheckRuns& runs);

}  // namespace tamrix::rescheck
