// The ".bad" copy of a rejected file: made only of a regular file reached without a
// link and within the readers' size limit, private to the owner, and written only
// when it is missing or differs. Also the line printed for a write nobody reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "storage/atomic_write.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using namespace tamrix;
using namespace tamrix::storage;

namespace {

// lstat describes the name itself, so a link is not followed to its target. A function that
// returns a value cannot use ASSERT, so a failed call is recorded and the zeroed struct is
// returned.
struct stat stat_of(const fs::path& p) {
  struct stat info {};
  EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
  return info;
}

// The mask drops the file type bits and keeps the permission bits: 0100600 becomes 0600.
unsigned mode_of(const fs::path& p) { return stat_of(p).st_mode & 07777u; }

// Sets the umask for one scope, so a test can show the copy's mode does not depend on it.
class ScopedUmask {
 public:
  // umask can only be read by setting it, so the call that installs the new mask also yields the
  // old one.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  // The mask belongs to the whole process; restoring it here covers early returns too, so later
  // tests do not inherit it.
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// A rejected file is kept as its copy; returns the line printed.
std::string keep(const fs::path& file, std::string_view bytes) {
  ::testing::internal::CaptureStderr();
  // Nothing between the two capture calls may leave early, because gtest allows one stderr capture
  // at a time.
  keep_rejected(file, bytes, "syntax error");
  return ::testing::internal::GetCapturedStderr();
}

// A sparse file one byte above the readers' limit: big on paper, cheap on disk.
void make_oversized(const fs::path& p) {
  ASSERT_TRUE(write_atomic(p, std::string_view("{broken")));
  // Growing the file adds zero bytes after "{broken" without writing them out.
  fs::resize_file(p, max_document_bytes + 1);
}

}  // namespace

TEST(RejectedCopy, IsPrivateToTheOwnerWhateverTheUmask) {
  TestDir dir;
  const fs::path file = dir.path() / "settings.json";
  ASSERT_TRUE(write_atomic(file, std::string_view("{broken")));
  // Mask 0 takes no bits away, so a copy created with wide permissions would show. Mask 0277 takes
  // the owner's write bit: a file merely created with 0600 would end as 0400, so the mode has to
  // be set explicitly to pass.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    // Without this, the second and third pass would find an equal copy in place and would not test
    // the making of a new one.
    fs::remove(bad_copy_path(file));
    const ScopedUmask scoped(mask);
    keep(file, "{broken");
    EXPECT_EQ(read_file(bad_copy_path(file)).value_or(""), "{broken") << mask;
    EXPECT_EQ(mode_of(bad_copy_path(file)), 0600u) << mask;
  }
}

TEST(RejectedCopy, LinkedFileIsNotCopied) {
  TestDir dir;
  const fs::path secret = dir.path() / "elsewhere" / "private.json";
  ASSERT_TRUE(write_atomic(secret, std::string_view("{secret")));
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path file = dir.path() / "settings.json";
  // The rejected name is itself the link, and the bytes passed below are those of its target.
  fs::create_symlink(secret, file);

  const std::string line = keep(file, "{secret");
  // symlink_status looks at the name without following it, so even a dangling link left there
  // would fail the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(bad_copy_path(file))));
  EXPECT_NE(line.find("[Tamrix] " + file.string() + " was rejected (syntax error)"), std::string::npos)
      << line;
  EXPECT_NE(line.find("no copy is kept: it is a link"), std::string::npos) << line;
}

TEST(RejectedCopy, LinkedSettingsFileGivesTheDefaultsAndNoCopy) {
  TestDir dir;
  const fs::path secret = dir.path() / "elsewhere" / "private.json";
  // RejectedSettingsAreKeptAndLeftInPlace uses the same text in a regular file and gets a copy;
  // the link is what differs here.
  ASSERT_TRUE(write_atomic(secret, std::string_view("{\"lang\":5}")));
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(secret, settings_path(dir.path()));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_settings(dir.path()), default_settings());
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(fs::symlink_status(bad_copy_path(settings_path(dir.path())))));
  EXPECT_EQ(read_file(secret).value_or(""), "{\"lang\":5}");  // the file itself is left alone
}

TEST(RejectedCopy, SameBytesAreNotWrittenAgainAndOtherBytesReplaceTheCopy) {
  TestDir dir;
  const fs::path file = dir.path() / "songs" / "0123456789abcdef.json";
  const fs::path copy = bad_copy_path(file);
  ASSERT_TRUE(write_atomic(file, std::string_view("{broken")));
  keep(file, "{broken");
  // Taken before the second call, as the reference for inode and modification time.
  const struct stat first = stat_of(copy);

  const std::string line = keep(file, "{broken");
  const struct stat second = stat_of(copy);
  // A new file renamed into place would change the inode, and rewriting the old one would change
  // the modification time. Both must stay, with nanoseconds compared because the two calls can
  // fall within one second.
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  // The printed line still names the copy, although nothing was written this time.
  EXPECT_NE(line.find("its content is kept in " + copy.string()), std::string::npos) << line;

  ASSERT_TRUE(write_atomic(file, std::string_view("{broken again")));
  keep(file, "{broken again");
  EXPECT_EQ(read_file(copy).value_or(""), "{broken again");
  EXPECT_EQ(mode_of(copy), 0600u);
}

TEST(RejectedCopy, EarlierReadableCopyWithTheSameBytesBecomesPrivate) {
  TestDir dir;
  const fs::path file = dir.path() / "settings.json";
  const fs::path copy = bad_copy_path(file);
  ASSERT_TRUE(write_atomic(file, std::string_view("{broken")));
  ASSERT_TRUE(write_atomic(copy, std::string_view("{broken")));
  // Sets 0644 outright, so the starting mode does not depend on the umask or on how write_atomic
  // creates files.
  fs::permissions(
      copy, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  // An unchanged inode afterwards shows that the mode was tightened on the existing file, without
  // making a new one.
  const ino_t inode = stat_of(copy).st_ino;
  keep(file, "{broken");
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(stat_of(copy).st_ino, inode);
}

TEST(RejectedCopy, LinkPlantedUnderTheCopyNameIsReplacedNotFollowed) {
  TestDir dir;
  const fs::path victim = dir.path() / "victim.txt";
  ASSERT_TRUE(write_atomic(victim, std::string_view("keep me")));
  const fs::path file = dir.path() / "settings.json";
  ASSERT_TRUE(write_atomic(file, std::string_view("{broken")));
  // Writing through this link would overwrite victim.txt, so its text is checked as well as the
  // copy.
  fs::create_symlink(victim, bad_copy_path(file));

  keep(file, "{broken");
  EXPECT_EQ(read_file(victim).value_or(""), "keep me");
  // The name itself must now be a regular file; plain is_regular_file(path) would follow a link
  // and pass wrongly.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(bad_copy_path(file))));
  EXPECT_EQ(read_file(bad_copy_path(file)).value_or(""), "{broken");
}

TEST(RejectedCopy, FileAboveTheReadersLimitIsNotCopied) {
  TestDir dir;
  const fs::path file = dir.path() / "settings.json";
  make_oversized(file);
  // The bytes handed over are only seven long, so the refusal has to come from the size of the
  // file on disk.
  const std::string line = keep(file, "{broken");
  EXPECT_FALSE(fs::exists(bad_copy_path(file)));
  EXPECT_NE(line.find("no copy is kept: it is larger than " + std::to_string(max_document_bytes) + " bytes"),
            std::string::npos)
      << line;
}

TEST(RejectedCopy, OversizedSettingsAreNotReadNorCopied) {
  TestDir dir;
  make_oversized(settings_path(dir.path()));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_settings(dir.path()), default_settings());
  const std::string line = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(bad_copy_path(settings_path(dir.path()))));
  // The wording is "cannot be read", not "was rejected": the size stops the load before any
  // parsing.
  EXPECT_NE(line.find(settings_path(dir.path()).string() + " cannot be read"), std::string::npos) << line;
  EXPECT_EQ(fs::file_size(settings_path(dir.path())), max_document_bytes + 1);  // left as it is
}

TEST(DocumentFile, ReadUpToTheLimitAndRefusedAbove) {
  TestDir dir;
  const fs::path at_limit = dir.path() / "at_limit";
  ASSERT_TRUE(write_atomic(at_limit, std::string_view("x")));
  // Exactly the limit is still accepted; make_oversized below goes one byte further and gets
  // EFBIG.
  fs::resize_file(at_limit, max_document_bytes);
  auto read = read_document_file(at_limit);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), max_document_bytes);

  const fs::path above = dir.path() / "above";
  make_oversized(above);
  auto refused = read_document_file(above);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, EFBIG);
  EXPECT_TRUE(read_file(above));  // the plain reader has no limit
}

TEST(ReportFailedWrite, PrintsTheFileAndTheErrorOnlyOnFailure) {
  TestDir dir;
  // A folder that must be made under a regular file: fails even for root.
  ASSERT_TRUE(write_atomic(dir.path() / "plain", std::string_view("x")));
  const fs::path target = dir.path() / "plain" / "songs" / "0123456789abcdef.json";

  ::testing::internal::CaptureStderr();
  // One failing and one successful write share a single capture. Comparing the whole output for
  // equality then also proves that the successful one printed nothing.
  report_failed_write(target, write_atomic(target, std::string_view("{}")));
  report_failed_write(dir.path() / "fine.json",
                      write_atomic(dir.path() / "fine.json", std::string_view("{}")));
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[Tamrix] " + target.string() + " could not be written: Not a directory\n");
}

TEST(DataDirCreation, FailureGivesTheError) {
  TestDir dir;
  ASSERT_TRUE(write_atomic(dir.path() / "plain", std::string_view("x")));
  // The path exists but is a regular file. A bare mkdir would report EEXIST here; the caller gets
  // ENOTDIR, the same code as for a path beneath the file.
  auto made = create_data_dir(dir.path() / "plain");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, ENOTDIR);
  made = create_data_dir(dir.path() / "plain" / "sub");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().code, ENOTDIR);
}
