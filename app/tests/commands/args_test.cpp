/*
 * Checks how command arguments are read from a JSON payload and the exact text of each rejection.
 * An Args object is built from a command name and a payload; its readers return either the value
 * or an error that names the key, the command and the reason. Some payloads are built in code,
 * while others are parsed from text, so that integers too wide for 64 bits keep their written
 * digits. Those digits travel in the payload's big_integers, which the parser fills and payload_of
 * attaches.
 */
#include "commands/args.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <type_traits>

#include "json/json.hpp"

namespace {

using nlohmann::json;
using tamrix::commands::Args;
using tamrix::platform::Payload;

// Builds the opening shared by the rejections. With key "s" and command "cmd" it gives "invalid
// args `s` for command `cmd`: ", and the reason follows.
std::string reason_prefix(const char* key, const char* command) {
  return std::string("invalid args `") + key + "` for command `" + command + "`: ";
}

TEST(Args, TypesAndRanges) {
  // The two large values sit on either side of the u32 limit: 4294967295 is the last that fits and
  // 4294967296 is one too many.
  const Payload p = json{{"s", "text"},
                         {"b", true},
                         {"one", 1},
                         {"f", 2.5},
                         {"neg", -3},
                         {"big", 4294967296ULL},
                         {"u32max", 4294967295ULL},
                         {"list", {"a", "b"}},
                         {"mixed", {"a", 1}},
                         {"null", nullptr},
                         {"obj", {{"k", 1}}}};
  const Args a("cmd", p);
  EXPECT_EQ(a.text("s").value(), "text");
  EXPECT_EQ(a.boolean("b").value(), true);
  // An integer is not converted to a boolean, not even 1.
  EXPECT_EQ(a.boolean("one").error(),
            reason_prefix("one", "cmd") + "invalid type: integer `1`, expected a boolean");
  // A number argument accepts integers as well as fractions.
  EXPECT_EQ(a.number("one").value(), 1.0);
  EXPECT_EQ(a.number("f").value(), 2.5);
  EXPECT_EQ(a.number("s").error(), reason_prefix("s", "cmd") + "invalid type: string \"text\", expected f64");
  EXPECT_EQ(a.u64("big").value(), 4294967296ULL);
  EXPECT_EQ(a.optional_u32("u32max").value(), 4294967295u);
  EXPECT_EQ(a.optional_u32("big").error(),
            reason_prefix("big", "cmd") + "invalid value: integer `4294967296`, expected u32");
  // For optional arguments, null and a missing key mean the same: no value.
  EXPECT_EQ(a.optional_u32("null").value(), std::nullopt);
  EXPECT_EQ(a.optional_u32("absent").value(), std::nullopt);
  // Optional covers absence only; a present value of the wrong type is still an error.
  EXPECT_EQ(a.optional_boolean("s").error(),
            reason_prefix("s", "cmd") + "invalid type: string \"text\", expected a boolean");
  EXPECT_EQ(a.optional_number("null").value(), std::nullopt);
  EXPECT_EQ(a.text_list("list").value(), (std::vector<std::string>{"a", "b"}));
  // One bad element rejects the whole list. The reason describes that element, while the prefix
  // names the list's key.
  EXPECT_EQ(a.text_list("mixed").error(),
            reason_prefix("mixed", "cmd") + "invalid type: integer `1`, expected a string");
  EXPECT_EQ(a.text_list("obj").error(),
            reason_prefix("obj", "cmd") + "invalid type: map, expected a sequence");
  // A plain value read tells null from absence: null is a value, and a missing key is an error.
  EXPECT_EQ(a.value("null").value(), nullptr);
  EXPECT_EQ(a.value("absent").error(),
            reason_prefix("absent", "cmd") + "command cmd missing required key absent");
  EXPECT_EQ(a.text("list").error(),
            reason_prefix("list", "cmd") + "invalid type: sequence, expected a string");
}

// A payload read from JSON text, as the shells read the page's calls.
Payload payload_of(std::string_view text) {
  // Must outlive the parse call, which records here the integers that the parsed JSON value cannot
  // hold exactly.
  tamrix::json::BigIntegers big;
  auto v = tamrix::json::parse(text, big);
  // A parse failure marks the test as failed but does not stop it; the payload is then null.
  EXPECT_TRUE(v) << text;
  Payload p = v ? std::move(*v) : json();
  // Without this step the payload would lose the written digits, and messages could not name a
  // wide integer as it was typed.
  p.big_integers = std::move(big);
  return p;
}

// The reading of one argument: the number read, or the reason of the rejection.
template <typename T>
std::string outcome(const std::expected<T, std::string>& r, const char* key, const char* command) {
  // Strips the expected prefix so the tables can list bare reasons. An error without it is marked
  // "unwrapped: ", which makes the comparison fail and shows the full text.
  if (!r) {
    const std::string prefix = reason_prefix(key, command);
    return r.error().starts_with(prefix) ? r.error().substr(prefix.size()) : "unwrapped: " + r.error();
  }
  // An optional needs two dereferences, one for the result and one for the value; an empty one is
  // shown as "none".
  if constexpr (std::is_same_v<T, std::optional<std::uint32_t>>)
    return *r ? std::to_string(**r) : "none";
  else
    return std::to_string(*r);
}

TEST(Args, IntegersAtAndBeyondTheWidthsFromText) {
  // One literal with the outcome expected from each reader, either the number as text or the
  // reason for rejecting it.
  struct Case {
    const char* literal;
    const char* as_u64;
    const char* as_u32;
  };
  // The rows step over each limit: 2^32 - 1 and 2^32 for u32, 2^64 - 1 and 2^64 for u64, then
  // -2^63 and one below it. A negative zero reads as 0, but -1 is out of range for both types.
  const Case cases[] = {
      {"0", "0", "0"},
      {"-0", "0", "0"},
      {"4294967295", "4294967295", "4294967295"},
      {"4294967296", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"18446744073709551615", "18446744073709551615",
       "invalid value: integer `18446744073709551615`, expected u32"},
      // Past the 64-bit range an integer is still an integer, out of range.
      {"18446744073709551616", "invalid value: integer `18446744073709551616`, expected u64",
       "invalid value: integer `18446744073709551616`, expected u32"},
      {"123456789012345678901234567890123456789",
       "invalid value: integer `123456789012345678901234567890123456789`, expected u64",
       "invalid value: integer `123456789012345678901234567890123456789`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u64", "invalid value: integer `-1`, expected u32"},
      {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {"-9223372036854775809", "invalid value: integer `-9223372036854775809`, expected u64",
       "invalid value: integer `-9223372036854775809`, expected u32"},
      // A fraction or an exponent makes a float, whatever its size.
      {"1e3", "invalid type: floating point `1000.0`, expected u64",
       "invalid type: floating point `1000.0`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u64",
       "invalid type: floating point `1.0`, expected u32"},
      {"18446744073709551616.0", "invalid type: floating point `1.8446744073709552e19`, expected u64",
       "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {"1e19", "invalid type: floating point `1e19`, expected u64",
       "invalid type: floating point `1e19`, expected u32"},
      {"-1e20", "invalid type: floating point `-1e20`, expected u64",
       "invalid type: floating point `-1e20`, expected u32"},
  };
  for (const Case& c : cases) {
    // The literal is pasted into JSON text, so "1e3" becomes {"n": 1e3}. Going through text
    // matters because C++ integer literals cannot express the widest rows, and the parser has to
    // see the original spelling.
    const Payload p = payload_of(std::string(R"({"n": )") + c.literal + "}");
    const Args a("cmd", p);
    EXPECT_EQ(outcome(a.u64("n"), "n", "cmd"), c.as_u64) << c.literal;
    // The optional reader must reject with the same kind of reason as the required one, naming u32
    // instead of u64.
    EXPECT_EQ(outcome(a.optional_u32("n"), "n", "cmd"), c.as_u32) << c.literal;
  }
}

TEST(Args, AnIntegerBeyond64BitsIsNamedAsWrittenWhereverItIsRefused) {
  // Puts wide integers at the top level, inside a list, under a repeated key and inside a nested
  // object, so the remembered digits must be matched to the right place.
  const Payload p = payload_of(
      R"({"big": 18446744073709551616, "list": ["a", -9223372036854775809],
          "again": 18446744073709551616, "again": 1.5, "nested": {"n": 18446744073709551616}})");
  const Args a("cmd", p);
  EXPECT_EQ(outcome(a.boolean("big"), "big", "cmd"),
            "invalid type: integer `18446744073709551616`, expected a boolean");
  // The first element is a valid string, so the refusal comes from the second, whose digits are
  // kept although it is inside a list.
  EXPECT_EQ(a.text_list("list").error(),
            reason_prefix("list", "cmd") + "invalid type: integer `-9223372036854775809`, expected a string");
  // A number argument takes it as the float nearest to it.
  EXPECT_EQ(a.number("big").value(), 18446744073709551616.0);
  // The later of two values under one key is the one read.
  EXPECT_EQ(outcome(a.u64("again"), "again", "cmd"), "invalid type: floating point `1.5`, expected u64");
  // The object itself is refused as a map; the wide integer inside it plays no part in the
  // message.
  EXPECT_EQ(a.text("nested").error(),
            reason_prefix("nested", "cmd") + "invalid type: map, expected a string");
  // A value built in the program, with no text behind it, names what it holds.
  const Payload built = json{{"big", 18446744073709551616.0}};
  // Here 2^64 is held as a double with no recorded digits, so it is reported as a floating point
  // value and not as an out-of-range integer.
  EXPECT_EQ(outcome(Args("cmd", built).u64("big"), "big", "cmd"),
            "invalid type: floating point `1.8446744073709552e19`, expected u64");
}

TEST(Args, PayloadThatIsNotAnObjectHasNoKeys) {
  // An array, a number and a string. Looking up a key in any of them must give the ordinary
  // missing-key error rather than a complaint about the payload's type.
  for (const Payload& p : {Payload(json::array({1})), Payload(json(5)), Payload(json("x"))}) {
    const Args a("get_log", p);
    EXPECT_EQ(a.u64("since").error(),
              "invalid args `since` for command `get_log`: command get_log missing required key since");
  }
}

TEST(Args, RecordReaderMessageIsTheReason) {
  const Payload p = json{{"doc", {{"n", 1}}}};
  const Args a("save_song", p);
  // Stands in for a record parser: it rejects an object without "ok" and supplies just the bare
  // reason, leaving the key and command to Args.
  auto reader = [](const json& v) -> std::expected<int, std::string> {
    if (!v.contains("ok")) return std::unexpected(std::string("missing field `ok`"));
    return 1;
  };
  EXPECT_EQ(a.record("doc", reader).error(),
            "invalid args `doc` for command `save_song`: missing field `ok`");
  // The key is absent, so the result is empty and not an error; the reader's own complaint about a
  // missing "ok" must not appear.
  EXPECT_EQ(a.optional_record("nothing", reader).value(), std::nullopt);
}

}  // namespace
