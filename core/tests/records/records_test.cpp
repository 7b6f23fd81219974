// Enumerations, OSC arguments and pad rules: their JSON forms and reader failures.
#include <gtest/gtest.h>

#include "test_support/json_text.hpp"

#include <string>

#include "records/enum_json.hpp"
#include "records/enums.hpp"
#include "json/json_read.hpp"
#include "records/osc_arg.hpp"
#include "records/osc_arg_json.hpp"
#include "records/pad_rule.hpp"
#include "records/pad_rule_json.hpp"

namespace tamrix {
namespace {

// The exact text of a rule with nothing set. It fixes the order of the 18 fields as well as their
// defaults, and both are relied on by the array form, which reads values by position.
constexpr const char* default_rule_text =
    R"({"source":"accent","min":0.5,"bars":4,"every":1,"skip":0,"minGapMs":0,"grid":"any","levelMin":1,)"
    R"("levelMax":5,"kinds":[],"ranges":[],"added":[],"removed":[],"pattern":false,"max":1.0,"perBar":0,)"
    R"("pos":[],"snap":false})";

using test_support::parsed;

// An index belongs to one enumeration: build is 16 among the rule sources, 2 among the section
// kinds and 0 among the event kinds. Inserting a name in the middle of a declaration shifts the
// ones after it.
TEST(Enumerations, NamesAndIndicesFollowDeclarationOrder) {
  EXPECT_EQ(rule_source_variant_index("build"), 16u);
  EXPECT_EQ(rule_source_variant_index("fill"), 19u);
  EXPECT_EQ(section_kind_variant_index("build"), 2u);
  EXPECT_EQ(enum_name(EventKind::build), "build");
  EXPECT_EQ(static_cast<int>(EventKind::build), 0);
  // break and float are C++ keywords, so the enumerators end in an underscore that must not reach
  // the JSON name.
  EXPECT_EQ(enum_name(RuleSource::break_), "break");
  EXPECT_EQ(enum_name(SectionKind::break_), "break");
  EXPECT_EQ(enum_name(PadMode::float_), "float");
  EXPECT_EQ(hit_kind_variant_index("vocal"), 6u);
  EXPECT_EQ(spread_variant_index("random"), 4u);
  EXPECT_EQ(grid_variant_index("sixteenth"), 3u);
  // Names are matched exactly, with case, and an empty name finds nothing.
  EXPECT_FALSE(grid_variant_index("Beat"));
  EXPECT_FALSE(rule_source_variant_index(""));
  // The last index checked above is 19, so 20 names means that fill closes the table.
  EXPECT_EQ(EnumNames<RuleSource>::names.size(), 20u);
}

// An enumeration read on its own, from text and from both kinds of JSON value.
template <class E>
std::expected<E, std::string> enum_text(std::string_view text) {
  // The text path knows where it stands, so its messages end with a line and column.
  return json::read_text(text, [](json::TextIn& in) { return read_enum<E>(in); });
}
// A JSON value has no positions, so the same failure is worded here without a line and column.
template <class E>
std::expected<E, std::string> enum_value(const json::Value& v) {
  return json::read_value<false>(v, [](json::ValueRef& in) { return read_enum<E>(in); });
}

// A name may come as a string or as an object whose one key is the name and whose value is null.
// The spaces in the second check show that white space around the tokens is accepted.
TEST(Enumerations, ReadFromANameOrAnObjectOfOneNullMember) {
  EXPECT_EQ(enum_text<Grid>("\"eighth\""), Grid::eighth);
  EXPECT_EQ(enum_text<Grid>(" {\"eighth\" : null} "), Grid::eighth);
  EXPECT_EQ(enum_value<Grid>(parsed("{\"beat\":null}")), Grid::beat);
  EXPECT_EQ(enum_value<ArmWhen>(json::Value("play")), ArmWhen::play);

  struct Case {
    const char* text;
    const char* from_text;
    const char* from_value;
  };
  // Each input is read both ways because the messages differ in more than the position. Text stops
  // at the first character that cannot fit, so a second key fails at the comma in column 12, while
  // a value is already complete and can be described as a whole, as a map of the wrong size.
  const Case cases[] = {
      {"\"quarter\"",
       "unknown variant `quarter`, expected one of `any`, `beat`, `eighth`, `sixteenth` at line 1 column 9",
       "unknown variant `quarter`, expected one of `any`, `beat`, `eighth`, `sixteenth`"},
      {"{\"beat\":1}", "invalid type: integer `1`, expected unit at line 1 column 9",
       "invalid type: integer `1`, expected unit"},
      // In text, an object of no key or of two keys is not one of the two forms: a syntax error.
      {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
      {"{\"any\":null,\"beat\":null}", "expected `}` at line 1 column 12",
       "invalid value: map, expected map with a single key"},
      {"{\"Any\":null}",
       "unknown variant `Any`, expected one of `any`, `beat`, `eighth`, `sixteenth` at line 1 column 6",
       "unknown variant `Any`, expected one of `any`, `beat`, `eighth`, `sixteenth`"},
      {"{\"any\":[]}", "invalid type: sequence, expected unit at line 1 column 8",
       "invalid type: sequence, expected unit"},
      {"3", "expected value at line 1 column 1", "invalid type: integer `3`, expected string or map"},
      {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
      {"[\"any\"]", "expected value at line 1 column 1", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    auto t = enum_text<Grid>(c.text);
    ASSERT_FALSE(t) << c.text;
    EXPECT_EQ(t.error(), c.from_text);
    auto v = enum_value<Grid>(parsed(c.text));
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error(), c.from_value);
  }
  // This can happen only with text: the input ends after 11 characters with the object still open.
  auto open = enum_text<Grid>("{\"any\":null");
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error(), "EOF while parsing an object at line 1 column 11");
  auto rec = enum_text<ArmWhen>("\"Rec\"");
  ASSERT_FALSE(rec);
  // With just two names the message joins them with or, where longer lists say one of.
  EXPECT_EQ(rec.error(), "unknown variant `Rec`, expected `rec` or `play` at line 1 column 5");
}

TEST(OscArgs, BothKeysAreRequired) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A missing key is named in the order of declaration, so an empty object reports type and not
  // value. The columns follow the reader: a missing key is found at the closing brace, a repeated
  // one at the end of its second name.
  const Case cases[] = {
      {"[{\"type\":\"int\"}]", "missing field `value` at line 1 column 15"},
      {"[{\"value\":1}]", "missing field `type` at line 1 column 12"},
      {"[{}]", "missing field `type` at line 1 column 3"},
      {"[[\"int\"]]", "invalid length 1, expected struct OscArg with 2 elements at line 1 column 8"},
      {"[[\"int\",1,2]]", "trailing characters at line 1 column 11"},
      {"[{\"type\":\"int\",\"type\":\"float\",\"value\":1}]", "duplicate field `type` at line 1 column 21"},
      {"[{\"type\":null,\"value\":1}]", "invalid type: null, expected a string at line 1 column 13"},
      {"[5]", "invalid type: integer `5`, expected struct OscArg at line 1 column 2"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = osc_arg_from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The text reader meets the third element in column 11 and calls it trailing. The value reader
  // knows the length beforehand and names it as 3, so the two messages differ on purpose.
  auto long_value = osc_args_from_value(parsed("[[\"int\",1,2]]"));
  ASSERT_FALSE(long_value);
  EXPECT_EQ(long_value.error(), "invalid length 3, expected fewer elements in array");
  // This reader takes one argument, while osc_args_from_value above takes the list, hence the
  // single pair of brackets.
  auto short_value = osc_arg_from_value(parsed("[\"int\"]"));
  ASSERT_FALSE(short_value);
  EXPECT_EQ(short_value.error(), "invalid length 1, expected struct OscArg with 2 elements");
}

TEST(OscArgs, ValuesAreKeptAsReadAndWrittenBack) {
  // The five arguments cover integer and float, the array form, keys in reverse order with an
  // undeclared one, and a nested object. The type x is unknown and is kept with its value all the
  // same.
  auto args = osc_arg_from_text(
      R"([{"type":"int","value":1},{"type":"float","value":1.0},["float",0.5],)"
      R"({"value":null,"type":"s","extra":{"x":[1]}},{"type":"x","value":{"b":1,"a":[true,"t"]}}])");
  ASSERT_TRUE(args) << args.error();
  ASSERT_EQ(args->size(), 5u);
  // 1 and 1.0 must stay different kinds of number, since they are written back as 1 and 1.0.
  EXPECT_TRUE((*args)[0].value.is_number_unsigned());
  EXPECT_TRUE((*args)[1].value.is_number_float());
  EXPECT_EQ((*args)[2].type.text(), "float");
  EXPECT_EQ((*args)[2].value.get<double>(), 0.5);
  EXPECT_TRUE((*args)[3].value.is_null());

  std::string out;
  json::ObjectWriter w(out);
  write_osc_args(w, "args", *args);
  write_osc_args(w, "upArgs", {});
  w.close();
  // The result is in the writer's own form and not a copy of the input: type comes before value,
  // the undeclared key is gone, and the nested object has its keys sorted, a before b.
  EXPECT_EQ(out,
            R"({"args":[{"type":"int","value":1},{"type":"float","value":1.0},{"type":"float","value":0.5},)"
            R"({"type":"s","value":null},{"type":"x","value":{"a":[true,"t"],"b":1}}],"upArgs":[]})");

  // The same list through the value writer and both value readers.
  json::Value v = osc_arg_to_value(*args);
  EXPECT_EQ(json::dump(v[0]), R"({"type":"int","value":1})");
  auto ref = osc_arg_from_value_ref(v);
  ASSERT_TRUE(ref);
  EXPECT_EQ(*ref, *args);
  auto taken = osc_args_from_value(v);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, *args);
  // Numbers can compare equal across kinds, as 1 and 1.0 do, so equality alone would not prove
  // that the float survived. The kind is checked separately.
  EXPECT_TRUE((*taken)[1].value.is_number_float());
}

TEST(OscArgs, DeepValuesAreRefusedFromTextAndFromValues) {
  json::Value deep = 1;
  // Each round wraps the value so far in one more array, ending with 600 levels around the number
  // 1. Moving avoids copying the growing tree, and deep is assigned again before its next use.
  for (int i = 0; i < 600; ++i) {
    json::Value outer = json::Value::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  json::Value arg{{"type", "x"}, {"value", deep}};
  // The limit has to hold on this path too: a value built in code has not passed the text parser,
  // so no earlier check could have stopped it.
  auto ref = osc_arg_from_value_ref(json::Value::array({arg}));
  ASSERT_FALSE(ref);
  EXPECT_EQ(ref.error(), "recursion limit exceeded");
  auto taken = osc_arg_from_value(arg);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "recursion limit exceeded");
  const std::string text =
      "[{\"type\":\"x\",\"value\":" + std::string(600, '[') + std::string(600, ']') + "}]";
  auto from_text = osc_arg_from_text(text);
  ASSERT_FALSE(from_text);
  // Only the start of the message is compared, which leaves the exact depth at which the reader
  // stops open.
  EXPECT_EQ(from_text.error().rfind("recursion limit exceeded at line 1 column ", 0), 0u);
  // Within the bound, nesting is kept.
  json::Value ok{{"type", "x"}, {"value", json::Value::array({json::Value::array({1})})}};
  EXPECT_TRUE(osc_arg_from_value(ok));
}

TEST(PadRules, EmptyObjectIsTheDefaultRuleAndWritesExactly) {
  auto rule = pad_rule_from_text("{}");
  ASSERT_TRUE(rule) << rule.error();
  EXPECT_EQ(*rule, PadRule{});
  EXPECT_EQ(write_pad_rule_json(*rule), default_rule_text);
  // Indices run from 0 to 17, so 18, the number of fields, is the answer for a name that is not
  // declared. Min differs from min by case alone and is not found.
  EXPECT_EQ(pad_rule_field_index("max"), 14u);
  EXPECT_EQ(pad_rule_field_index("Min"), 18u);
}

TEST(PadRules, FieldsReadByTheirTypes) {
  // One text mixes the hard cases: an undeclared Min and foo that must be skipped with their
  // contents, integers for float fields, and both forms of an enumeration inside one list.
  auto r = pad_rule_from_text(
      R"({"source":"kick","Min":7,"foo":{"x":[1,{"y":null}]},"min":1,"kinds":["drop",{"intro":null}],)"
      R"("ranges":[[10,20.5]],"pos":[1,3,0],"levelMin":5,"levelMax":1,"every":0,"added":[1,2.5],)"
      R"("max":0.8,"perBar":2,"snap":true,"grid":"sixteenth"})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->source, RuleSource::kick);
  EXPECT_EQ(r->min, 1.0f);
  EXPECT_EQ(r->kinds, (std::vector<SectionKind>{SectionKind::drop, SectionKind::intro}));
  ASSERT_EQ(r->ranges.size(), 1u);
  EXPECT_EQ(r->ranges[0][0], 10.0);
  EXPECT_EQ(r->ranges[0][1], 20.5);
  EXPECT_EQ(r->pos, (std::vector<std::uint8_t>{1, 3, 0}));
  // The reader checks types and ranges field by field, not how fields relate. A lowest level of 5
  // above a highest of 1 is accepted, as is an every of 0, so code that uses a rule has to cope
  // with both.
  EXPECT_EQ(r->levelMin, 5);
  EXPECT_EQ(r->levelMax, 1);
  EXPECT_EQ(r->every, 0u);
  EXPECT_EQ(r->max, 0.8f);
  EXPECT_EQ(r->grid, Grid::sixteenth);
  EXPECT_TRUE(r->snap);

  // Array form: values by position.
  auto a = pad_rule_from_text(R"(["kick", 0.3])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->source, RuleSource::kick);
  EXPECT_EQ(a->min, 0.3f);
  EXPECT_EQ(a->bars, 4u);

  // Written and read back through every reader.
  const std::string text = write_pad_rule_json(*r);
  EXPECT_EQ(pad_rule_from_text(text), *r);
  EXPECT_EQ(pad_rule_from_value(parsed(text)), *r);
  EXPECT_EQ(pad_rule_from_value_ref(parsed(text)), *r);
  // As a JSON value of its own, a rule carries its 32-bit fields widened.
  const json::Value v = pad_rule_to_value(*r);
  EXPECT_EQ(v["max"].get<double>(), static_cast<double>(0.8f));
  // The keys are sorted in this form, so added comes first, and its 1 has become 1.0 because the
  // list holds doubles.
  EXPECT_EQ(json::dump(v).rfind(R"({"added":[1.0,2.5],"bars":4,"every":0,"grid":"sixteenth",)", 0), 0u)
      << json::dump(v);
  EXPECT_EQ(pad_rule_from_value(v), *r);
}

TEST(PadRules, BadValuesFailTheWholeRule) {
  struct Case {
    const char* text;
    const char* error;
  };
  // An integer field refuses anything written with a fraction or an exponent, even when it is
  // whole: 4.0 and 1e3 both fail as floating point. A number of the right form but the wrong size,
  // such as -1 or 256 for a byte, is an invalid value instead. For a 32-bit float, 1e39 is out of
  // range because the largest is about 3.4e38.
  const Case cases[] = {
      {R"({"bars":4.0})", "invalid type: floating point `4.0`, expected u32 at line 1 column 11"},
      {R"({"bars":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {R"({"bars":1e3})", "invalid type: floating point `1000.0`, expected u32 at line 1 column 11"},
      {R"({"levelMax":256})", "invalid value: integer `256`, expected u8 at line 1 column 15"},
      {R"({"ranges":[[10]]})", "invalid length 1, expected an array of length 2 at line 1 column 15"},
      {R"({"ranges":[[1,2,3]]})", "trailing characters at line 1 column 17"},
      {R"({"ranges":[10,20]})",
       "invalid type: integer `10`, expected an array of length 2 at line 1 column 13"},
      {R"({"ranges":[[1,"2"]]})", "invalid type: string \"2\", expected f64 at line 1 column 17"},
      {R"({"kinds":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {R"({"snap":null})", "invalid type: null, expected a boolean at line 1 column 12"},
      {R"({"pos":[256]})", "invalid value: integer `256`, expected u8 at line 1 column 11"},
      {R"({"grid":"beat","grid":"any"})", "duplicate field `grid` at line 1 column 21"},
      {R"({"source":"Kick"})",
       "unknown variant `Kick`, expected one of `accent`, `hit`, `kick`, `snare`, `hat`, "
       "`beat`, `bar`, `phrase`, `section`, `drop`, `manual`, `snareonly`, `clap`, `bass`, "
       "`vocal`, `offbeat`, `build`, `cut`, `break`, `fill` at line 1 column 16"},
      {R"({"kinds":["chorus"]})",
       "unknown variant `chorus`, expected one of `intro`, `verse`, `build`, `drop`, "
       "`break`, `outro` at line 1 column 18"},
      {R"({"min":1e39})", "invalid value: floating point `1e39`, expected f32 at line 1 column 11"},
      {R"({"max":-1e300})", "invalid value: floating point `-1e300`, expected f32 at line 1 column 13"},
      {"null", "invalid type: null, expected struct PadRule at line 1 column 4"},
      {"[\"accent\",0.5,4,1,0,0,\"any\",1,5,[],[],[],[],false,1,0,[],false,true]",
       "trailing characters at line 1 column 64"},
  };
  for (const auto& c : cases) {
    auto r = pad_rule_from_text(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The same 19 values as a JSON value are reported by length, as no position exists. The pair
  // below follows the same pattern one level down.
  auto long_value =
      pad_rule_from_value(parsed("[\"accent\",0.5,4,1,0,0,\"any\",1,5,[],[],[],[],false,1,0,[],false,true]"));
  ASSERT_FALSE(long_value);
  EXPECT_EQ(long_value.error(), "invalid length 19, expected fewer elements in array");
  auto pair_value = pad_rule_from_value_ref(parsed(R"({"ranges":[[1,2,3]]})"));
  ASSERT_FALSE(pair_value);
  EXPECT_EQ(pair_value.error(), "invalid length 3, expected fewer elements in array");
}

TEST(PadRules, IntegerFieldsTakeEveryWholeNumberInRangeAndNameTheOthers) {
  // A JSON value built by the program holds a small int as a signed integer.
  auto built =
      pad_rule_from_value(json::Value{{"bars", 3}, {"levelMax", 2}, {"pos", json::Value::array({0, 7})}});
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->bars, 3u);
  EXPECT_EQ(built->levelMax, 2);
  EXPECT_EQ(built->pos, (std::vector<std::uint8_t>{0, 7}));
  // A negative number stays an integer of the wrong range and is named with its sign.
  auto negative = pad_rule_from_value_ref(json::Value{{"every", -1}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), "invalid value: integer `-1`, expected u32");

  // "-0" has neither fraction nor exponent: it is the integer 0.
  auto zero = pad_rule_from_text(R"({"bars":-0,"levelMin":-0})");
  ASSERT_TRUE(zero) << zero.error();
  EXPECT_EQ(zero->bars, 0u);
  EXPECT_EQ(zero->levelMin, 0);

  // An integer beyond 64 bits is an integer out of range, not a float.
  auto big = pad_rule_from_text(R"({"bars":99999999999999999999})");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "invalid value: integer `99999999999999999999`, expected u32 at line 1 column 28");
  auto big_negative = pad_rule_from_text(R"({"skip":-99999999999999999999})");
  ASSERT_FALSE(big_negative);
  EXPECT_EQ(big_negative.error(),
            "invalid value: integer `-99999999999999999999`, expected u32 at line 1 column 29");
  // A float field takes such a number as the float it is.
  auto big_min = pad_rule_from_text(R"({"min":99999999999999999999})");
  ASSERT_TRUE(big_min) << big_min.error();
  // The digits are one less than 1e20, far below the spacing of floats at that size, so the
  // nearest float is 1e20f itself.
  EXPECT_EQ(big_min->min, 1e20f);
}

// Written through a double, 0.1f would come out as 0.10000000149011612. The writer has to pick the
// shortest digits that give back the same 32-bit number.
TEST(PadRules, ThirtyTwoBitFloatsKeepTheirShortForm) {
  PadRule r;
  r.min = 0.1f;
  r.max = 1e-3f;
  const std::string text = write_pad_rule_json(r);
  EXPECT_NE(text.find("\"min\":0.1,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"max\":0.001,"), std::string::npos) << text;
  auto back = pad_rule_from_text(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->min, 0.1f);
  // Numbers just inside the 32-bit range are kept; FLT_MAX itself round-trips.
  auto big = pad_rule_from_text(R"({"min":3.4028235e38})");
  ASSERT_TRUE(big) << big.error();
  EXPECT_EQ(pad_rule_from_text(write_pad_rule_json(*big)), *big);
}

// The message of a failed read; empty when it read.
template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
  return r ? std::string() : r.error();
}

// The message of a text reader without its position, as a value reader words it.
std::string without_position(const std::string& message) {
  // The search runs from the end, so a message that quotes the same words from its input loses
  // only the real position.
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

TEST(PadRules, AValueReadFromTextNamesItsIntegersBeyond64BitsAsTheTextReaderDoes) {
  struct Case {
    const char* text;
    const char* error;       // empty: the rule reads
    bool as_in_text = true;  // the text reader gives the same message, with its position
  };
  // The limits are tried from both sides. 18446744073709551615 still fits an unsigned 64-bit
  // number and 18446744073709551616 is one more; -9223372036854775809 is one below the smallest
  // signed one; 4294967295 and 255 are the largest that u32 and u8 accept. Numbers that overflow
  // 64 bits become floats in the value, so their written digits have to come from the separate
  // list.
  const Case cases[] = {
      {R"({"bars":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u32"},
      {R"({"bars":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected u32"},
      {R"({"bars":18446744073709551615})", "invalid value: integer `18446744073709551615`, expected u32"},
      {R"({"bars":4294967295})", ""},
      {R"({"bars":1e3})", "invalid type: floating point `1000.0`, expected u32"},
      {R"({"bars":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"levelMax":18446744073709551616})", "invalid value: integer `18446744073709551616`, expected u8"},
      {R"({"levelMax":-9223372036854775809})", "invalid value: integer `-9223372036854775809`, expected u8"},
      {R"({"levelMax":255})", ""},
      {R"({"levelMax":1e3})", "invalid type: floating point `1000.0`, expected u8"},
      // Inside a list, and in a list of lists.
      {R"({"pos":[1,18446744073709551616]})", "invalid value: integer `18446744073709551616`, expected u8"},
      {R"({"pos":[-9223372036854775809]})", "invalid value: integer `-9223372036854775809`, expected u8"},
      {R"({"pos":[0,255]})", ""},
      {R"({"pos":[1.0]})", "invalid type: floating point `1.0`, expected u8"},
      {R"({"ranges":[[0,1],[18446744073709551616,2]]})", ""},
      // A field of another kind names the integer as written too; a float field takes its float.
      {R"({"source":18446744073709551616})",
       "invalid type: integer `18446744073709551616`, expected string or map", false},
      {R"({"min":18446744073709551616})", ""},
      // A repeated key: the later value is the one read.
      {R"({"bars":18446744073709551616,"bars":2})", ""},
      {R"({"skip":2,"skip":-9223372036854775809})",
       "invalid value: integer `-9223372036854775809`, expected u32", false},
  };
  for (const Case& c : cases) {
    // The list describes one parsed value by its paths, so each case starts with a new one.
    json::BigIntegers big;
    auto value = json::parse(c.text, big);
    ASSERT_TRUE(value) << c.text;
    // Both readers get the same value and list, and they have to agree in message on failure and
    // in content on success.
    auto looked_at = pad_rule_from_value_ref(*value, big);
    auto taken = pad_rule_from_value(*value, big);
    // Reading the first character is enough to tell an empty message from a filled one.
    if (*c.error == '\0') {
      EXPECT_TRUE(looked_at) << c.text << ": " << looked_at.error();
      EXPECT_TRUE(taken) << c.text << ": " << taken.error();
      if (looked_at && taken) {
        EXPECT_EQ(*looked_at, *taken) << c.text;
      }
      continue;
    }
    EXPECT_EQ(error_of(looked_at), c.error) << c.text;
    EXPECT_EQ(error_of(taken), c.error) << c.text;
    // The text reader says the same, with the position added (where it does not refuse the
    // text's form first: a repeated key, a number for an enumeration).
    if (c.as_in_text) {
      EXPECT_EQ(without_position(error_of(pad_rule_from_text(c.text))), c.error) << c.text;
    }
  }
}

TEST(PadRules, IntegersBeyond64BitsAreKnownOnlyWhereTheListSaysTheyStand) {
  json::BigIntegers big;
  // The same number stands in two places, so a lookup by number alone would prove nothing; the
  // path has to decide.
  auto value = json::parse(R"({"rule":{"bars":18446744073709551616},"other":18446744073709551616})", big);
  ASSERT_TRUE(value);
  // Paths are relative to the value read: the member's own list names the field.
  const json::Value& rule = value->at("rule");
  // The field is bars for this list, not rule and then bars, because member has cut off the first
  // step.
  EXPECT_EQ(error_of(pad_rule_from_value_ref(rule, big.member("rule"))),
            "invalid value: integer `18446744073709551616`, expected u32");
  // The root's list does not reach inside the member; without a list the float is what is named.
  EXPECT_EQ(error_of(pad_rule_from_value_ref(rule, big)),
            "invalid type: floating point `1.8446744073709552e19`, expected u32");
  EXPECT_EQ(error_of(pad_rule_from_value_ref(rule)),
            "invalid type: floating point `1.8446744073709552e19`, expected u32");
  // A copy of the value is known by the same paths.
  const json::BigIntegers of_rule = big.member("rule");
  json::Value changed = rule;
  EXPECT_EQ(error_of(pad_rule_from_value_ref(changed, of_rule)),
            "invalid value: integer `18446744073709551616`, expected u32");
  // A path whose value has since changed to something else is passed over: another float, or
  // another kind.
  changed["bars"] = 1.5;
  EXPECT_EQ(error_of(pad_rule_from_value_ref(changed, of_rule)),
            "invalid type: floating point `1.5`, expected u32");
  // The number in the array equals the one recorded, but bars itself is now a sequence. The kind
  // of the value at the path is what counts, and the old digits must not appear in the message.
  changed["bars"] = json::Value::array({18446744073709551616.0});
  EXPECT_EQ(error_of(pad_rule_from_value_ref(changed, of_rule)), "invalid type: sequence, expected u32");
}

TEST(OscArgs, AnIntegerBeyond64BitsIsNamedAsWrittenAndAValueKeepsItsFloat) {
  // Both arguments hold an integer that is too large, but only the second is an error, because a
  // type must be a string while a value may be any number.
  const char* text =
      R"([{"type":"int","value":18446744073709551616},{"type":-9223372036854775809,"value":1}])";
  json::BigIntegers big;
  auto value = json::parse(text, big);
  ASSERT_TRUE(value);
  const std::string expected = "invalid type: integer `-9223372036854775809`, expected a string";
  EXPECT_EQ(error_of(osc_arg_from_value_ref(*value, big)), expected);
  EXPECT_EQ(error_of(osc_args_from_value(*value, big)), expected);
  EXPECT_EQ(without_position(error_of(osc_arg_from_text(text))), expected);
  // An argument's value is any JSON value: the number stays the float the value holds.
  value->at(1)["type"] = "int";
  auto read = osc_arg_from_value_ref(*value, big);
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->at(0).value.is_number_float());
  // 2 to the power 64 is exact as a double, so an equality check is sound here.
  EXPECT_EQ(read->at(0).value.get<double>(), 18446744073709551616.0);
}

// Each type text reads to its kind and is written back as it was read; any other text sends a
// string and keeps its own text.
TEST(OscArgs, TypeTextsReadToTheirKindAndWriteBackUnchanged) {
  struct Case {
    const char* text;
    OscArgKind kind;
  };
  // Four exact names have a kind of their own. A capital letter, a trailing space, a short form or
  // an empty text is enough to make the type other.
  const Case cases[] = {
      {"int", OscArgKind::int_},      {"float", OscArgKind::float_}, {"bool", OscArgKind::bool_},
      {"string", OscArgKind::string}, {"", OscArgKind::other},       {"Int", OscArgKind::other},
      {"s", OscArgKind::other},       {"int ", OscArgKind::other},   {"blob", OscArgKind::other},
  };
  for (const Case& c : cases) {
    // The text is laid out as the writer would do it, without spaces and with type before value,
    // so it can be compared with the output character by character.
    const std::string text = std::string(R"([{"type":")") + c.text + R"(","value":1}])";
    SCOPED_TRACE(text);
    auto args = osc_arg_from_text(text);
    ASSERT_TRUE(args);
    ASSERT_EQ(args->size(), 1u);
    // The kind is what code acts on, while the text is what gets written. Both are checked because
    // several different texts share the kind other and could not be restored from it.
    EXPECT_EQ((*args)[0].type.which(), c.kind);
    std::string out;
    json::ObjectWriter w(out);
    write_osc_args(w, "a", *args);
    w.close();
    // Wrapping the input in an object under a gives the expected output, so a type text that was
    // trimmed, lowered or replaced would show at once.
    EXPECT_EQ(out, std::string(R"({"a":)") + text + "}");
    // The value form must keep the type text too, not just the kind.
    EXPECT_EQ(osc_arg_to_value(*args), parsed(text));
  }
}

}  // namespace
}  // namespace tamrix
