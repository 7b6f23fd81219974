// A MIDI system that does not answer: the bound on every call, the abandoned call's thread, a
// JACK client stopped with SIGSTOP (the server then holds up every other client), and a start
// of the program with JACK's metadata database left locked by a killed process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "jack_server.hpp"
#include "midi/bounded.hpp"
#include "midi/learn.hpp"
#include "midi/midi_out.hpp"
#include "platform/headless_shell.hpp"
#include "test_support/temp_dir.hpp"

extern char** environ;

namespace tamrix::midi::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using WedgeJson = nlohmann::json;

constexpr const char* stopped_client_variable = "TAMRIX_TEST_STOPPED_JACK_CLIENT";

// When this test program is started with the variable above, it is the JACK client the tests
// stop: it opens a client with a MIDI output port, activates it, says "ready" and waits.
jack_port_t* stopped_client_port = nullptr;
[[maybe_unused]] const bool stopped_client_mode = [] {
  if (std::getenv(stopped_client_variable) == nullptr) return false;
  quiet_jack_messages();
  jack_status_t status{};
  jack_client_t* client = jack_client_open("tmx-stopped", JackNoStartServer, &status);
  if (client == nullptr) ::_exit(2);
  stopped_client_port = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
  jack_set_process_callback(
      client,
      +[](jack_nframes_t frames, void*) -> int {
        jack_midi_clear_buffer(jack_port_get_buffer(stopped_client_port, frames));
        return 0;
      },
      nullptr);
  if (stopped_client_port == nullptr || jack_activate(client) != 0) ::_exit(2);
  (void)!::write(1, "ready\n", 6);
  for (;;) ::pause();
}();

// The environment of this process with `extra` added, for a child.
std::vector<std::string> child_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("TAMRIX_")) continue;
    env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A child process with pipes to its standard input and output; killed when the test ends.
class Child {
 public:
  Child(std::vector<std::string> args, const std::vector<std::string>& extra_env) {
    ::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> env_text = child_environment(extra_env);
    std::vector<char*> env, argv;
    for (auto& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
    if (rc != 0) pid_ = -1;
  }
  ~Child() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The next line of output; nothing at its end or when none comes before `deadline`.
  std::optional<std::string> line(Clock::time_point deadline) {
    for (;;) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{from_, POLLIN, 0};
      if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
      char chunk[65536];
      const ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void send(const std::string& text) { (void)!::write(to_, text.data(), text.size()); }
  void close_input() {
    ::close(to_);
    to_ = -1;
  }

  // The exit status, or -1 when the child did not end before `deadline` (it is then killed).
  int wait_exit(Clock::time_point deadline) {
    while (line(deadline)) {}
    int status = 0;
    for (;;) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
      if (Clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(10ms);
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  bool ended_ = false;
  std::string buffer_;
};

// ---- the bound itself ----

// Records on which thread it was destroyed.
struct WhereDestroyed {
  std::shared_ptr<std::promise<std::thread::id>> where = std::make_shared<std::promise<std::thread::id>>();
  ~WhereDestroyed() { where->set_value(std::this_thread::get_id()); }
};

TEST(MidiCalls, ACallThatDoesNotReturnIsAbandonedAndTheNextOnesFailAtOnce) {
  MidiCalls calls(100ms);
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();

  const auto start = Clock::now();
  EXPECT_FALSE(calls.run([released] { released.wait(); }));
  EXPECT_LT(Clock::now() - start, 5s) << "the caller waits only for the bound";
  EXPECT_FALSE(calls.answering());
  EXPECT_EQ(calls.abandoned_count(), 1u);

  // While that call is out, further calls do not even run.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  const auto refused_at = Clock::now();
  EXPECT_FALSE(calls.run([ran] { *ran = true; }));
  EXPECT_EQ(calls.get<int>([] { return 1; }).error(), CallFault::no_answer);
  EXPECT_LT(Clock::now() - refused_at, 90ms) << "refused without waiting for the bound";
  EXPECT_FALSE(*ran);

  // An object let go of meanwhile waits for the stuck call and goes on its thread.
  auto object = std::make_shared<WhereDestroyed>();
  std::future<std::thread::id> where = object->where->get_future();
  calls.dispose(std::move(object));
  EXPECT_EQ(where.wait_for(200ms), std::future_status::timeout) << "not destroyed while the call is out";

  release->set_value();
  ASSERT_TRUE(calls.wait_answering(10s));
  ASSERT_EQ(where.wait_for(0s), std::future_status::ready);
  EXPECT_NE(where.get(), std::this_thread::get_id());
  EXPECT_EQ(calls.get<int>([] { return 7; }), 7) << "the calls answer again";
}

TEST(MidiCalls, ResultsFailuresAndDisposalOffTheCallersThread) {
  MidiCalls calls(5s);
  EXPECT_EQ(calls.get<std::string>([] { return std::string("ports"); }), "ports");
  EXPECT_EQ(calls.get<int>([]() -> int { throw std::runtime_error("library failure"); }).error(),
            CallFault::failed);
  EXPECT_TRUE(calls.answering()) << "a call that threw did return";

  auto object = std::make_shared<WhereDestroyed>();
  std::future<std::thread::id> where = object->where->get_future();
  calls.dispose(std::move(object));
  ASSERT_EQ(where.wait_for(0s), std::future_status::ready) << "an answering system disposes at once";
  EXPECT_NE(where.get(), std::this_thread::get_id());
}

// ---- a JACK client that stops answering ----

class StoppedJackClient : public JackSuite<> {
 protected:
  void SetUp() override {
    if (!server_running()) GTEST_SKIP() << "no jackd to run a JACK server with";
    helper_ = std::make_unique<Child>(std::vector<std::string>{"/proc/self/exe"},
                                      std::vector<std::string>{std::string(stopped_client_variable) + "=1"});
    ASSERT_TRUE(helper_->started());
    ASSERT_EQ(helper_->line(Clock::now() + 20s), "ready");
  }
  void stop() { ASSERT_EQ(::kill(helper_->pid(), SIGSTOP), 0); }
  void resume() { ASSERT_EQ(::kill(helper_->pid(), SIGCONT), 0); }

  std::unique_ptr<Child> helper_;
};

TEST_F(StoppedJackClient, OpeningListingAndLearningEachEndInTimeAndSayWhy) {
  auto calls = std::make_shared<MidiCalls>(500ms);
  auto engine = engine::make_engine("/nonexistent", default_settings());
  MidiOut out({MidiSystem::jack}, calls);
  Settings s = default_settings();
  s.midiOut = true;
  stop();

  auto start = Clock::now();
  open_midi_out(out, *engine, s);
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_GE(calls->abandoned_count(), 1u) << "the stopped client held a call up";
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(engine->midi_status.copy(), midi_status_value(true, "", no_answer_text, {}));
  out.send("n:1:60", true, 100);  // dropped, no failure

  start = Clock::now();
  EXPECT_TRUE(out.list().empty());
  EXPECT_LT(Clock::now() - start, 1s);

  platform::HeadlessShell shell;
  MidiLearn learn(MidiLearn::Config{{MidiSystem::jack}, [] { return resfiles::ResolumeMidiMap{}; }, calls});
  start = Clock::now();
  const WedgeJson reply = learn.start(shell, true);
  EXPECT_LT(Clock::now() - start, 3s);
  EXPECT_EQ(reply["on"], true);
  EXPECT_EQ(reply["ports"], WedgeJson::array());
  (void)learn.start(shell, false);

  // Once the client goes on, the abandoned call returns and an opening works again. On a
  // loaded machine one opening may itself outlast the short bound, so a few are allowed.
  resume();
  for (int attempt = 0; attempt < 5 && !out.is_open(); ++attempt) {
    ASSERT_TRUE(calls->wait_answering(60s));
    open_midi_out(out, *engine, s);
  }
  EXPECT_TRUE(out.is_open()) << out.error();
  EXPECT_EQ(engine->midi_status.copy()["name"], "Tamrix");
  EXPECT_EQ(engine->midi_status.copy()["error"], "");
}

TEST_F(StoppedJackClient, NotesGoToTheOldOutputUntilTheNewOneIsIn) {
  MidiSink before, after;
  ASSERT_TRUE(before.ok());
  ASSERT_TRUE(after.ok());
  auto calls = std::make_shared<MidiCalls>(20s);
  MidiOut out({MidiSystem::jack}, calls);
  out.open(true, before.port_name());
  ASSERT_TRUE(out.is_open()) << out.error();
  ASSERT_TRUE(before.wait_connected(10s));

  // The stopped client makes the reopening's client opens slow; a note sent meanwhile goes
  // to the output still in place.
  stop();
  std::atomic<bool> reopened{false};
  std::thread reopen([&] {
    out.open(true, after.port_name());
    reopened = true;
  });
  std::this_thread::sleep_for(300ms);
  const bool during = !reopened.load();
  out.send("n:1:60", true, 100);
  resume();
  reopen.join();
  ASSERT_TRUE(during) << "the reopening was quicker than the stopped client lets it be";
  EXPECT_EQ(out.name(), after.port_name());
  EXPECT_EQ(before.wait_for(1, 10s), (std::vector<Bytes>{{0x90, 60, 100}}));
  ASSERT_TRUE(after.wait_connected(10s));
  out.send("n:1:61", true, 100);
  EXPECT_EQ(after.wait_for(1, 10s), (std::vector<Bytes>{{0x90, 61, 100}}))
      << "only the note sent after the swap";
}

// ---- a start with JACK's metadata database left locked ----

TEST(StaleJackDatabase, StartReachesReadyInTimeWithTheStatusSayingWhy) {
  test_support::TempDir tmp;
  const auto data = tmp.path() / "data";
  std::filesystem::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"midiOut": true})";

  // A mount namespace of the driver's own with a private /dev/shm, where a process dies
  // holding the database's lock; then the driver starts there.
  const std::string script =
      "mount -t tmpfs tmpfs /dev/shm || exit 97; "
      "LD_PRELOAD=\"$1\" /bin/true; [ \"$?\" = 137 ] || exit 98; exec \"$2\"";
  const auto start = Clock::now();
  Child driver({"unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c", script, "sh",
                TAMRIX_DIE_IN_LOCK_PATH, TAMRIX_DRIVER_PATH},
               {"TAMRIX_DATA_DIR=" + data.string(),
                "JACK_DEFAULT_SERVER=tmx-nobody-" + std::to_string(::getpid()), "JACK_NO_START_SERVER=1"});
  ASSERT_TRUE(driver.started());
  std::optional<std::string> line = driver.line(Clock::now() + 60s);
  if (!line) {
    const int status = driver.wait_exit(Clock::now() + 5s);
    if (status == 97 || status == 1)
      GTEST_SKIP() << "no private mount namespace here (status " << status << ")";
    FAIL() << "the driver said nothing (status " << status << ")";
  }
  std::optional<Clock::duration> ready_after;
  std::optional<WedgeJson> midi;
  bool replied = false;
  const auto deadline = Clock::now() + 60s;
  for (; line; line = midi && replied ? std::nullopt : driver.line(deadline)) {
    const WedgeJson j = WedgeJson::parse(*line);
    if (j.value("event", "") == "ready") {
      ready_after = Clock::now() - start;
      driver.send(R"({"id":1,"cmd":"midi_ports","args":{}})"
                  "\n");
    }
    if (j.value("event", "") == "tmx-state" && j["payload"].contains("midi")) midi = j["payload"]["midi"];
    if (j.contains("id")) {
      replied = true;
      EXPECT_EQ(j["reply"], WedgeJson::array()) << *line;
    }
  }
  EXPECT_TRUE(replied) << "midi_ports replies";
  ASSERT_TRUE(ready_after);
  // A stuck open would never reach "ready"; the margin is for a loaded machine's slow start.
  EXPECT_LT(*ready_after, 10s);
  ASSERT_TRUE(midi);
  EXPECT_EQ((*midi)["error"], no_answer_text);
  EXPECT_EQ((*midi)["on"], true);

  // The program still ends, with the abandoned call never returning.
  driver.close_input();
  EXPECT_EQ(driver.wait_exit(Clock::now() + 30s), 0);
}

}  // namespace
}  // namespace tamrix::midi::test
