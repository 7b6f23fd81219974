/*
 * Checks the text helpers on tables of input and expected output: white space, trimming, ASCII
 * case, number parsing, lists without duplicates and UTF-8 validity. Much of the input is
 * ill-formed or at a limit, since that is where a byte-wise shortcut would differ from real
 * decoding. Parsers answer bad input with nullopt.
 */
#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/text.hpp"
#include "text/utf8.hpp"

using namespace tamrix::text;

TEST(WhiteSpace, SameAsIcuWhiteSpaceProperty) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(is_unicode_space(c), u_isUWhiteSpace(static_cast<UChar32>(c)) != 0)
        << static_cast<std::uint32_t>(c);
}

TEST(Trim, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Trimming goes by whole characters: A0 is removed only as part of C2 A0. Ill-formed bytes count
  // as text, so they stay and stop the trimming.
  const Case cases[] = {
      {"\u00a0\u3000 a b\u2029\t", "a b"},
      {"\u200b x", "\u200b x"},  // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
      {"\xc2", "\xc2"},                            // truncated sequence kept
      {" \xe2\x80 ", "\xe2\x80"},                  // a cut-off U+2000 is no space
      {"x\x80\x80\x80\xa0", "x\x80\x80\x80\xa0"},  // continuation bytes without a lead
      {"\xa0 x", "\xa0 x"},                        // a lone A0 byte is not U+00A0
      {"x \xc2\xa0", "x"},
      {"\xe3\x80\x80x\xe3\x80\x80", "x"},
      {"\xf0\x9f\x8e\xb5 ", "\xf0\x9f\x8e\xb5"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(AsciiCase, LowersAndComparesOnlyAsciiLetters) {
  EXPECT_EQ(lower_ascii("ABC xyz \xC3\x89"), "abc xyz \xC3\x89");
  EXPECT_TRUE(iequals_ascii("Speed", "sPEED"));
  EXPECT_FALSE(iequals_ascii("speed", "speeds"));
  // The last bytes, 89 and A9, differ only by 0x20, as upper and lower case ASCII letters do, yet
  // they must not match.
  EXPECT_FALSE(iequals_ascii("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(iequals_ascii("[", "{"));  // not letters: no case folding by bit tricks
}

TEST(ParsePort, Table) {
  // Surrounding white space, one plus sign and leading zeros are accepted; the value must fit 16
  // bits, so 65535 passes and 65536 does not.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"7000", 7000},
      {" 7001 ", 7001},
      {"+7002", 7002},
      {"0", 0},
      {"65535", 65535},
      {"065535", 65535},
      {"\u00a08080\u3000", 8080},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"70a0", std::nullopt},
      {"++1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(parse_port(in), out) << in;
  EXPECT_EQ(parse_i32("-3"), -3);
  EXPECT_EQ(parse_i32("3.5"), std::nullopt);
  // The lowest value has no positive counterpart in 32 bits, so parsing the digits first and
  // negating afterwards would overflow.
  EXPECT_EQ(parse_i32("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_i32("2147483648"), std::nullopt);
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parse_u64("-1"), std::nullopt);
}

TEST(PushUniqueTrimmed, Dedups) {
  std::vector<std::string> l;
  // Duplicates are judged after trimming, blank entries are dropped, and the order of first
  // arrival is kept.
  push_unique_trimmed(l, " Tamrix ");
  push_unique_trimmed(l, "Tamrix");
  push_unique_trimmed(l, "  ");
  push_unique_trimmed(l, "\u00a0Other\u00a0");
  EXPECT_EQ(l, (std::vector<std::string>{"Tamrix", "Other"}));
}

TEST(Utf8Check, Validity) {
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  // Covers sequences of two, three and four bytes next to ASCII.
  EXPECT_TRUE(is_valid_utf8("Việt \u00a0\u3000 \U0001F3B5"));
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("abc\xe2\x82"));       // truncated
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // above U+10FFFF
}
