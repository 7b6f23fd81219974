// Choice of the data directory, per-song paths and whole-file reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "storage/atomic_write.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using namespace tamrix::storage;

namespace {
// The returned lookup captures its own copy of the map, so it stays valid after the argument is
// gone. A name that is not in the map gives nullopt, while a name set to "" gives an empty string.
// The table below needs both, because an unset variable and an empty one are separate inputs.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}
}  // namespace

TEST(DataDir, ChoiceFollowsTheOrderOfSources) {
  struct Case {
    std::map<std::string, std::string> env;
    fs::path expected;
  };
  // Computed at run time because the system's temporary folder differs between machines.
  const fs::path temp = fs::temp_directory_path() / "Tamrix";
  // The rows fix the order: TAMRIX_DATA_DIR as it stands, then XDG_DATA_HOME plus "tamrix", then
  // HOME plus ".local/share/tamrix", then the temporary folder. A value that is empty, ill-formed
  // UTF-8 or (for XDG_DATA_HOME) relative is passed over for the next source. So "relative" with
  // HOME "/home/u" ends at "/home/u/.local/share/tamrix".
  const Case cases[] = {
      {{{"TAMRIX_DATA_DIR", "/data/x"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/data/x"},
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/tamrix"},
      {{{"TAMRIX_DATA_DIR", ""}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/tamrix"},
      {{{"TAMRIX_DATA_DIR", "/data/\xff"}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/tamrix"},      // not valid text
      {{{"TAMRIX_DATA_DIR", "/data/\xc0\xaf"}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/tamrix"},  // overlong "/"
      {{{"TAMRIX_DATA_DIR", "/data/\xed\xa0\x80"}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/tamrix"},  // surrogate
      {{{"TAMRIX_DATA_DIR", "/data/Nhạc"}, {"XDG_DATA_HOME", "/xdg"}}, "/data/Nhạc"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.local/share/tamrix"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/tamrix"},
      {{{"HOME", ""}}, temp},
      {{}, temp},
  };
  for (const auto& c : cases) EXPECT_EQ(choose_data_dir(env_of(c.env)), c.expected);
}

TEST(DataDir, CreatedWithItsParents) {
  TestDir dir;
  // None of the three levels exists yet, so one call has to make them all.
  const fs::path deep = dir.path() / "a" / "b" / "c";
  EXPECT_TRUE(create_data_dir(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(create_data_dir(deep));  // already there
  // A regular file in the parent's place makes it impossible to create anything beneath it.
  ASSERT_TRUE(write_atomic(dir.path() / "file", std::string_view("x")));
  EXPECT_FALSE(create_data_dir(dir.path() / "file" / "sub"));
}

TEST(DataDir, PerSongPathsOnlyFromAHash) {
  const fs::path dir = "/data";
  const auto hash = tamrix::SongHash::parse("0123456789abcdef");
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->text(), "0123456789abcdef");
  EXPECT_EQ(song_path(dir, *hash), fs::path("/data/songs/0123456789abcdef.json"));
  EXPECT_EQ(analysis_path(dir, *hash), fs::path("/data/analyses/0123456789abcdef.json"));
  EXPECT_EQ(stems_path(dir, *hash), fs::path("/data/stems/0123456789abcdef.stm"));
  EXPECT_EQ(settings_path(dir), fs::path("/data/settings.json"));
  // Any other text makes no hash, so it can reach no path.
  for (const char* bad : {"", "0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "../../../etc/pa",
                          "../0123456789abc", "0123456789abcde/", "0123456789abcdeg", "/etc/passwd00000"}) {
    EXPECT_FALSE(tamrix::SongHash::parse(bad)) << bad;
  }
  // The explicit length of 16 matters: a plain C string would end at the zero byte and be refused
  // for having 15 characters, not for the byte itself.
  EXPECT_FALSE(tamrix::SongHash::parse(std::string_view("0123456789abcde\0", 16)));
}

TEST(Files, ReadWholeFileAndRefuseFolders) {
  TestDir dir;
  const std::string big(300000, 'z');
  ASSERT_TRUE(write_atomic(dir.path() / "big", big));
  // value_or turns a failed read into a mismatch, so the test reports it without touching an
  // absent value.
  EXPECT_EQ(read_file(dir.path() / "big").value_or(""), big);
  auto missing = read_file(dir.path() / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ENOENT);
  auto folder = read_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().code, EISDIR);
}

TEST(Files, RejectedFileIsKeptBesideIt) {
  TestDir dir;
  const fs::path file = dir.path() / "settings.json";
  ASSERT_TRUE(write_atomic(file, std::string_view("{broken")));
  // An older copy is put in place first, so the next check shows that it gets replaced.
  ASSERT_TRUE(write_atomic(bad_copy_path(file), std::string_view("older copy")));
  keep_rejected(file, "{broken", "syntax error");
  EXPECT_EQ(read_file(bad_copy_path(file)).value_or(""), "{broken");
  // An empty file holds nothing to keep and must not replace an older copy.
  keep_rejected(file, "", "empty");
  EXPECT_EQ(read_file(bad_copy_path(file)).value_or(""), "{broken");
}
