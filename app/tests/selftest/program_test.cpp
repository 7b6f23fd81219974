// The program itself in its "--selftest" mode: the printed report, the report file and the exit
// status, once on a working temporary folder and once on one where nothing can be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "selftest/selftest.hpp"
#include "test_support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Run {
  pid_t pid = -1;
  std::optional<int> status;  // none: it did not end in time and was killed
  std::string out;
  std::string err;
};

// Runs the program with "--selftest", the given temporary folder and no model file, its standard
// output going to `out_file` and its standard error beside it.
Run run_program(const std::filesystem::path& out_file, const std::string& tmpdir) {
  Run run;
  std::vector<std::string> env = {"TMPDIR=" + tmpdir, "HOME=" + out_file.parent_path().string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = TAMRIX_PROGRAM_PATH;
  std::string flag = "--selftest";
  char* argv[] = {prog.data(), flag.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const std::filesystem::path err_file = out_file.string() + ".err";
  posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int spawned = ::posix_spawn(&run.pid, prog.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  // The run's own waits are bounded (two 2 s socket time-outs); this limit only guards the test.
  const auto until = std::chrono::steady_clock::now() + 180s;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(run.pid, &status, WNOHANG) == run.pid) {
      run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (!run.status) {
    ::kill(run.pid, SIGKILL);
    ::waitpid(run.pid, nullptr, 0);
  }
  run.out = read_all(out_file);
  run.err = read_all(err_file);
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The item names in report order, with the tag each must carry on this computer without a model.
struct Expected {
  const char* tag;
  const char* item;
};
constexpr Expected items[] = {
    {"OK", "decode"},     {"OK", "analysis"},      {"OK", "pad rules"},    {"OK", "show clock"},
    {"OK", "file write"}, {"OK", "osc out"},       {"OK", "link socket"},  {"OK", "timer"},
    {"INFO", "midi"},     {"OK", "resolume json"}, {"FAIL", "stems (AI)"},
};

std::string prefix_of(const Expected& e) {
  std::string p = e.tag;
  p.resize(6, ' ');
  std::string name = e.item;
  name.resize(16, ' ');
  return p + name + " ";
}

TEST(SelftestProgram, WorkingComputerPassesEveryItemButTheModel) {
  tamrix::test_support::TempDir tmp;
  const auto run = run_program(tmp / "out.txt", tmp.path().string());
  ASSERT_TRUE(run.status) << "the self-test did not end";
  EXPECT_EQ(*run.status, 1) << run.out;  // the stems item fails without the model file

  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 14u) << run.out;
  EXPECT_EQ(lines[0] + "\n", tamrix::selftest::report_header());
  for (std::size_t i = 0; i < std::size(items); ++i) {
    EXPECT_TRUE(lines[1 + i].starts_with(prefix_of(items[i]))) << lines[1 + i];
  }
  EXPECT_EQ(lines[1], prefix_of(items[0]) + lines[1].substr(23));
  EXPECT_TRUE(lines[1].substr(23).starts_with("30.0 s of audio in ")) << lines[1];

  // The analysis of the made track: 128 BPM within 0.05, every beat within 4 ms, the kicks found.
  std::smatch m;
  const std::regex analysis(
      R"(^OK    analysis         (\d+\.\d{3}) BPM \(128\), worst beat (\d+\.\d) ms, (\d+) kicks / 61 beats, \d+ ms$)");
  ASSERT_TRUE(std::regex_match(lines[2], m, analysis)) << lines[2];
  EXPECT_NEAR(std::stod(m[1]), 128.0, 0.05);
  EXPECT_LT(std::stod(m[2]), 4.0);
  EXPECT_GE(std::stoi(m[3]), 59);

  const std::string folder_prefix = (tmp / ("tamrix-selftest-" + std::to_string(run.pid) + "-")).string();
  EXPECT_TRUE(lines[5].substr(23).starts_with(folder_prefix)) << lines[5];
  EXPECT_EQ(lines[11], prefix_of(items[10]) + "models/htdemucs.onnx not found next to the program");
  EXPECT_EQ(lines[12], "1 FAILED");
  const auto report = tmp / "Tamrix-selftest.txt";
  EXPECT_EQ(lines[13], "(report: " + report.string() + ")");
  // The file holds the printed report, without the line that names it.
  EXPECT_EQ(read_all(report), run.out.substr(0, run.out.size() - lines[13].size() - 1));
  // The file-write folder is gone. (Other entries may appear: where PulseAudio is installed, ALSA's
  // configuration has its client library leave a folder of its own in HOME and TMPDIR.)
  for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("tamrix-selftest-")) << entry.path();
  }
  EXPECT_TRUE(std::filesystem::exists(report));
}

TEST(SelftestProgram, AnUnwritableTemporaryFolderFailsTheFileWrite) {
  tamrix::test_support::TempDir tmp;
  // /proc is a folder in which no one can make anything.
  const auto run = run_program(tmp / "out.txt", "/proc");
  ASSERT_TRUE(run.status) << "the self-test did not end";
  EXPECT_EQ(*run.status, 1);
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 13u) << run.out;
  EXPECT_TRUE(lines[5].starts_with("FAIL  file write       ")) << lines[5];
  EXPECT_NE(lines[5].find("os error"), std::string::npos) << lines[5];
  EXPECT_TRUE(lines[3].starts_with("OK    pad rules")) << lines[3];
  EXPECT_EQ(lines[12], "2 FAILED");
  // The report could not be written: no file is named, and standard error says why.
  EXPECT_EQ(run.out.find("(report:"), std::string::npos) << run.out;
  EXPECT_FALSE(std::filesystem::exists("/proc/Tamrix-selftest.txt"));
  const std::string said = "cannot write /proc/Tamrix-selftest.txt: ";
  const auto at = run.err.find(said);
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::string reason = run.err.substr(at + said.size(), run.err.find('\n', at) - at - said.size());
  EXPECT_FALSE(reason.empty()) << run.err;
  EXPECT_EQ(reason.find("os error"), std::string::npos) << reason;  // the system's text alone
}

}  // namespace
