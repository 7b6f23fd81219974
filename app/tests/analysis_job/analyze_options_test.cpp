// The process parts of the analysis options: the debug switch read from the environment, the
// lines it turns on written to standard error, and the clock that times the analysis.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "analysis_job/analyze_options.hpp"
#include "platform/threads.hpp"

namespace tamrix::analysis_job {
namespace {

// Sets TAMRIX_DEBUG (or removes it) for one test and removes it afterwards.
struct DebugVariable {
  explicit DebugVariable(const std::optional<std::string>& value) {
    // An absent value and an empty one are different cases: the first removes the variable, the
    // second sets it to an empty string.
    if (value)
      ::setenv("TAMRIX_DEBUG", value->c_str(), 1);
    else
      ::unsetenv("TAMRIX_DEBUG");
  }
  ~DebugVariable() { ::unsetenv("TAMRIX_DEBUG"); }
};

TEST(AnalyzeOptions, DebugSwitchFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  // Presence decides, not content: an empty value switches debugging on just as "1" does.
  const Case cases[] = {
      {std::nullopt, false},
      {"", true},
      {"1", true},
      {"\xff\xfe", false},  // not valid text: counts as absent
  };
  for (const Case& c : cases) {
    // Lives for one pass of the loop, so each case sees its own environment and leaves none behind
    // for the next.
    const DebugVariable set(c.value);
    EXPECT_EQ(analysis_debug_enabled(), c.on) << (c.value ? *c.value : "(unset)");
    analysis::AnalyzeOptions options;
    add_process_options(options);
    EXPECT_EQ(static_cast<bool>(options.debug_line), c.on);
    EXPECT_TRUE(options.clock);
  }
}

TEST(AnalyzeOptions, DebugLinesGoToStandardErrorAsTheyAre) {
  const DebugVariable set(std::string(""));
  analysis::AnalyzeOptions options;
  add_process_options(options);
  ASSERT_TRUE(options.debug_line);
  ::testing::internal::CaptureStderr();
  options.debug_line("snare-band 0.500  s 0.50  kick false  score   -3.0  bursts true\n");
  // The length is given because the text holds a zero byte; without it the view would end after
  // "a". The two writes are 64 and 4 bytes, hence the 68 expected below.
  options.debug_line(std::string_view("a\0b\n", 4));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            std::string("snare-band 0.500  s 0.50  kick false  score   -3.0  bursts true\na\0b\n", 68));
}

TEST(AnalyzeOptions, OneProcessorIsLeftToTheRestOfTheProgram) {
  struct Case {
    unsigned cores;
    std::size_t width;
  };
  // The width is one less than the processors but never below 1: 8 gives 7, while 0, 1 and 2 all
  // give 1.
  for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{8, 7}, Case{64, 63}}) {
    EXPECT_EQ(analysis_width(c.cores), c.width) << c.cores;
  }
  analysis::AnalyzeOptions options;
  add_process_options(options);
  EXPECT_EQ(options.tasks.width, analysis_width(platform::available_cores()));
}

TEST(AnalyzeOptions, TasksRunOnNamedWorkerThreads) {
  analysis::AnalyzeOptions options;
  add_process_options(options);
  ASSERT_TRUE(options.tasks.runner);
  std::mutex lock;
  std::vector<std::string> names(5);
  std::set<std::thread::id> threads;
  // The runner has to return only after all five tasks end: they refer to locals of this test,
  // which are then read without the lock.
  options.tasks.runner(names.size(), [&](std::size_t i) {
    const std::lock_guard hold(lock);
    names[i] = platform::this_thread_name();
    threads.insert(std::this_thread::get_id());
  });
  for (const std::string& name : names) EXPECT_EQ(name, kWorkerThreadName);
  // Five ids for five tasks show that no thread took two of them, and the next check that the
  // calling thread took none.
  EXPECT_EQ(threads.size(), names.size());
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(AnalyzeOptions, TheClockMovesForward) {
  analysis::AnalyzeOptions options;
  add_process_options(options);
  const auto a = options.clock();
  const auto b = options.clock();
  // Equal values are accepted, as two readings may fall on the same clock tick.
  EXPECT_LE(a, b);
}

}  // namespace
}  // namespace tamrix::analysis_job
