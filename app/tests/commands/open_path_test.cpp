// open_path hands one absolute path to the opener, never through a shell.
#include <sys/stat.h>

#include <thread>

#include "commands/bodies.hpp"
#include "fixture.hpp"

namespace tamrix::test {
namespace {

class OpenPathTest : public ::testing::Test {
 protected:
  OpenPathTest() {
    // A stand-in opener that writes its argument count and arguments, one per line.
    opener = tmp.path() / "opener";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \""
                          << (tmp.path() / "args.tmp").string() << "\"\nmv \""
                          << (tmp.path() / "args.tmp").string() << "\" \"" << (tmp.path() / "args").string()
                          << "\"\n";
    ::chmod(opener.c_str(), 0700);
  }

  // The lines the stand-in wrote, once it has written them (at most 10 s).
  std::string recorded() {
    for (int i = 0; i < 1000 && !fs::exists(tmp.path() / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string out = read_text(tmp.path() / "args");
    fs::remove(tmp.path() / "args");
    return out;
  }

  TempDir tmp;
  fs::path opener;
};

TEST_F(OpenPathTest, TheOpenerGetsOneAbsoluteArgument) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string path;
    std::string argument;
  };
  const Case cases[] = {
      {"/tmp/a song; rm -rf x.wav", "/tmp/a song; rm -rf x.wav"},
      {"-x", cwd + "/-x"},
      {"--help me", cwd + "/--help me"},
      {"/does/not/exist", "/does/not/exist"},
      {"$(touch pwned)", cwd + "/$(touch pwned)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(commands::open_path_body(c.path, opener.string()), (Json{{"ok", true}})) << c.path;
    EXPECT_EQ(recorded(), "1\n" + c.argument + "\n") << c.path;
  }
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

TEST_F(OpenPathTest, WhatCannotBeHandedOverIsOkFalse) {
  EXPECT_EQ(commands::open_path_body("", opener.string()), (Json{{"ok", false}}));
  EXPECT_EQ(commands::open_path_body(std::string_view("/tmp/a\0b", 8), opener.string()),
            (Json{{"ok", false}}));
  EXPECT_EQ(commands::open_path_body("/tmp", (tmp.path() / "no-such-opener").string()),
            (Json{{"ok", false}}));
}

}  // namespace
}  // namespace tamrix::test
