/*
 * Opens four paths in a scratch folder: a four-byte file, an empty file, a name that does not
 * exist and the folder itself. The first two must give a byte view of the right length, the other
 * two an error text that says what was wrong.
 */
#include "platform/mapped_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tamrix::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(MappedFileTest, MapsFilesAndRefusesWhatIsNotOne) {
  fs::path dir = fs::path(::testing::TempDir()) / "platform_mapped";
  // A run that stopped at a failed assertion leaves its folder behind, so it is cleared first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "four.bin", std::ios::binary) << "abcd";
  std::ofstream(dir / "empty.bin", std::ios::binary);
  auto four = MappedFile::open(dir / "four.bin");
  ASSERT_TRUE(four) << four.error();
  ASSERT_EQ(four->bytes().size(), 4u);
  EXPECT_EQ(char(four->bytes()[3]), 'd');
  auto empty = MappedFile::open(dir / "empty.bin");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->bytes().empty());
  auto missing = MappedFile::open(dir / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("cannot open"));
  auto folder = MappedFile::open(dir);
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error(), HasSubstr("not a regular file"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tamrix::platform
