/*
 * Checks the JSON writer's exact text, since equal values can be spelled in several ways. Floats
 * go through their own helper and are also parsed back, while objects, integers and strings are
 * compared as compact text. Broken UTF-8 must come out as replacement characters instead of
 * failing.
 */
#include "platform/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using nlohmann::json;
using tamrix::platform::compact_json;
using tamrix::platform::lossy_utf8;

std::string float_text(double v) {
  std::string out;
  tamrix::platform::append_json_float(out, v);
  return out;
}

TEST(JsonText, FloatsInShortestFormWithPointKept) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain digits are used up to 1e15 and down to 0.00001; 1e16 and 1e-6 switch to an exponent. The
  // widened 0.1f shows more digits because it is a different double from 0.1. JSON has no infinity
  // or NaN, so those become null.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {4.0, "4.0"},
      {120.0, "120.0"},
      {0.1, "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
      {-2.5, "-2.5"},
      {100000.0, "100000.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e17, "1.5e17"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {123.456, "123.456"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_text(c.value), c.text) << c.value;
    // Null would not convert back to a double, so non-finite values are left out. Zero and minus
    // zero compare equal here; only the text check above tells them apart.
    if (std::isfinite(c.value)) {
      // The text reads back to the very same value.
      EXPECT_EQ(json::parse(float_text(c.value)).get<double>(), c.value);
    }
  }
}

TEST(JsonText, ObjectsCompactWithKeysInByteOrder) {
  // Bytes decide the order: "Z" is 0x5A, "a" is 0x61 and "é" starts with 0xC3, so it comes last.
  json v = {{"ok", false}, {"error", "placed"}, {"Z", 1}, {"a", json::array({1, -2, 3u})}, {"é", nullptr}};
  EXPECT_EQ(compact_json(v), R"({"Z":1,"a":[1,-2,3],"error":"placed","ok":false,"é":null})");
  EXPECT_EQ(compact_json(json::object()), "{}");
  EXPECT_EQ(compact_json(json::array()), "[]");
  EXPECT_EQ(compact_json(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(compact_json(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(JsonText, StringEscapesAndBadUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The explicit lengths keep an embedded NUL, and the split literals stop a hex escape from
  // swallowing the "b" after it. Of the control characters, 0x7F is written as it is.
  const Case cases[] = {
      {"plain / text", "\"plain / text\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"Vi\xE1\xBB\x87t \xE2\x86\x92", "\"Vi\xE1\xBB\x87t \xE2\x86\x92\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xE2\x86", "\"\xEF\xBF\xBD\""},                              // truncated sequence: one replacement
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // surrogate: each byte replaced
      {"\xF0\x9F\x8E\xB5", "\"\xF0\x9F\x8E\xB5\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_json(json(c.in)), c.out);
  }
  EXPECT_EQ(lossy_utf8("ok\xC3"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xC3\xA9"), "\xC3\xA9");
}

}  // namespace
