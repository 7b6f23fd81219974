/*
 * Checks targets and the messages inside them as they go between records, JSON text and
 * json::Value. targets_text wraps the list writer in an object so that tests can compare whole
 * strings, and full_target gives a record with most fields set. The tests cover defaults,
 * positional arrays, exact error messages and round trips through the different readers. Kinds get
 * extra care: each has a known member for the program's use and a text of its own that must be
 * written back unchanged, even when the program gives it no meaning.
 */
#include "documents/target.hpp"
#include "documents/target_json.hpp"
#include "documents/target_codec.hpp"

#include <gtest/gtest.h>

#include "test_support/json_text.hpp"

#include <string>

#include "json/json.hpp"

namespace tamrix {
namespace {

using test_support::parsed;

// write_targets adds a targets key to an object that is already open, so a writer has to be set up
// around it. close() ends the object and must run before the string is returned, or the last brace
// would be absent.
std::string targets_text(const std::vector<Target>& targets) {
  std::string out;
  json::ObjectWriter w(out);
  write_targets(w, targets);
  w.close();
  return out;
}

// Pins the key order for one default target. cueId and address are optional and show as null when
// absent, while the other texts show as empty strings.
constexpr const char* default_target_text =
    R"({"targets":[{"id":"","kind":"","name":"","cueId":null,"address":null,"args":[],"upArgs":[],"host":"",)"
    R"("port":0,"key":"","msgs":[],"learned":"","ptype":"","piano":false}]})";

TEST(Targets, EmptyObjectIsTheDefaultTargetWithEveryKeyWritten) {
  auto t = target_from_text("{}");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(*t, Target{});
  EXPECT_FALSE(t->cueId);
  EXPECT_EQ(targets_text({*t}), default_target_text);
  EXPECT_EQ(targets_text({}), R"({"targets":[]})");
  EXPECT_EQ(target_field_index("piano"), 13u);
  // The fourteen fields have the indexes 0 to 13, and 14, one past the last, means unknown. Names
  // are case-sensitive, so Kind is not found.
  EXPECT_EQ(target_field_index("Kind"), 14u);
}

TEST(Targets, OptionalTextsKeepAbsentApartFromEmpty) {
  // Covers the three states of an optional text: null, empty and filled. Null and a key that is
  // not there both read as absent.
  auto t = targets_from_text(R"([{"cueId":null},{"cueId":"","address":""},{"address":"/a"}])");
  ASSERT_TRUE(t) << t.error();
  EXPECT_FALSE((*t)[0].cueId);
  ASSERT_TRUE((*t)[1].cueId);
  EXPECT_EQ(*(*t)[1].cueId, "");
  EXPECT_EQ(*(*t)[2].address, "/a");
  const std::string text = targets_text(*t);
  EXPECT_NE(text.find(R"("name":"","cueId":"","address":"",)"), std::string::npos) << text;
  // Cuts the list out of its wrapper: the prefix {"targets": is 11 characters long and the closing
  // brace is one more, so 12 are taken off the length. The same cut is used in the round trip test
  // below.
  EXPECT_EQ(targets_from_text(text.substr(11, text.size() - 12)), *t);
}

TEST(Targets, FieldTypesAndTheirErrors) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  // Ports end at 65535 and must be written as integers: 7e3 counts as a float, is shown as 7000.0
  // in the message and is refused although it would fit. The address of a target may be null, but
  // the address of a message may not. The last case shows that unknown keys are skipped with all
  // their nested content, and that PORT is such a key, so its text value does no harm.
  const Case cases[] = {
      {R"({"port":65535})", ""},
      {R"({"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 13"},
      {R"({"port":-1})", "invalid value: integer `-1`, expected u16 at line 1 column 10"},
      {R"({"port":7000.0})", "invalid type: floating point `7000.0`, expected u16 at line 1 column 14"},
      {R"({"port":7e3})", "invalid type: floating point `7000.0`, expected u16 at line 1 column 11"},
      {R"({"port":"7000"})", "invalid type: string \"7000\", expected u16 at line 1 column 14"},
      {R"({"host":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"address":5})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"piano":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 14"},
      {R"({"args":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"msgs":[{"choices":2.5}]})",
       "invalid type: floating point `2.5`, expected i32 at line 1 column 23"},
      {R"({"msgs":[{"choices":2147483648}]})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 30"},
      {R"({"msgs":[{"address":null}]})", "invalid type: null, expected a string at line 1 column 24"},
      {R"({"kind":"res","kind":"osc"})", "duplicate field `kind` at line 1 column 20"},
      {R"(["a","b","c","d","e",[],[],"h",1,"k",[],"l","p",true,"x"])",
       "trailing characters at line 1 column 54"},
      {"null", "invalid type: null, expected struct Target at line 1 column 4"},
      {R"({"Color":"#fff","kind":"foo","extra":{"a":[1,{"b":null}]},"PORT":"x"})", ""},
  };
  for (const auto& c : cases) {
    auto t = target_from_text(c.text);
    if (*c.error == 0) {
      // error() runs only when the check fails and the message is built, so a target that was read
      // is not asked for an error.
      EXPECT_TRUE(t) << c.text << ": " << t.error();
    } else {
      ASSERT_FALSE(t) << c.text;
      EXPECT_EQ(t.error(), c.error) << c.text;
    }
  }
  auto foo = target_from_text(R"({"kind":"foo","extra":1})");
  ASSERT_TRUE(foo);
  // A kind the program does not know is no error. Its text is kept, unlike the extra key, which is
  // gone once the target is written.
  EXPECT_EQ(foo->kind.text(), "foo");
  EXPECT_EQ(targets_text({*foo}).find("extra"), std::string::npos);
}

TEST(Targets, ArrayFormAndValueForms) {
  // The first three positions are id, kind and name; the remaining fields, port among them, keep
  // their defaults.
  auto t = target_from_text(R"(["t1", "res", "Clip"])");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->id, "t1");
  EXPECT_EQ(t->kind.text(), "res");
  EXPECT_EQ(t->name, "Clip");
  EXPECT_EQ(t->port, 0);

  // A JSON value holds each key once: the later one stands.
  json::Value dup = parsed(R"({"kind":"res","kind":"osc"})");
  // The text reader refuses the same input with a duplicate field error, so the two paths differ
  // on purpose for repeated keys.
  EXPECT_EQ(target_from_value_ref(dup)->kind.text(), "osc");
  auto long_value =
      target_from_value(parsed(R"(["a","b","c",null,null,[],[],"h",1,"k",[],"l","p",true,"x"])"));
  ASSERT_FALSE(long_value);
  // One element more than the fourteen fields. Here the length is reported, where the text reader
  // speaks of trailing characters.
  EXPECT_EQ(long_value.error(), "invalid length 15, expected fewer elements in array");
  auto port_value = target_from_value_ref(parsed(R"({"port":-1})"));
  ASSERT_FALSE(port_value);
  EXPECT_EQ(port_value.error(), "invalid value: integer `-1`, expected u16");
}

TEST(Targets, OneBadTargetFailsTheWholeList) {
  auto t = targets_from_text(R"([{},{},{"port":true},{},{}])");
  // There is no partial result: the two good targets before the bad one and the two after it are
  // lost as well.
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), "invalid type: boolean `true`, expected u16 at line 1 column 19");
  auto v = targets_from_value(parsed(R"([{},{},{"port":true},{},{}])"));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "invalid type: boolean `true`, expected u16");
}

// cueId is left unset so that an absent optional text takes part in the round trip. The host keeps
// its outer spaces and the name its quotes, which shows that the readers and writers neither trim
// nor alter texts.
Target full_target() {
  Target t;
  t.id = "t2";
  t.kind = TargetKind::res;
  t.name = "Layer 1 \"Clip\"";
  t.address = "/composition/layers/1/clips/2/connect";
  t.args = {{OscArgKind::int_, json::Value(1)}};
  t.upArgs = {{OscArgKind::float_, json::Value(0.25)}};
  t.host = " 10.0.0.2 ";
  t.port = 7001;
  t.key = "n:1:60";
  TargetMsg m;
  m.address = "/composition/tempocontroller/resync";
  m.args = {{OscArgKind::bool_, json::Value(true)}};
  m.kind = TargetMsgKind::event;
  m.choices = -1;
  // A default message after a full one shows that the values of the first do not leak into the
  // second.
  t.msgs = {m, TargetMsg{}};
  t.learned = "Button 1";
  t.ptype = OpenKind<TargetParamKind>::parse("event");
  t.piano = true;
  return t;
}

TEST(Targets, WrittenTargetsReadBackThroughEveryReader) {
  const std::vector<Target> list{full_target(), Target{}};
  const std::string text = targets_text(list);
  const std::string array = text.substr(11, text.size() - 12);
  EXPECT_EQ(targets_from_text(array), list);
  EXPECT_EQ(targets_from_value(parsed(array)), list);
  EXPECT_EQ(targets_from_value_ref(parsed(array)), list);

  json::Value holder = json::Value::object();
  // Stores the list under the targets key of a value that is already an object, as the text writer
  // does with an open object.
  target_to_value(holder, list);
  EXPECT_EQ(targets_from_value_ref(holder["targets"]), list);
  std::vector<std::string> keys;
  for (auto it = holder["targets"][0].begin(); it != holder["targets"][0].end(); ++it)
    keys.push_back(it.key());
  // The value form sorts the keys, while the text form begins with id and kind.
  EXPECT_EQ(keys, (std::vector<std::string>{"address", "args", "cueId", "host", "id", "key", "kind",
                                            "learned", "msgs", "name", "piano", "port", "ptype", "upArgs"}));
  // An absent optional text is stored as null and its key stays, so each written target has the
  // same set of keys.
  EXPECT_TRUE(holder["targets"][0]["cueId"].is_null());
  EXPECT_EQ(json::dump(target_msgs_to_value({TargetMsg{}})),
            R"([{"address":"","args":[],"choices":0,"kind":"","upArgs":[]}])");
}

TEST(Targets, PortBuiltAsASignedIntegerReads) {
  // Numbers built from int literals are signed. They must still read into the unsigned port, and
  // into choices one level deeper.
  auto t = target_from_value_ref(
      json::Value{{"port", 7000}, {"msgs", json::Value::array({json::Value{{"choices", 3}}})}});
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->port, 7000);
  EXPECT_EQ(t->msgs[0].choices, 3);
}

TEST(TargetMessages, DefaultsAndArrayForm) {
  // One list mixes an empty object, a positional array and a partial object. The array gives only
  // the address, so its args stay empty, and choices may be negative.
  auto m = target_msg_from_text(R"([{}, ["/composition/tempocontroller/resync"], {"choices":-1}])");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ((*m)[0], TargetMsg{});
  EXPECT_EQ((*m)[1].address, "/composition/tempocontroller/resync");
  EXPECT_TRUE((*m)[1].args.empty());
  EXPECT_EQ((*m)[2].choices, -1);
  std::string out;
  write_target_msgs(out, {TargetMsg{}});
  // Here the order is address, args, upArgs, kind, choices, which is also the order the positional
  // form follows.
  EXPECT_EQ(out, R"([{"address":"","args":[],"upArgs":[],"kind":"","choices":0}])");
  auto six = target_msg_from_value_ref(parsed(R"([["/a",[],[],"k",1,2]])"));
  ASSERT_FALSE(six);
  // A message has five fields, so a sixth element fails the read.
  EXPECT_EQ(six.error(), "invalid length 6, expected fewer elements in array");
  EXPECT_EQ(target_msg_field_index("choices"), 4u);
  // The index one past the five fields stands for an unknown name.
  EXPECT_EQ(target_msg_field_index("other"), 5u);
}

// Every kind text reads to its member and is written back byte for byte, through the text
// writer and the value writer; a text the program gives no meaning keeps its own.
TEST(Targets, KindTextsReadToTheirMemberAndWriteBackUnchanged) {
  struct Case {
    const char* text;
    TargetKind kind;
  };
  // The match is exact: MIDI in capitals and res with a space after it both become other. The
  // empty text is other as well, though for messages it has a member of its own.
  const Case cases[] = {
      {"res", TargetKind::res},   {"osc", TargetKind::osc},    {"tc", TargetKind::tc},
      {"midi", TargetKind::midi}, {"", TargetKind::other},     {"MIDI", TargetKind::other},
      {"dmx", TargetKind::other}, {"res ", TargetKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = std::string(R"({"kind":")") + c.text + R"("})";
    auto t = target_from_text(text);
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(t->kind.which(), c.kind);
    // For the texts that map to other, the member alone could not tell dmx from MIDI; the kept
    // text is what tells them apart and what gets written.
    EXPECT_EQ(t->kind.text(), c.text);
    // Compares whole kinds, so the value reader has to agree with the text reader on member and
    // text alike.
    EXPECT_EQ(target_from_value_ref(parsed(text))->kind, t->kind);
    EXPECT_EQ(target_to_value(*t)["kind"], json::Value(c.text));
    std::string out;
    write_target(out, *t);
    EXPECT_NE(out.find(std::string(R"("kind":")") + c.text + "\","), std::string::npos) << out;
  }
}

TEST(TargetMessages, KindTextsReadToTheirMemberAndWriteBackUnchanged) {
  struct Case {
    const char* text;
    TargetMsgKind kind;
  };
  // The empty text is none, not other, because a message without a kind is the default. Range with
  // a capital shows that case matters here too.
  const Case cases[] = {
      {"", TargetMsgKind::none},       {"event", TargetMsgKind::event},   {"clip", TargetMsgKind::clip},
      {"hold", TargetMsgKind::hold},   {"toggle", TargetMsgKind::toggle}, {"step", TargetMsgKind::step},
      {"set", TargetMsgKind::set},     {"range", TargetMsgKind::range},   {"Range", TargetMsgKind::other},
      {"fader", TargetMsgKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = std::string(R"([{"kind":")") + c.text + R"("}])";
    auto m = target_msg_from_text(text);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ((*m)[0].kind.which(), c.kind);
    std::string out;
    write_target_msgs(out, *m);
    // The rest of the message is at its defaults, so the complete output can be compared and only
    // the kind changes from case to case.
    EXPECT_EQ(
        out, std::string(R"([{"address":"","args":[],"upArgs":[],"kind":")") + c.text + R"(","choices":0}])");
    EXPECT_EQ(target_msgs_to_value(*m)[0]["kind"], json::Value(c.text));
  }
  // The empty text is the default record's kind.
  EXPECT_EQ(TargetMsg{}.kind, TargetMsgKind::none);
}

}  // namespace
}  // namespace tamrix
