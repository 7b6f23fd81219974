// The per-application data folder by the XDG rules, and the temporary directory.
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using tamrix::platform::app_data_folder;
using tamrix::platform::EnvLookup;

// Stands in for the process environment. The returned function keeps its own copy of the map, so
// it stays usable after the argument is gone. An absent variable gives nullopt, while one set to
// "" gives an empty string, and the cases below exercise both.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AppDataFolder, FollowsTheXdgRules) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> expected;
  };
  // An absolute XDG_DATA_HOME wins. A relative or empty one counts as unset, and the folder then
  // falls back to .local/share under HOME. With HOME missing or empty as well there is no folder
  // at all.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, fs::path("/xdg/tamrix")},
      {{{"XDG_DATA_HOME", "/xdg/"}}, fs::path("/xdg/tamrix")},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, fs::path("/home/u/.local/share/tamrix")},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, fs::path("/home/u/.local/share/tamrix")},
      {{{"HOME", "/home/u"}}, fs::path("/home/u/.local/share/tamrix")},
      {{{"XDG_DATA_HOME", "relative"}}, std::nullopt},
      {{{"HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = app_data_folder("tamrix", env_of(c.env));
    // Stops the test on a mismatch, so that c.expected is known to hold a path wherever got does.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      // Both sides are normalised, so a doubled separator or a dot step in the spelling does not
      // count as a difference.
      EXPECT_EQ(got->lexically_normal(), c.expected->lexically_normal());
    }
  }
}

TEST(AppDataFolder, ReadsTheProcessEnvironmentByDefault) {
  EXPECT_EQ(app_data_folder("tamrix"), app_data_folder("tamrix", tamrix::platform::process_env));
}

TEST(TempFolder, IsTheSystemsTemporaryDirectory) {
  EXPECT_EQ(tamrix::platform::temp_folder(), fs::temp_directory_path());
}

TEST(XdgUserDirs, DocumentsEntry) {
  const fs::path home = "/home/u";
  // The value must be quoted and be either absolute or start with $HOME as a whole step, so $HOMEX
  // is refused. An entry naming the home folder itself counts as none, with or without a trailing
  // slash. When the key is assigned twice the later line wins, here giving /home/u/b.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", home / "Documents"},
      {"  XDG_DOCUMENTS_DIR = \"/data/docs\"  ", fs::path("/data/docs")},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"relative\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOMEX/a\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=$HOME/a", std::nullopt},
      {"#XDG_DOCUMENTS_DIR=\"$HOME/a\"", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"", home / "b"},
      {"XDG_DOCUMENTS_DIR=\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, out] : cases)
    EXPECT_EQ(tamrix::platform::xdg_user_dir_from(text, "XDG_DOCUMENTS_DIR", home), out) << text;
}

}  // namespace

namespace {

// A folder under the temporary directory, removed at the end of the test.
struct TempTree {
  fs::path root = fs::temp_directory_path() / ("tamrix-dialog-" + std::to_string(::getpid()));
  TempTree() { fs::create_directories(root); }
  ~TempTree() {
    // The error_code overload reports a failed removal without throwing; an exception leaving the
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path dir(const char* name) const {
    fs::create_directories(root / name);
    return root / name;
  }
};

TEST(DialogStartFolder, LastFolderThenDocumentsThenHome) {
  using tamrix::platform::dialog_start_folder;
  const TempTree t;
  const fs::path last = t.dir("last");
  const fs::path docs = t.dir("Documents");
  const fs::path home = t.dir("home");
  // Named but never created, so it plays a folder that has disappeared.
  const fs::path gone = t.root / "gone";
  const fs::path file = t.root / "a.tamrix";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  struct Case {
    std::optional<fs::path> last, documents, home, expected;
  };
  // The columns are last, documents, home and the expected pick. The first candidate that is an
  // absolute path to an existing folder is taken, and nothing comes back when none qualifies.
  const Case cases[] = {
      {last, docs, home, last},
      {std::nullopt, docs, home, docs},
      {gone, docs, home, docs},              // the last folder was removed since
      {file, docs, home, docs},              // not a folder
      {fs::path("last"), docs, home, docs},  // relative names would follow the working directory
      {std::nullopt, gone, home, home},
      {std::nullopt, std::nullopt, home, home},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {gone, gone, gone, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dialog_start_folder(c.last, c.documents, c.home), c.expected);
}

}  // namespace
