/*
 * Pins the exact text the JSON writer produces and the exact values and messages the reader
 * returns. Many tests go both ways: a value is written, compared with fixed text, then parsed
 * again and compared with where it began. Ill-formed UTF-8 is where the two sides differ, since
 * the writer replaces it and the reader refuses it; one shared table of cases drives both tests.
 * Messages are compared word for word, with line and column, so a change of wording in the library
 * has to be made here too.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "json/json_read.hpp"
#include "utf8_cases/utf8_cases.hpp"

namespace tamrix::json {
namespace {

// The text is the shortest that reads back to the same value at the number's own width. The float
// 0.1f is therefore "0.1" when written as a float but "0.10000000149011612" once widened to
// double.
TEST(JsonNumbers, FloatsAreShortestAtTheirOwnWidth) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep ".0", so they read back as floats and not as integers. The rows also hold
  // both sides of the change to exponents: 1e15 is written out in full and 1e16 is not, 0.001234
  // is plain and 1e-7 is not.
  const Case f64_cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {4.0, "4.0"},
      {120.0, "120.0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {-2.25, "-2.25"},
      {0.001234, "0.001234"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {static_cast<double>(0.1f), "0.10000000149011612"},
  };
  for (const auto& c : f64_cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;

  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f32(1.0f), "1.0");
  EXPECT_EQ(format_f32(0.3f), "0.3");
  EXPECT_EQ(format_f32(-12.5f), "-12.5");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::max()), "3.4028235e38");
  EXPECT_EQ(format_f32(1e13f), "1e13");
}

// JSON has no text for NaN or the infinities, so both the writers and the value makers turn them
// into null.
TEST(JsonNumbers, NonFiniteIsWrittenAsNull) {
  std::string out;
  write_f64(out, std::numeric_limits<double>::quiet_NaN());
  out += ',';
  write_f32(out, std::numeric_limits<float>::infinity());
  EXPECT_EQ(out, "null,null");
  EXPECT_TRUE(f32_value(-std::numeric_limits<float>::infinity()).is_null());
  EXPECT_TRUE(f64_value(std::numeric_limits<double>::quiet_NaN()).is_null());
  // The value holds the float widened to double, not the double nearest to 0.1.
  EXPECT_EQ(f32_value(0.1f).get<double>(), static_cast<double>(0.1f));
}

TEST(JsonNumbers, FloatTextReadsBackToTheSameValue) {
  // A spread of values across magnitudes, each read back at its own width.
  double x = 1.0;
  for (int i = 0; i < 400; ++i) {
    // The sign flips at each step and the size grows by 1.37, reaching about 1e54 after 400 steps;
    // each seventh value is scaled down by 1e-30 to reach small magnitudes as well.
    x *= -1.37;
    const double d = x * (i % 7 == 0 ? 1e-30 : 1.0);
    auto back = parse(format_f64(d));
    ASSERT_TRUE(back) << format_f64(d);
    EXPECT_EQ(back->get<double>(), d);
    // fmod brings the value below 1e30, well inside the range of float; a larger one could become
    // infinite, be written as null and fail to read back as a number.
    const float f = static_cast<float>(std::fmod(d, 1e30));
    auto fb = parse(format_f32(f));
    ASSERT_TRUE(fb);
    // The text is parsed as a double and has to be narrowed before comparing: "0.1" reads as the
    // double 0.1, which differs from 0.1f until it is cast.
    EXPECT_EQ(static_cast<float>(fb->get<double>()), f) << format_f32(f);
  }
}

TEST(JsonStrings, EscapesOnlyQuoteBackslashAndControls) {
  std::string out;
  // The length counts bytes, 18 in all, of which the last two are the single character é.
  write_string(out, std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f \xc3\xa9", 18));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f \xc3\xa9\"");
  auto back = parse(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get<std::string>(), std::string("a\"b\\c/d\b\f\n\r\t\x01\x1f\x7f \xc3\xa9", 18));
}

TEST(JsonStrings, EachMaximalIllFormedSubpartIsWrittenAsOneReplacement) {
  for (const auto& c : tamrix::testing::utf8_cases) {
    // Only quotes are added to the expected text, so c.text must hold nothing that the writer
    // would escape.
    const std::string quoted = "\"" + std::string(c.text) + "\"";
    std::string out;
    write_string(out, c.bytes);
    EXPECT_EQ(out, quoted) << c.name;
    // Keys, list elements and string values all go through the same writer.
    const Value v = Value::object({{std::string(c.bytes), Value::array({std::string(c.bytes)})}});
    EXPECT_EQ(dump(v), "{" + quoted + ":[" + quoted + "]}") << c.name;
    std::string list;
    const std::string one[] = {std::string(c.bytes)};
    write_string_list(list, one);
    EXPECT_EQ(list, "[" + quoted + "]") << c.name;
    // What is written is always text our own reader takes back.
    auto back = parse(out);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(back->get<std::string>(), c.text) << c.name;
  }
}

TEST(JsonParse, RefusesEveryIllFormedSequence) {
  for (const auto& c : tamrix::testing::utf8_cases) {
    auto r = parse("\"" + std::string(c.bytes) + "\"");
    // A row whose bytes equal its text has nothing to replace and must be read; the others must be
    // refused.
    EXPECT_EQ(r.has_value(), c.bytes == c.text) << c.name;
    if (!r) {
      // Only the start is compared, because the column depends on where the bad bytes stand in
      // each row.
      EXPECT_TRUE(r.error().starts_with("invalid unicode code point at line 1 column ")) << r.error();
    }
  }
}

TEST(JsonParse, ValuesKeepNumberKindsAndLaterDuplicates) {
  auto v = parse(R"( {"b": [1, -2, 1.0, 18446744073709551615, 18446744073709551616, -0],
                      "a": {"k": 1, "k": "later"}, "s": "\u00e9\ud83d\ude00", "n": null} )");
  ASSERT_TRUE(v) << v.error();
  const auto& b = (*v)["b"];
  EXPECT_TRUE(b[0].is_number_unsigned());
  EXPECT_TRUE(b[1].is_number_integer() && !b[1].is_number_unsigned());
  EXPECT_TRUE(b[2].is_number_float());
  EXPECT_EQ(b[3].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(b[4].is_number_float());
  // "-0" has no fraction or exponent: the integer 0.
  EXPECT_TRUE(b[5].is_number_unsigned());
  EXPECT_EQ(b[5].get<std::uint64_t>(), 0u);
  EXPECT_EQ((*v)["a"]["k"], "later");
  EXPECT_EQ((*v)["s"].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80");
  // Written back: keys in byte order, number kinds kept, compact.
  EXPECT_EQ(dump(*v),
            "{\"a\":{\"k\":\"later\"},\"b\":[1,-2,1.0,18446744073709551615,1.8446744073709552e19,0],"
            "\"n\":null,\"s\":\"\xc3\xa9\xf0\x9f\x98\x80\"}");
}

TEST(JsonParse, ListsTheIntegersBeyond64BitsWhereTheyStand) {
  // Filled by parse alongside the value: it keeps the digits of integers that fit neither the
  // signed nor the unsigned 64-bit range, each with the path of keys and list positions leading to
  // it.
  BigIntegers big;
  // The repeated k and z test forgetting: the first k is a big integer itself and the first z
  // holds one inside an object, and both are replaced by small numbers.
  auto v = parse(R"({"args": {"since": 18446744073709551616, "list": [1, -9223372036854775809, 2e19],
                     "k": 18446744073709551616, "k": 3, "z": {"y": 99999999999999999999}, "z": 1},
                     "n": -18446744073709551616, "f": 18446744073709551616.0, "e": 1e30,
                     "top": [[18446744073709551615, 100000000000000000000]]})",
                 big);
  ASSERT_TRUE(v) << v.error();
  std::vector<std::pair<std::vector<std::string>, std::string>> got;
  // List positions appear in a path as text, so the second element of list has the path args,
  // list, 1.
  for (const auto& e : big.entries()) got.emplace_back(e.path, e.digits);
  // Document order; a repeated key forgets what its earlier value held; floats are not listed.
  const std::vector<std::pair<std::vector<std::string>, std::string>> want = {
      {{"args", "since"}, "18446744073709551616"},
      {{"args", "list", "1"}, "-9223372036854775809"},
      {{"n"}, "-18446744073709551616"},
      {{"top", "0", "1"}, "100000000000000000000"},
  };
  EXPECT_EQ(got, want);
  // The value itself is as the plain reader makes it.
  EXPECT_EQ(dump(*v), dump(*parse(R"({"args": {"since": 18446744073709551616, "list": [1,
      -9223372036854775809, 2e19], "k": 3, "z": 1}, "n": -18446744073709551616,
      "f": 18446744073709551616.0, "e": 1e30, "top": [[18446744073709551615, 100000000000000000000]]})")));

  // member keeps the entries below one key and takes that key off their paths, so lookups in args
  // start at since or list.
  const BigIntegers args = big.member("args");
  const std::string_view since[] = {"since"};
  const std::string_view second[] = {"list", "1"};
  const std::string_view third[] = {"list", "2"};
  const std::string_view k[] = {"k"};
  EXPECT_EQ(args.digits_at(since), "18446744073709551616");
  EXPECT_EQ(args.digits_at(second), "-9223372036854775809");
  // 2e19 is too large for 64 bits but is written with an exponent, so it counts as a float and has
  // no digits here.
  EXPECT_EQ(args.digits_at(third), std::nullopt);
  EXPECT_EQ(args.digits_at(k), std::nullopt);
  EXPECT_EQ(args.entries().size(), 2u);
  EXPECT_TRUE(big.member("f").empty());

  // A text that does not read leaves nothing listed.
  EXPECT_FALSE(parse(R"({"a": 18446744073709551616, )", big));
  // Both the entry met before the error and the four left from the first parse are gone.
  EXPECT_TRUE(big.empty());
}

TEST(JsonParse, SyntaxErrorsCarryTheirPosition) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Columns count bytes from 1 and start again on each line. Input that ends too early reports the
  // last byte read, so the empty text gives column 0 and an unclosed "abc gives 4. For [1e400] the
  // column is that of the number's last digit, 6.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  ]", "trailing characters at line 3 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[01]", "invalid number at line 1 column 3"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e400]", "number out of range at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"@", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.error) << c.text;
  }
  // A number too small for a double becomes 0, while one too large, as 1e400 above, is an error.
  auto tiny = parse("1e-400");
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->get<double>(), 0.0);
}

TEST(JsonParse, DeepNestingIsRefusedNotFollowed) {
  // The column shows how early reading stops: the 513th bracket is refused and the rest of the
  // 100000 are not followed, which keeps the depth of the text from deciding how much stack is
  // used.
  const std::string deep(100000, '[');
  auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "recursion limit exceeded at line 1 column 513");
  // Nesting of exactly max_depth levels is still read.
  const std::string ok = std::string(max_depth, '[') + std::string(max_depth, ']');
  EXPECT_TRUE(parse(ok));
}

TEST(JsonErrors, TemplatesNameWhatWasFound) {
  constexpr std::string_view two[] = {"rec", "play"};
  constexpr std::string_view four[] = {"any", "beat", "eighth", "sixteenth"};
  // Two choices are joined by "or"; the longer list below gets "one of" and commas. The name that
  // was found keeps its own case.
  EXPECT_EQ(unknown_variant("Rec", two), "unknown variant `Rec`, expected `rec` or `play`");
  EXPECT_EQ(unknown_variant("quarter", four),
            "unknown variant `quarter`, expected one of `any`, `beat`, `eighth`, `sixteenth`");
  // describe gives the kind and, for scalars, the value as JSON would show it, so the string
  // "7000" and the float 7000.0 can be told apart in the message.
  EXPECT_EQ(invalid_type(describe(Value("7000")), "u16"), "invalid type: string \"7000\", expected u16");
  EXPECT_EQ(invalid_type(describe(Value(7000.0)), "u16"),
            "invalid type: floating point `7000.0`, expected u16");
  // The invalid value wording is for the right kind of number outside the allowed range: -1 is an
  // integer but no u16.
  EXPECT_EQ(invalid_value(describe(Value(-1)), "u16"), "invalid value: integer `-1`, expected u16");
  EXPECT_EQ(invalid_type(describe(Value(true)), "a string"),
            "invalid type: boolean `true`, expected a string");
  EXPECT_EQ(invalid_type(describe(Value::array()), "a string"), "invalid type: sequence, expected a string");
  EXPECT_EQ(invalid_type(describe(Value::object()), "a string"), "invalid type: map, expected a string");
  EXPECT_EQ(invalid_type(describe(Value(nullptr)), "a string"), "invalid type: null, expected a string");
  EXPECT_EQ(invalid_length(3, "struct Beat with 4 elements"),
            "invalid length 3, expected struct Beat with 4 elements");
  EXPECT_EQ(missing_field("t"), "missing field `t`");
  EXPECT_EQ(duplicate_field("kind"), "duplicate field `kind`");
  EXPECT_EQ(at_position("x", 2, 7), "x at line 2 column 7");
}

}  // namespace
}  // namespace tamrix::json
