#pragma once
// One running test driver over a data directory, with pipes to its standard input and
// output: commands go in as JSON lines, replies and events come back as JSON lines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"

extern char** environ;

#ifndef TAMRIX_DRIVER_PATH
#error "the build passes the driver's path"
#endif

namespace tamrix::test {

class Driver {
 public:
  using Clock = std::chrono::steady_clock;
  // How long one wait for the driver may take before the test gives up: generous, since the
  // sanitizer build on a busy machine is slow, but nothing may hang.
  static constexpr auto patience = std::chrono::seconds(60);

  // `extra_env` ("NAME=value" texts) is added after the data directory.
  explicit Driver(const fs::path& data_dir, const std::vector<std::string>& extra_env = {}) {
    // A write to a driver that has ended fails the test instead of killing it.
    ::signal(SIGPIPE, SIG_IGN);
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
      ::close(in_pipe[0]);
      ::close(in_pipe[1]);
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    // The driver sees no TAMRIX_ variable of the test's environment but its data directory.
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).starts_with("TAMRIX_")) continue;
      env_text.emplace_back(*e);
    }
    env_text.push_back("TAMRIX_DATA_DIR=" + data_dir.string());
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::string program = TAMRIX_DRIVER_PATH;
    char* argv[] = {program.data(), nullptr};
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + program);
    }
  }
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;
  ~Driver() {
    if (to_child_ >= 0) ::close(to_child_);
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(from_child_);
  }

  void send(const Json& request) { send_raw(request.dump() + "\n"); }
  void send_raw(std::string_view line) {
    ASSERT_EQ(::write(to_child_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }

  // The next output line, parsed; null at the end of output or when nothing comes before
  // the deadline (which fails the test).
  Json next(Clock::time_point deadline) {
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines.push_back(line);
        Json parsed = Json::parse(line);
        // The page's periodic events come at their own pace; they are kept aside so that the
        // tests read the program's other output in order.
        if (parsed.is_object() && parsed.contains("event") &&
            (parsed["event"] == "tmx-state" || parsed["event"] == "clock" || parsed["event"] == "fired")) {
          ui_events.push_back(std::move(parsed));
          continue;
        }
        return parsed;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{from_child_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
        ADD_FAILURE() << "the driver said nothing more in time";
        return nullptr;
      }
      char chunk[65536];
      const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
      if (n <= 0) return nullptr;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  Json next() { return next(Clock::now() + patience); }

  // Sends a request and gives the outcome line of its id, keeping events aside.
  Json ask(const Json& id, const std::string& cmd, const Json& args) {
    send({{"id", id}, {"cmd", cmd}, {"args", args}});
    return await(id);
  }
  Json await(const Json& id) {
    if (auto it = outcomes_.find(id.dump()); it != outcomes_.end()) {
      Json out = it->second;
      outcomes_.erase(it);
      return out;
    }
    const auto deadline = Clock::now() + patience;
    for (;;) {
      Json line = next(deadline);
      if (line.is_null()) return nullptr;
      if (line.contains("event")) {
        events.push_back(line);
        continue;
      }
      if (line["id"] == id) return line;
      outcomes_[line["id"].dump()] = line;
    }
  }

  // Reads until every one of `hashes` has ended in "ready" or "error" (or the patience is
  // spent), keeping the events.
  void wait_until_settled(const std::vector<std::string>& hashes) {
    const auto deadline = Clock::now() + patience;
    const auto settled = [&] {
      for (const std::string& h : hashes) {
        const auto list = statuses(h);
        if (list.empty()) return false;
        const std::string state = list.back().value("state", "");
        if (state != "ready" && state != "error") return false;
      }
      return true;
    };
    while (!settled()) {
      Json line = next(deadline);
      if (line.is_null()) return;
      if (line.contains("event"))
        events.push_back(std::move(line));
      else
        outcomes_[line["id"].dump()] = line;
    }
  }

  // The "song-status" payloads of one song, in the order they came.
  std::vector<Json> statuses(const std::string& hash) const {
    std::vector<Json> out;
    for (const Json& e : events) {
      if (e.value("event", "") != "song-status") continue;
      const Json& payload = e["payload"];
      if (payload.is_object() && payload.value("hash", "") == hash) out.push_back(payload);
    }
    return out;
  }

  // Closes standard input, reads to the end and gives the exit status.
  int finish() {
    ::close(to_child_);
    to_child_ = -1;
    return wait_exit();
  }

  // Reads to the end of output and gives the exit status, leaving standard input as it
  // is. A driver that does not end within the patience fails the test, is killed, and
  // gives -1.
  int wait_exit() {
    const auto deadline = Clock::now() + patience;
    while (true) {
      Json line = next(deadline);
      if (line.is_null()) break;
      if (line.contains("event"))
        events.push_back(line);
      else
        outcomes_[line["id"].dump()] = line;
    }
    int status = 0;
    for (;;) {
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) break;
      if (done < 0 || Clock::now() >= deadline) {
        ADD_FAILURE() << "the driver did not end in time";
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        waited_ = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::vector<std::string> lines;
  std::vector<Json> events;
  std::vector<Json> ui_events;  // "tmx-state", "clock" and "fired", in arrival order

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool waited_ = false;
  std::string buffer_;
  std::map<std::string, Json> outcomes_;
};

}  // namespace tamrix::test
