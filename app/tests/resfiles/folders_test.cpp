/*
 * Checks which folders are searched for Resolume's files and how a folder's name becomes the app
 * name. The candidates come from environment variables, and EnvGuard clears those first, so each
 * list depends only on what the test sets. An explicit folder replaces the whole list; otherwise
 * each documents folder is combined with the two app names.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "resfiles/res_files.hpp"

using namespace tamrix::resfiles;
using restest::EnvGuard;
using restest::TempDir;
using restest::write_file;

TEST(ResolumeFolders, EnvironmentFolderAloneUnlessBlank) {
  EnvGuard env;
  TempDir tmp;
  env.set("HOME", tmp.path().string());
  env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
  env.set("TAMRIX_RESOLUME_DIR", " /some/where ");
  // The spaces survive in the path: trimming only decides whether the value is blank.
  EXPECT_EQ(resolume_folders(), (std::vector<fs::path>{" /some/where "}));
  env.set("TAMRIX_RESOLUME_DIR", "   ");
  const auto docs = tmp.path() / "Documents";
  EXPECT_EQ(resolume_folders(), (std::vector<fs::path>{docs / "Resolume Arena", docs / "Resolume Avenue"}));
  // U+00A0 and U+3000 count as blank too, so the two default folders return.
  env.set("TAMRIX_RESOLUME_DIR", "\u00a0\u3000");
  EXPECT_EQ(resolume_folders().size(), 2u);
}

TEST(ResolumeFolders, BaseOrderArenaFirstNoDuplicates) {
  EnvGuard env;
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
  env.set("USERPROFILE", home.string());  // same base as HOME: not repeated
  env.set("OneDrive", (tmp.path() / "od").string());
  // The app is the outer order and the base the inner one: all three Arena folders come before the
  // first Avenue folder.
  const std::vector<fs::path> expected = {
      home / "Documents" / "Resolume Arena",
      home / "OneDrive" / "Documents" / "Resolume Arena",
      tmp.path() / "od" / "Documents" / "Resolume Arena",
      home / "Documents" / "Resolume Avenue",
      home / "OneDrive" / "Documents" / "Resolume Avenue",
      tmp.path() / "od" / "Documents" / "Resolume Avenue",
  };
  EXPECT_EQ(resolume_folders(), expected);

  env.unset("HOME");
  env.unset("USERPROFILE");
  env.unset("OneDrive");
  // XDG_CONFIG_HOME is still set here, but gives no folder without a home.
  EXPECT_TRUE(resolume_folders().empty());
  env.set("OneDrive", "\xff\xfe");  // not valid text: skipped
  EXPECT_TRUE(resolume_folders().empty());
}

TEST(ResolumeFolders, XdgDocumentsFolder) {
  EnvGuard env;
  TempDir tmp;
  const fs::path home = tmp.path() / "home";
  env.set("HOME", home.string());
  env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
  // The XDG_DOCUMENTS_DIR entry replaces the default Documents folder. `$HOME` is expanded and the
  // non-ASCII name must come through unchanged; the comment and the desktop entry are passed over.
  write_file(
      tmp.path() / "cfg" / "user-dirs.dirs",
      "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Tài "
      "liệu\"\n");
  EXPECT_EQ(resolume_folders(), (std::vector<fs::path>{home / "Tài liệu" / "Resolume Arena",
                                                       home / "Tài liệu" / "Resolume Avenue"}));
}

TEST(FolderAppName, LastComponentAsText) {
  EXPECT_EQ(folder_app_name("/x/Resolume Arena"), "Resolume Arena");
  EXPECT_EQ(folder_app_name("/x/Resolume Avenue/"), "Resolume Avenue");
  // A byte that isn't valid UTF-8 becomes U+FFFD, whose encoding is EF BF BD, so the name can
  // always be shown as text.
  EXPECT_EQ(folder_app_name("/x/Bad\xff"
                            "Name"),
            "Bad\xEF\xBF\xBDName");
  EXPECT_EQ(folder_app_name("/"), "");
}
