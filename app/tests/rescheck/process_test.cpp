// The check as a child process: the program's own check mode, and the interface's commands
// that start it, follow its log and end it, through the command driver.
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "commands/driver_process.hpp"
#include "fixture.hpp"
#include "rescheck/process.hpp"

#ifndef TAMRIX_PROGRAM_PATH
#error "the build passes the program's path"
#endif

namespace tamrix::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs a program to its end (killed after a minute), its output into `out`; its exit status.
int run_to_end(const std::vector<std::string>& args, const fs::path& out) {
  // These actions are carried out in the child, so the test's own descriptors stay as they are.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Truncating matters because a test runs the program twice with the same output file; the second
  // reading must not find text of the first run.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Actions run in the order they were added. Descriptor 1 must already be the file when it is
  // copied to 2, or error output would go to the test's own terminal.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // argv needs writable char pointers and args is const, hence the copy. The pointers lead into
  // these strings, so the vector must not change until the spawn is done.
  std::vector<std::string> text = args;
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The path is used as given, without a search through PATH. Passing environ hands on the
  // variables the fixture has set, which is how the program learns to leave the machine's
  // preferences alone.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // An exit status lies between 0 and 255, so the negative results cannot be mistaken for one:
  // -100 for a failed start, -101 for a timeout, -102 for an end by signal.
  if (rc != 0) return -100;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  // With WNOHANG the call returns 0 while the child still runs, which leaves room to look at the
  // deadline between polls.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -101;
    }
    std::this_thread::sleep_for(20ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -102;
}

// Starts the built program itself instead of calling the check function, so its argument handling,
// standard output and exit status are covered too.
class ProgramCheck : public FakeResolumeTest {};

TEST_F(ProgramCheck, TheProgramRunsTheCheckWithoutAWindow) {
  // Two values and no clips: the run is short, and exactly two passes are expected below.
  fake.set_composition(value_only_composition());
  std::vector<std::string> args = {TAMRIX_PROGRAM_PATH, "--resolume-check"};
  for (const std::string& a : check_args()) args.push_back(a);
  const fs::path out = tmp / "out.txt";
  EXPECT_EQ(run_to_end(args, out), 0) << read_file(out);
  const std::string report = read_file(this->report());
  EXPECT_THAT(report, HasSubstr("KẾT QUẢ ("));
  EXPECT_THAT(report, HasSubstr("✔ 2 đạt · ✘ 0 LỖI"));
  // Standard output has every report line and then where the report is.
  EXPECT_THAT(read_file(out), HasSubstr(report.substr(0, 40)));
  EXPECT_THAT(read_file(out), HasSubstr("\nBáo cáo: " + this->report().string() + "\n"));

  // The second run uses the same report path, so finding the failure text there also shows that
  // the earlier report was replaced.
  fake.set_fault(fake::Fault::refused);
  EXPECT_EQ(run_to_end(args, out), 2);
  EXPECT_THAT(read_file(this->report()), HasSubstr("✘ Không đọc được composition từ http://127.0.0.1:"));
}

// Drives the check through the interface's commands. Everything written stays below tmp: logs and
// reports in "t", the home folder in "home", the driver's data in "data". The settings name the
// fake's ports, so a check started by command finds the fake without arguments.
class ChildCheck : public FakeResolumeTest {
 protected:
  // The order matters: the fake must be listening before its ports go into the settings, and
  // TMPDIR and HOME must be set before the driver is made, because a process gets its environment
  // when it starts.
  void SetUp() override {
    FakeResolumeTest::SetUp();
    fake.set_composition(value_only_composition());
    fs::create_directories(tmp / "t");
    fs::create_directories(tmp / "home");
    for (const char* var : {"TMPDIR", "HOME", "USERPROFILE"}) {
      const char* v = std::getenv(var);
      // The text is copied at once, since a later setenv may invalidate the pointer from getenv.
      // An unset variable is kept as nullopt, so that it is unset again afterwards and not set to
      // an empty string.
      saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
    }
    ::setenv("TMPDIR", (tmp / "t").c_str(), 1);
    ::setenv("HOME", (tmp / "home").c_str(), 1);
    ::unsetenv("USERPROFILE");
    fs::create_directories(tmp / "data");
    driver = std::make_unique<Driver>(
        tmp / "data", std::vector<std::string>{"TAMRIX_NO_RES_PREFS=1",
                                               "TAMRIX_RESOLUME_DIR=" + (tmp / "no-resolume").string()});
    const Json patch = {{"resolume",
                         {{"host", "127.0.0.1"},
                          {"restPort", fake.port()},
                          {"oscPort", fake.osc_port()},
                          {"oscFromTc", false}}}};
    ASSERT_TRUE(ask("set_settings", {{"patch", patch}}).contains("reply"));
  }
  void TearDown() override {
    // The driver has to end first, while the fake and the folders it uses still exist and before
    // the variables change back.
    driver.reset();
    for (const auto& [var, value] : saved_) {
      if (value)
        ::setenv(var.c_str(), value->c_str(), 1);
      else
        ::unsetenv(var.c_str());
    }
    FakeResolumeTest::TearDown();
  }

  Json ask(const std::string& cmd, const Json& args = Json::object()) {
    return driver->ask(++id_, cmd, args);
  }
  Json reply(const std::string& cmd, const Json& args = Json::object()) {
    // An answer without a reply becomes null, which equals none of the objects the tests expect.
    return ask(cmd, args).value("reply", Json());
  }

  // Polls the status until the child has ended (at most a minute).
  Json wait_finished() {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      Json status = reply("res_check_status");
      // A status without "running" counts as still running. At the deadline the last status is
      // returned without a failure of its own; the caller's expectation on it has to notice.
      if (status.value("running", true) == false || std::chrono::steady_clock::now() > deadline)
        return status;
      std::this_thread::sleep_for(50ms);
    }
  }

  std::unique_ptr<Driver> driver;
  int id_ = 0;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ChildCheck, StartFollowAndFinish) {
  EXPECT_EQ(reply("res_check_status"), (Json{{"running", false}}));
  // Links planted at the log names of the coming seconds are never followed.
  const fs::path victim = tmp / "victim.txt";
  { std::ofstream(victim) << "keep"; }
  // Log names carry a stamp in whole seconds. Links for this second and the next three cover a
  // start that comes slightly later.
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  for (long long s = now; s < now + 4; ++s)
    fs::create_symlink(victim, tmp / "t" / ("tamrix-check-" + rescheck::utc_stamp(s) + ".log"));

  // A null "all" counts as not given: the head line checked below says one of each kind.
  const Json started = reply("res_check_start", {{"all", nullptr}});
  ASSERT_EQ(started.value("ok", false), true) << started;
  EXPECT_EQ(started["host"], "127.0.0.1");
  EXPECT_EQ(started["osc"], fake.osc_port());
  EXPECT_EQ(started["rest"], fake.port());
  const std::string report = started["report"];
  EXPECT_THAT(report, StartsWith((tmp / "t" / "Tamrix-KIEM-TRA-RESOLUME-").string()));
  // While a run is going, a second start is refused and does not replace it.
  EXPECT_EQ(reply("res_check_start"), (Json{{"error", "running"}, {"ok", false}}));

  const Json done = wait_finished();
  EXPECT_EQ(done["running"], false) << done;
  EXPECT_EQ(done["rc"], 0) << done;
  EXPECT_THAT(done.value("summary", ""), StartsWith("KẾT QUẢ ("));
  EXPECT_THAT(done.value("summary", ""), HasSubstr("✔ 2 đạt · ✘ 0 LỖI"));
  EXPECT_THAT(done.value("head", ""), StartsWith("Composition \"Values\": 0 lớp"));
  EXPECT_THAT(done.value("head", ""), HasSubstr("(mỗi LOẠI 1 cái; --all = tất cả)"));
  EXPECT_EQ(done["errors"], Json::array());
  EXPECT_EQ(done["problem"], "");
  EXPECT_EQ(done["report"], report);
  EXPECT_TRUE(fs::exists(report));
  EXPECT_EQ(read_file(victim), "keep");
  // Counts real files only. symlink_status looks at the link itself and not its target, so the
  // planted names drop out and the child's own log must be the one left.
  std::size_t logs = 0;
  for (const auto& e : fs::directory_iterator(tmp / "t"))
    if (!fs::is_symlink(e.symlink_status()) && e.path().filename().string().starts_with("tamrix-check-"))
      ++logs;
  EXPECT_EQ(logs, 1u);

  // A finished run is replaced by the next start; "all" reaches the child.
  const Json again = reply("res_check_start", {{"all", true}});
  ASSERT_EQ(again.value("ok", false), true) << again;
  const Json all = wait_finished();
  EXPECT_EQ(all["rc"], 0) << all;
  EXPECT_THAT(all.value("head", ""), HasSubstr("(tất cả)"));
}

TEST_F(ChildCheck, StopKillsTheChild) {
  fake.set_fault(fake::Fault::stalled);  // the child waits for its first answer
  const Json started = reply("res_check_start");
  ASSERT_EQ(started.value("ok", false), true) << started;
  // The stalled fake keeps the child alive, so the stop below is sure to meet a running check.
  EXPECT_EQ(reply("res_check_status")["running"], true);
  EXPECT_EQ(reply("res_check_stop"), (Json{{"ok", true}}));
  const Json ended = wait_finished();
  EXPECT_EQ(ended["running"], false);
  // -1 marks a run that was stopped, apart from the check's own codes 0, 1 and 2.
  EXPECT_EQ(ended["rc"], -1);
  EXPECT_EQ(ended["summary"], "");
  // Stopping when nothing runs is also answered with ok.
  EXPECT_EQ(reply("res_check_stop"), (Json{{"ok", true}}));
  fake.set_fault(fake::Fault::none);
}

// Which clip of layer 1 the fake shows connected: "Intro", "Hit", or "" for none.
std::string connected_on_first_layer(const fake::FakeResolume& fake) {
  // The loop refers to elements inside the document, so the copy is held in a local for as long as
  // it runs.
  const Json doc = fake.composition();
  for (const Json& clip : doc["layers"][0]["clips"])
    if (clip["connected"]["value"] == "Connected") return clip["name"]["value"];
  return "";
}

TEST_F(ChildCheck, AStoppedCheckPutsResolumeBackBeforeItEnds) {
  // Replaces the value-only composition from SetUp, which has no layer to clear and no clip to
  // restore.
  fake.set_composition(check_composition());
  ASSERT_EQ(connected_on_first_layer(fake), "Intro");
  const Json started = reply("res_check_start");
  ASSERT_EQ(started.value("ok", false), true) << started;

  // Stopped while a one-at-a-time clip item has the layer cleared.
  const std::string clear = "/composition/layers/1/clear";
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  std::size_t cleared_at = 0;
  // Polls every 5 ms to catch the clear while the check is still busy with that item; a slower
  // poll could let the item finish and restore by itself.
  for (bool seen = false; !seen; std::this_thread::sleep_for(5ms)) {
    const auto log = fake.osc_log();
    const auto it = std::find(log.begin(), log.end(), clear);
    seen = it != log.end();
    // The index is kept and not the iterator, because this copy of the log is gone after each
    // round.
    if (seen) cleared_at = static_cast<std::size_t>(it - log.begin());
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the check never cleared the layer";
  }
  EXPECT_EQ(reply("res_check_stop"), (Json{{"ok", true}}));

  const Json ended = wait_finished();
  EXPECT_EQ(ended["running"], false) << ended;
  EXPECT_EQ(ended["rc"], -1) << ended;
  // A run cut short reports no results.
  EXPECT_EQ(ended["summary"], "") << ended;
  EXPECT_EQ(ended["errors"], Json::array()) << ended;
  // The start reply already names the report, but a stopped run never writes it.
  EXPECT_FALSE(fs::exists(started["report"].get<std::string>()));
  EXPECT_EQ(reply("res_check_stop"), (Json{{"ok", true}}));

  // The child connected the layer's clip again before it ended: what a dead process cannot
  // have sent, the fake has received (it applies each message as it arrives).
  const auto log = fake.osc_log();
  // The search begins at the clear. Clip 1 may have been pressed earlier too, and such a connect
  // would prove nothing about the restore.
  const auto reconnect = std::find(log.begin() + static_cast<std::ptrdiff_t>(cleared_at), log.end(),
                                   std::string("/composition/layers/1/clips/1/connect"));
  EXPECT_NE(reconnect, log.end()) << "no restore after the clear";
  const auto settle = std::chrono::steady_clock::now() + 2s;
  while (connected_on_first_layer(fake) != "Intro" && std::chrono::steady_clock::now() < settle)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(connected_on_first_layer(fake), "Intro");
}

TEST_F(ChildCheck, AnUnreachableResolumeEndsWithTwo) {
  fake.set_fault(fake::Fault::refused);
  // Starting succeeds even so: only the child finds out that nothing answers, and it tells so
  // through its exit code and log.
  ASSERT_EQ(reply("res_check_start").value("ok", false), true);
  const Json ended = wait_finished();
  EXPECT_EQ(ended["rc"], 2) << ended;
  EXPECT_THAT(ended.value("problem", ""), StartsWith("✘ Không đọc được composition từ http://127.0.0.1:"));
}

}  // namespace
}  // namespace tamrix::test
