// What the system says about the running process: its program file and its memory figures.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/process.hpp"
#include "platform/process_stats.hpp"

namespace tamrix::platform {
namespace {

TEST(OwnExecutable, IsThisTestProgram) {
  const auto path = own_executable_path();
  ASSERT_TRUE(path);
  EXPECT_TRUE(std::filesystem::path(*path).is_absolute());
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
  EXPECT_NE(path->find("tamrix-app-platform-tests"), std::string::npos) << *path;
}

TEST(ProcessStats, ResidentMemoryFollowsWhatTheProcessTouches) {
  const auto before = resident_bytes();
  ASSERT_TRUE(before);
  EXPECT_GT(*before, 0u);
  ASSERT_TRUE(reset_peak_resident());
  std::vector<char> touched(64u * 1024u * 1024u, 1);
  asm volatile("" : : "g"(touched.data()) : "memory");  // the pages stay written
  const auto during = resident_bytes();
  const auto peak = peak_resident_bytes();
  ASSERT_TRUE(during && peak);
  EXPECT_GE(*during, *before + touched.size() / 2);
  EXPECT_GE(*peak, *during - 4096);  // the peak is kept in whole kibibytes
  EXPECT_FALSE(load_average_line().empty());
  EXPECT_FALSE(cpu_model_name().empty());
  EXPECT_FALSE(allowed_cpus_text().empty());
}

}  // namespace
}  // namespace tamrix::platform
