#include <gtest/gtest.h>

#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <vector>

#include "text/utf8.hpp"
#include "utf8_cases/utf8_cases.hpp"

namespace {

using namespace tamrix::text;
using tamrix::testing::utf8_cases;

TEST(Utf8, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  for (const auto& c : utf8_cases) {
    EXPECT_EQ(lossy_utf8(c.bytes), c.text) << c.name;
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << c.name;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.bytes))) << c.name;
    EXPECT_EQ(count_characters(c.bytes), count_characters(c.text)) << c.name;
  }
}

TEST(Utf8, DecoderStepsAndCodePoints) {
  struct Case {
    std::string_view bytes;
    std::size_t size;
    char32_t code_point;
    bool well_formed;
  };
  const Case cases[] = {
      {"A", 1, U'A', true},
      {"\xC2\x80", 2, 0x80, true},
      {"\xDF\xBF", 2, 0x7FF, true},
      {"\xE0\xA0\x80", 3, 0x800, true},
      {"\xED\x9F\xBF", 3, 0xD7FF, true},
      {"\xEF\xBF\xBF", 3, 0xFFFF, true},
      {"\xF0\x90\x80\x80", 4, 0x10000, true},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF, true},
      {"\x80", 1, 0xFFFD, false},
      {"\xC1\xBF", 1, 0xFFFD, false},
      {"\xE0\x9F\xBF", 1, 0xFFFD, false},      // overlong: E0 needs A0..BF next
      {"\xED\xA0\x80", 1, 0xFFFD, false},      // surrogate: ED needs 80..9F next
      {"\xF0\x8F\xBF\xBF", 1, 0xFFFD, false},  // overlong: F0 needs 90..BF next
      {"\xF4\x90\x80\x80", 1, 0xFFFD, false},  // above U+10FFFF: F4 needs 80..8F next
      {"\xF1\x80\x80", 3, 0xFFFD, false},      // cut at the end: the whole start is one subpart
      {"\xF1\x80\x80"
       "A",
       3, 0xFFFD, false},
      {"\xE1\x80\xC2", 2, 0xFFFD, false},
      {"\xF5\x80", 1, 0xFFFD, false},
  };
  for (const auto& c : cases) {
    const Utf8Unit u = decode_utf8(c.bytes, 0);
    EXPECT_EQ(u.size, c.size) << c.bytes;
    EXPECT_EQ(u.code_point, c.code_point) << c.bytes;
    EXPECT_EQ(u.well_formed, c.well_formed) << c.bytes;
  }
}

TEST(Utf8, SameUnitsAsIcu) {
  // ICU's UTF-8 walk (still used where ICU classifies characters) must cut text into the
  // same characters and ill-formed subparts.
  std::vector<std::string> texts;
  for (const auto& c : utf8_cases) texts.emplace_back(c.bytes);
  for (int b = 0x80; b <= 0xFF; ++b)
    for (int b2 = 0x70; b2 <= 0xC5; b2 += 3)
      texts.push_back({static_cast<char>(b), static_cast<char>(b2), '\x80'});
  for (const std::string& t : texts) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(t.data());
    const auto len = static_cast<std::int32_t>(t.size());
    std::int32_t i = 0;
    while (i < len) {
      const Utf8Unit u = decode_utf8(t, static_cast<std::size_t>(i));
      const std::int32_t start = i;
      UChar32 c;
      U8_NEXT(s, i, len, c);
      ASSERT_EQ(u.size, static_cast<std::size_t>(i - start)) << t;
      ASSERT_EQ(u.well_formed, c >= 0) << t;
      if (c >= 0) {
        ASSERT_EQ(u.code_point, static_cast<char32_t>(c)) << t;
      }
    }
  }
}

TEST(Utf8, EncodesWhatItDecodes) {
  // Every scalar value written by append_utf8 decodes back to itself in one step.
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string s;
    append_utf8(s, cp);
    const Utf8Unit u = decode_utf8(s, 0);
    ASSERT_TRUE(u.well_formed) << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(u.size, s.size()) << static_cast<std::uint32_t>(cp);
    ASSERT_EQ(u.code_point, cp) << static_cast<std::uint32_t>(cp);
  }
}

}  // namespace
