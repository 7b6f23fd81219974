// The atomic write: whole-or-nothing replacement, its failure paths, and a write
// killed at random moments that never leaves a broken target.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/atomic_write.hpp"
#include "storage/files.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using namespace tamrix::storage;

namespace {

// A failed read is recorded as a test failure and gives an empty text, so a comparison with ""
// cannot hide it.
std::string slurp(const fs::path& p) {
  auto bytes = read_file(p);
  EXPECT_TRUE(bytes.has_value()) << p;
  return bytes.value_or("");
}

// Directory order is unspecified, so the names are sorted; a temporary file left behind would show
// up in the list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(AtomicWrite, CreatesFoldersAndLeavesOnlyTheTarget) {
  TestDir dir;
  const fs::path target = dir.path() / "songs" / "0123456789abcdef.json";
  ASSERT_TRUE(write_atomic(target, std::string_view("{\"a\":1}")));
  EXPECT_EQ(slurp(target), "{\"a\":1}");
  EXPECT_EQ(names_in(dir.path() / "songs"), std::vector<std::string>{"0123456789abcdef.json"});

  ASSERT_TRUE(write_atomic(target, std::string_view("")));  // zero bytes empties the target
  EXPECT_EQ(slurp(target), "");
  EXPECT_EQ(names_in(dir.path() / "songs"), std::vector<std::string>{"0123456789abcdef.json"});
}

TEST(AtomicWrite, TemporaryNameReplacesTheExtension) {
  // The suffix is the process id and a number, 812 and 12 here. It takes the place of ".json", or
  // is appended when the name has no extension.
  EXPECT_EQ(temp_path_for("songs/0123456789abcdef.json", 812, 12),
            fs::path("songs/0123456789abcdef.tmp812-12"));
  EXPECT_EQ(temp_path_for("dir/settings", 5, 0), fs::path("dir/settings.tmp5-0"));
}

TEST(AtomicWrite, FolderThatCannotBeMadeFailsBeforeAnyFile) {
  TestDir dir;
  // A regular file stands where a folder is needed, so "sub" cannot be made below it.
  const fs::path plain = dir.path() / "plain";
  ASSERT_TRUE(write_atomic(plain, std::string_view("x")));
  auto result = write_atomic(plain / "sub" / "file.json", std::string_view("y"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, IoError::Kind::os);
  EXPECT_FALSE(result.error().text.empty());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain"});
}

TEST(AtomicWrite, RenameThatKeepsFailingRemovesTheTemporaryFile) {
  TestDir dir;
  // A non-empty folder as the target: every rename onto it fails.
  const fs::path target = dir.path() / "target.json";
  fs::create_directories(target / "inside");
  auto result = write_atomic(target, std::string_view("new"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  // The temporary file is made beside the target, so one that outlived the failed rename would be
  // listed here.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target.json"});
}

TEST(AtomicWrite, PlantedLinkUnderTheTemporaryNameIsNotFollowed) {
  TestDir dir;
  const fs::path victim = dir.path() / "victim";
  ASSERT_TRUE(write_atomic(victim, std::string_view("keep me")));
  // Plant links under the next few temporary names this process could use.
  const fs::path target = dir.path() / "target.json";
  // The test does not know how many numbers this process has already used, so it plants links from
  // 0 to 199. A write that opened one of them through the link would change the victim.
  for (std::uint64_t n = 0; n < 200; ++n) {
    std::error_code ec;
    fs::create_symlink(victim, temp_path_for(target, ::getpid(), n), ec);
  }
  ASSERT_TRUE(write_atomic(target, std::string_view("fresh")));
  EXPECT_EQ(slurp(target), "fresh");
  EXPECT_EQ(slurp(victim), "keep me");
}

// Both threads share one process id, so only the number keeps their temporary names apart.
TEST(AtomicWrite, ConcurrentWritersNeverMix) {
  TestDir dir;
  const fs::path target = dir.path() / "shared.json";
  const std::string a(100000, 'a');
  const std::string b(100000, 'b');
  std::thread one([&] {
    // An ASSERT inside the lambda leaves only the lambda, so both threads are still joined after a
    // failure.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(write_atomic(target, a));
  });
  std::thread two([&] {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(write_atomic(target, b));
  });
  one.join();
  two.join();
  const std::string now = slurp(target);
  EXPECT_TRUE(now == a || now == b);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shared.json"});
}

// A child process saves in a loop and is killed at a random moment; whatever the
// moment, the target holds one of the two contents whole.
TEST(AtomicWrite, KilledWriterLeavesOldOrNewContentWhole) {
  TestDir dir;
  const fs::path target = dir.path() / "settings.json";
  // The contents differ in length, 200000 against 150003 bytes, and in their letters, so a cut or
  // mixed file equals neither.
  const std::string old_content(200000, 'o');
  const std::string new_content = std::string(150000, 'n') + "end";
  ASSERT_TRUE(write_atomic(target, old_content));

  // The fixed seed repeats the same delays in each run; where in a write the kill lands still
  // depends on scheduling.
  std::mt19937 rng(20261215);
  std::uniform_int_distribution<int> delay_us(0, 8000);
  int saw_new = 0;
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The loop has no end, so the child never returns into the test runner and stops only when
      // it is killed.
      for (int i = 0;; ++i) (void)write_atomic(target, (i % 2 == 0) ? new_content : old_content);
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(rng)));
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting until the child is gone keeps a late rename from changing the target during the read
    // below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = slurp(target);
    // Only the target is checked, not the folder, since a killed child has no chance to remove its
    // temporary file.
    ASSERT_TRUE(now == old_content || now == new_content)
        << "round " << round << ": " << now.size() << " bytes";
    if (now == new_content) ++saw_new;
  }
  // Which content survives depends on the timing; both must be whole.
  std::printf("new content survived %d of 40 kills\n", saw_new);
}

TEST(WriteFile, FixedTemporaryNameIsTruncatedAndRenamedAway) {
  TestDir dir;
  const fs::path target = dir.path() / "stems" / "0123456789abcdef.stm";
  fs::create_directories(target.parent_path());
  fs::path stale = target;
  // The fixed name adds ".tmp" after the whole file name, unlike the unique one, which replaces
  // the extension.
  stale += ".tmp";
  {
    std::FILE* f = std::fopen(stale.c_str(), "wb");
    // The leftover is longer than "new", so without truncation its tail would remain in the
    // result.
    std::fputs("a longer leftover of a failed run", f);
    std::fclose(f);
  }
  const WriteOptions fixed{.temp = TempName::fixed};
  ASSERT_TRUE(write_file(target, std::string_view("new"), fixed));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"0123456789abcdef.stm"});
}

TEST(WriteFile, MissingFolderIsMadeOnlyWhenAsked) {
  for (const TempName temp : {TempName::unique, TempName::fixed}) {
    TestDir dir;
    const fs::path target = dir.path() / "missing" / "report.txt";
    // With MissingFolder::fail the system's own ENOENT comes back, and the folder must still be
    // absent afterwards.
    auto refused =
        write_file(target, std::string_view("x"), WriteOptions{.temp = temp, .folder = MissingFolder::fail});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, ENOENT);
    EXPECT_FALSE(fs::exists(target.parent_path()));
    // The same write without the folder option succeeds, so making the folder is the default.
    ASSERT_TRUE(write_file(target, std::string_view("x"), WriteOptions{.temp = temp}));
    EXPECT_EQ(slurp(target), "x");
  }
}

TEST(WriteFile, AccessSetsTheCreationMode) {
  struct Case {
    FileAccess access;
    ::mode_t before_umask;
  };
  // The umask belongs to the whole process. Fixing it makes the expected modes independent of the
  // caller's setting, and the old value is put back at the end.
  const ::mode_t mask = ::umask(022);
  for (const Case c : {Case{FileAccess::usual, 0666}, Case{FileAccess::owner_writes, 0644},
                       Case{FileAccess::owner_only, 0600}}) {
    for (const TempName temp : {TempName::unique, TempName::fixed}) {
      TestDir dir;
      const fs::path target = dir.path() / "f.txt";
      ASSERT_TRUE(write_file(target, std::string_view("x"), WriteOptions{.access = c.access, .temp = temp}));
      // Under 022 the three modes come out as 0644, 0644 and 0600, for either kind of temporary
      // name, since the rename carries the temporary file's mode to the target.
      EXPECT_EQ(static_cast<::mode_t>(fs::status(target).permissions()), c.before_umask & ~::mode_t{022})
          << static_cast<int>(c.access);
    }
  }
  ::umask(mask);
}
