#include "rescheck/fill.hpp"
#include "rescheck/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "engine/press_job.hpp"
#include "platform/unique_fd.hpp"
#include "platform/clock.hpp"
#include "platform/file_read.hpp"
#include "platform/process.hpp"
#include "platform/threads.hpp"
#include "rescheck/check.hpp"
#include "resfiles/res_dest.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

extern char** environ;

namespace tamrix::rescheck {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t max_error_lines = 30;
// A stopped check gets this long to stop its workers and put Resolume back before it is killed.
constexpr auto stop_grace = std::chrono::seconds(3);
constexpr auto stop_poll = std::chrono::milliseconds(20);

struct CheckRun {
  std::string report;
  std::string log;  // the log's real path (a suffix when the first name was taken)
  bool finished = false;
  int exit_code = 0;
  pid_t pid = -1;
  std::optional<int> wait_status;
  platform::SteadyTime started;
  bool stop_requested = false;
  platform::Clock* clock = &platform::steady_clock();  // the engine's: what the run is timed and waited by
};

}  // namespace

struct CheckRuns::State {
  std::mutex lock;
  std::optional<CheckRun> run;
};

CheckRuns::CheckRuns() : state_(std::make_shared<State>()) {}

namespace {

// Asks without blocking whether the child has ended; stores its status when it has.
void poll_child(CheckRun& run) {
  if (run.wait_status) return;
  int status = 0;
  const pid_t r = ::waitpid(run.pid, &status, WNOHANG);
  if (r == run.pid) run.wait_status = status;
}

std::string path_text(const fs::path& p) { return text::lossy_utf8(p.native()); }

// Creates the log without following a planted link, taking a numbered name when the first one
// exists already. The descriptor, or none.
platform::UniqueFd create_log(const fs::path& folder, const std::string& stamp, fs::path& made) {
  for (int n = 1; n <= 100; ++n) {
    const std::string name =
        n == 1 ? fill("tamrix-check-{}.log", stamp) : fill("tamrix-check-{}-{}.log", stamp, n);
    const fs::path path = folder / name;
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd) {
      made = path;
      return fd;
    }
    if (errno != EEXIST && errno != ELOOP) return {};
  }
  return {};
}

std::atomic<bool> children_allowed{false};

std::optional<std::string> own_executable() {
  if (!children_allowed.load()) return std::nullopt;
  return platform::own_executable_path();
}

std::string read_text(const std::string& path) {
  auto text = platform::read_whole_file(path);
  if (!text || !text::is_valid_utf8(*text)) return {};
  return std::move(*text);
}

std::string_view trim_start(std::string_view s) {
  const std::string_view t = text::trim(s);
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

}  // namespace

void allow_check_children() { children_allowed.store(true); }

std::string utc_stamp(long long secs) {
  if (secs < 0) secs = 0;
  const std::chrono::sys_seconds t{std::chrono::seconds(secs)};
  const auto day = std::chrono::floor<std::chrono::days>(t);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss hms{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

LogView read_check_log(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  LogView view;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (trim_start(*it).starts_with("…")) {
      view.progress = std::string(text::trim(*it));
      break;
    }
  }
  for (std::string_view line : lines) {
    if (view.summary.empty() && line.starts_with("KẾT QUẢ")) view.summary = std::string(line);
    if (view.head.empty() && line.starts_with("Composition")) view.head = std::string(line);
    if (view.problem.empty() && (line.starts_with("✘") || line.starts_with("!!")))
      view.problem = std::string(line);
  }
  bool open = false;
  for (std::string_view line : lines) {
    if (line.starts_with("✘ LỖI")) {
      open = true;
      continue;
    }
    if (!open) continue;
    if (text::trim(line).empty() || line.starts_with("CHI TIẾT")) break;
    view.errors.emplace_back(text::trim(line));
    if (view.errors.size() >= max_error_lines) break;
  }
  return view;
}

json::Value res_check_start_body(CheckRuns& runs, engine::Engine& engine, bool all) {
  CheckRuns::State& state = *runs.state();
  // The running test and the storing of the new run are one locked step, so two starts that
  // arrive together cannot both start a child.
  std::lock_guard hold(state.lock);
  if (state.run && !state.run->finished && !state.run->wait_status) {
    int status = 0;
    const pid_t r = ::waitpid(state.run->pid, &status, WNOHANG);
    if (r == 0) return json::Value{{"ok", false}, {"error", "running"}};
    if (r == state.run->pid) state.run->wait_status = status;
  }

  const Settings settings = engine.settings.copy();
  const engine::TcState tc = engine.tc_state.copy();
  const resfiles::OscDest dest = engine::resolume_destination(engine, settings, tc);
  const std::uint16_t rest = resfiles::resolume_rest_port(settings.resolume.host, settings.resolume.restPort);

  const auto now = platform::wall_clock_now().time_since_epoch();
  const std::string stamp = utc_stamp(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  const std::string report = path_text(default_report_path(stamp));
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);

  const auto exe = own_executable();
  if (!exe) return json::Value{{"ok", false}, {"error", "exe"}};
  fs::path log_path;
  platform::UniqueFd log_fd = create_log(temp, stamp, log_path);
  if (!log_fd) return json::Value{{"ok", false}, {"error", "log"}};
  platform::UniqueFd err_fd(::fcntl(log_fd.get(), F_DUPFD_CLOEXEC, 0));

  std::vector<std::string> argv_text = {
      *exe,    "--resolume-check",       report, "--yes", "--host", dest.host, "--rest", std::to_string(rest),
      "--osc", std::to_string(dest.port)};
  if (all) argv_text.emplace_back("--all");
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, log_fd.get(), 1);
  if (err_fd) posix_spawn_file_actions_adddup2(&actions, err_fd.get(), 2);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  log_fd.reset();
  err_fd.reset();
  if (rc != 0) return json::Value{{"ok", false}, {"error", std::string(std::strerror(rc))}};

  state.run = CheckRun{report, path_text(log_path), false, 0, pid, std::nullopt, engine.clock.now(),
                       false,  &engine.clock};
  return json::Value{
      {"ok", true}, {"report", report}, {"host", dest.host}, {"osc", dest.port}, {"rest", rest}};
}

json::Value res_check_status_body(CheckRuns& runs) {
  CheckRuns::State& state = *runs.state();
  std::lock_guard hold(state.lock);
  if (!state.run) return json::Value{{"running", false}};
  CheckRun& run = *state.run;
  if (!run.finished) {
    poll_child(run);
    if (run.wait_status) {
      run.finished = true;
      // A stopped run reads as one ended by a signal, whether or not it got to end itself.
      run.exit_code = WIFEXITED(*run.wait_status) && !run.stop_requested ? WEXITSTATUS(*run.wait_status) : -1;
    }
  }
  const LogView view = read_check_log(read_text(run.log));
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(run.clock->now() - run.started).count();
  json::Value reply = json::Value::object();
  reply["running"] = !run.finished;
  reply["rc"] = run.finished ? json::Value(run.exit_code) : json::Value(nullptr);
  reply["secs"] = std::max<long long>(0, secs);
  reply["progress"] = view.progress;
  reply["summary"] = view.summary;
  reply["head"] = view.head;
  reply["errors"] = view.errors;
  reply["problem"] = view.problem;
  reply["report"] = run.report;
  return reply;
}

namespace {

// Kills the stopped child `pid` when it has not ended within the grace time. The child stays
// unreaped until its end is seen here or by a status request, so its pid cannot have been
// given to another process meanwhile.
void watch_stopped_child(const std::shared_ptr<CheckRuns::State>& runs, pid_t pid, platform::Clock& clock) {
  const auto deadline = clock.now() + stop_grace;
  CheckRuns::State& state = *runs;
  for (;;) {
    clock.wait_for(stop_poll, nullptr);
    std::lock_guard hold(state.lock);
    if (!state.run || state.run->pid != pid) return;
    poll_child(*state.run);
    if (state.run->wait_status) return;
    if (clock.now() >= deadline) {
      (void)::kill(pid, SIGKILL);
      return;
    }
  }
}

}  // namespace

json::Value res_check_stop_body(CheckRuns& runs) {
  CheckRuns::State& state = *runs.state();
  std::lock_guard hold(state.lock);
  if (!state.run || state.run->finished) return json::Value{{"ok", true}};
  CheckRun& run = *state.run;
  poll_child(run);
  if (run.wait_status || run.stop_requested) return json::Value{{"ok", true}};
  // Asked to end first, the check stops its workers and runs its restores, so that nothing it
  // changed in Resolume stays changed; it is killed only when it has not ended in time.
  run.stop_requested = true;
  (void)::kill(run.pid, SIGTERM);
  if (!platform::start_thread("tmx-check-stop", platform::ThreadClass::inherited,
                              [runs = runs.state(), pid = run.pid, clock = run.clock] {
                                watch_stopped_child(runs, pid, *clock);
                              }))
    (void)::kill(run.pid, SIGKILL);
  return json::Value{{"ok", true}};
}

}  // namespace tamrix::rescheck
