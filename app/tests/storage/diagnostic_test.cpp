// The log line writer: the same UTF-8 repair as every other text the program writes.
#include <gtest/gtest.h>

#include <string>

#include "storage/files.hpp"
#include "utf8_cases/utf8_cases.hpp"

using tamrix::storage::diagnostic_line;

TEST(DiagnosticLine, RepairsEachIllFormedSubpartOnce) {
  for (const auto& c : tamrix::testing::utf8_cases) {
    // U+0080 of the boundary case is a C1 control: the line shows it as "?".
    std::string expected(c.text);
    for (std::size_t at = expected.find("\xC2\x80"); at != std::string::npos; at = expected.find("\xC2\x80"))
      expected.replace(at, 2, "?");
    EXPECT_EQ(diagnostic_line(c.bytes), "[Tamrix] " + expected + "\n") << c.name;
  }
}

TEST(DiagnosticLine, ControlsShownAsQuestionMarksAndLongTextCutAtACharacter) {
  EXPECT_EQ(diagnostic_line("a\x1b[2Jb\tc\x7f\xC2\x9B"
                            "d"),
            "[Tamrix] a?[2Jb?c??d\n");
  EXPECT_EQ(diagnostic_line(std::string(400, 'x')), "[Tamrix] " + std::string(400, 'x') + "\n");
  EXPECT_EQ(diagnostic_line(std::string(401, 'x')), "[Tamrix] " + std::string(400, 'x') + "...\n");
  // A character that does not fit whole is left out, never cut in two.
  const std::string long_text = std::string(399, 'x') + "\xE2\x82\xAC";
  EXPECT_EQ(diagnostic_line(long_text), "[Tamrix] " + std::string(399, 'x') + "...\n");
}
