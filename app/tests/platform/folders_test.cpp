// The per-application data folder by the XDG rules, and the temporary directory.
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

namespace fs = std::filesystem;
using tamrix::platform::app_data_folder;
using tamrix::platform::EnvLookup;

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
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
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
