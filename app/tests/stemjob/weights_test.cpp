// The reader of a model's weights files: the asked range of the file beside the model, and the
// refusals that name the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "stemjob/model.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::test {
namespace {

namespace fs = std::filesystem;

TEST(WeightsBeside, ReadsTheAskedRangeAndRefusesWhatIsNotThere) {
  const test_support::TempDir dir("weights_beside");
  std::ofstream(dir.path() / "w.bin", std::ios::binary) << "0123456789";
  const graph::WeightsReader read = stemjob::weights_beside(dir.path());
  const std::string shown = (dir.path() / "w.bin").string();
  struct Case {
    std::int64_t offset, length;
    std::string want;  // the bytes, or the error after "!"
  };
  const Case cases[] = {
      {0, -1, "0123456789"},
      {3, 4, "3456"},
      {10, -1, ""},
      {10, 0, ""},
      {7, 4, "!weights file " + shown + " is too short"},
      {11, -1, "!weights file " + shown + " is too short"},
      {-1, 2, "!weights file " + shown + " is too short"},
  };
  for (const Case& c : cases) {
    const auto got = read("w.bin", c.offset, c.length);
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(got) << c.offset << "+" << c.length;
      EXPECT_EQ(got.error(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
  const auto missing = read("none.bin", 0, -1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "cannot open weights file " + (dir.path() / "none.bin").string());
}

}  // namespace
}  // namespace tamrix::test
