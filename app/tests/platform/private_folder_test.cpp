// The private scratch folder: new each time, entered by the owner only, and a clear error
// when it cannot be made.
#include "platform/private_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;
using tamrix::platform::make_private_folder;

TEST(PrivateFolder, EachCallMakesANewOwnerOnlyFolder) {
  const fs::path parent = fs::temp_directory_path();
  auto a = make_private_folder(parent, "tamrix-private-test-");
  auto b = make_private_folder(parent, "tamrix-private-test-");
  // Both results must hold a path before they are dereferenced below.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  for (const fs::path& made : {*a, *b}) {
    EXPECT_EQ(made.parent_path(), parent);
    EXPECT_TRUE(made.filename().string().starts_with("tamrix-private-test-")) << made;
    // The name is the prefix and six more characters, the part that differs between calls.
    EXPECT_EQ(made.filename().string().size(), std::string("tamrix-private-test-").size() + 6) << made;
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder would fail the next check.
    ASSERT_EQ(::lstat(made.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask also covers the set-id and sticky bits, so those must be clear too.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    fs::remove(made);
  }
}

TEST(PrivateFolder, MissingParentIsTheError) {
  // Only the last folder is made, so a missing parent is reported and not created.
  auto made = make_private_folder(fs::temp_directory_path() / "tamrix-no-such-parent-for-a-test", "x-");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), ENOENT);
}
