// Whole-file reads: what is read, what is refused and with which error, and the descriptor
// owner that closes what they open.
#include "platform/file_read.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace tamrix::platform;

namespace {

class FileRead : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two test programs running side by side out of each other's folder. Ids
    // are reused, so leftovers from an earlier process with the same one are cleared before the
    // folder is made.
    dir_ = fs::temp_directory_path() / ("tamrix-file-read-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_ / name;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  }

  fs::path dir_;
};

// Asks for the descriptor's flags, which fails when the number is not open. The kernel hands out
// the lowest free number, so an open between a close and this check could make a closed descriptor
// look alive.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

}  // namespace

TEST_F(FileRead, ReadsOrRefusesEachKindOfEntry) {
  // The explicit length keeps the NUL: built from the literal alone, the string would stop after
  // "a".
  const std::string bytes("a\0b\n", 4);
  write("file", bytes);
  write("empty", "");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);  // nobody writes: a blocking open would hang
  struct Case {
    const char* name;
    std::uint64_t limit;
    std::expected<std::string, int> want;
  };
  // The limit is inclusive: four bytes pass under a limit of 4 and give EFBIG under 3, and an
  // empty file passes under 0.
  for (const Case& c :
       {Case{"file", no_size_limit, bytes}, Case{"file", 4, bytes}, Case{"file", 3, std::unexpected(EFBIG)},
        Case{"empty", 0, std::string()}, Case{"missing", no_size_limit, std::unexpected(ENOENT)},
        Case{"folder", no_size_limit, std::unexpected(EISDIR)},
        Case{"fifo", no_size_limit, std::unexpected(EINVAL)}}) {
    EXPECT_EQ(read_whole_file(dir_ / c.name, c.limit), c.want) << c.name << " limit " << c.limit;
  }
}

TEST_F(FileRead, RefusedLinkIsNotFollowed) {
  write("target", "private");
  fs::create_symlink(dir_ / "target", dir_ / "link");
  EXPECT_TRUE(open_for_reading(dir_ / "link", Links::follow));
  const UniqueFd refused = open_for_reading(dir_ / "link", Links::refuse);
  EXPECT_FALSE(refused);
  // Reads the errno left by the refused open, so nothing that may change errno belongs between the
  // two.
  EXPECT_EQ(errno, ELOOP);
}

TEST_F(FileRead, OwnerClosesOnResetMoveAndEnd) {
  const fs::path p = write("file", "x");
  int first = -1;
  int second = -1;
  {
    UniqueFd a = open_for_reading(p);
    first = a.get();
    ASSERT_TRUE(is_open(first));
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), first);
    UniqueFd c = open_for_reading(p);
    second = c.get();
    c = std::move(b);  // the descriptor c held is closed, b's moves over
    EXPECT_FALSE(is_open(second));
    EXPECT_TRUE(is_open(first));
    EXPECT_EQ(c.close(), 0);
    EXPECT_FALSE(is_open(first));
    EXPECT_EQ(c.close(), 0);  // nothing held: nothing to close
  }
  UniqueFd d = open_for_reading(p);
  // The number is copied out first, since d no longer holds it after the reset.
  const int third = d.get();
  d.reset();
  EXPECT_FALSE(is_open(third));
}
