// The reply and event writers: compact JSON text with keys in byte order, numbers in their
// shortest round-trip form, and ill-formed UTF-8 repaired the same way everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/shell.hpp"
#include "json/json.hpp"
#include "utf8_cases/utf8_cases.hpp"

namespace {

using nlohmann::json;

// Goes through the reply constructor, so the tests see the exact text a reply carries.
std::string compact_json(const json& value) { return tamrix::platform::Reply::json(value).text; }

std::string float_text(double v) { return compact_json(json(v)); }

TEST(ReplyText, FloatsInShortestFormWithPointKept) {
  struct Case {
    double value;
    const char* text;
  };
  // Plain decimals run from 0.00001 up to 1e15; 1e16 and 1e-6 already take an exponent, written
  // without a plus sign or padding zeros. The float 0.1f widened to double is a different number
  // from 0.1, so it needs more digits. Infinities and NaN have no JSON form and become null.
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
    // Null cannot be read back as a double, so non-finite values are left out. Since -0.0 equals
    // 0.0 here, only the text comparison above checks the sign.
    if (std::isfinite(c.value)) {
      // The text reads back to the very same value.
      EXPECT_EQ(json::parse(float_text(c.value)).get<double>(), c.value);
    }
  }
}

TEST(ReplyText, ObjectsCompactWithKeysInByteOrder) {
  json v = {{"ok", false}, {"error", "placed"}, {"Z", 1}, {"a", json::array({1, -2, 3u})}, {"é", nullptr}};
  // Byte order puts Z (0x5A) before a (0x61), and é last because its UTF-8 form starts with 0xC3.
  EXPECT_EQ(compact_json(v), R"({"Z":1,"a":[1,-2,3],"error":"placed","ok":false,"é":null})");
  EXPECT_EQ(compact_json(json::object()), "{}");
  EXPECT_EQ(compact_json(json::array()), "[]");
  // The two ends of the integer range must come out digit for digit; passing through a double
  // would round the first one.
  EXPECT_EQ(compact_json(json(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(compact_json(json(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(ReplyText, StringEscapesAndBadUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Control bytes below 0x20 are escaped, by short name where JSON has one, while 0x7F and valid
  // UTF-8 pass through as they are. The explicit lengths keep zero bytes in the input. The literal
  // with 0xFF is split because the b after it would be read as another hex digit.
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compact_json(json(c.in)), c.out);
  }
}

// Adds the quotes only and escapes nothing, so the text must not need escaping.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

TEST(ReplyText, IllFormedUtf8InStringsAndKeys) {
  for (const auto& c : tamrix::testing::utf8_cases) {
    const std::string bytes(c.bytes);
    EXPECT_EQ(compact_json(json(bytes)), quoted(c.text)) << c.name;
    // The same bytes serve as key and as value, so both must be repaired alike.
    EXPECT_EQ(compact_json(json{{bytes, json::array({bytes})}}),
              "{" + quoted(c.text) + ":[" + quoted(c.text) + "]}")
        << c.name;
    // What the reply writer wrote, the program's own reader takes back.
    const auto back = tamrix::json::parse(compact_json(json(bytes)));
    ASSERT_TRUE(back.has_value()) << c.name << ": " << back.error();
    EXPECT_EQ(back->get<std::string>(), c.text) << c.name;
  }
}

TEST(EventText, NameAndPayloadWrittenLikeReplies) {
  EXPECT_EQ(tamrix::platform::event_text("ready", true), R"({"event":"ready","payload":true})");
  EXPECT_EQ(tamrix::platform::event_text("song-status", json{{"z", 1.0}, {"a", json::array({1, -2})}}),
            R"({"event":"song-status","payload":{"a":[1,-2],"z":1.0}})");
  // The event name is repaired by the same rules as the strings in the payload.
  for (const auto& c : tamrix::testing::utf8_cases) {
    const std::string bytes(c.bytes);
    EXPECT_EQ(tamrix::platform::event_text(bytes, json{{"name", bytes}}),
              "{\"event\":" + quoted(c.text) + ",\"payload\":{\"name\":" + quoted(c.text) + "}}")
        << c.name;
  }
}

}  // namespace
