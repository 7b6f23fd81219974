/*
 * Checks that settings survive the trip between the Settings record, its JSON text and a
 * json::Value, and that bad input is turned down with an exact message. Text passes through
 * settings_from_text and write_settings_json, values through settings_from_value and
 * settings_to_value. A missing key takes its default, while one bad value fails the whole read.
 * The last test feeds damaged copies of a valid text to the text reader.
 */
#include "documents/settings.hpp"
#include "documents/settings_json.hpp"

#include <gtest/gtest.h>

#include "test_support/json_text.hpp"

#include <random>
#include <string>

#include "json/json.hpp"

namespace tamrix {
namespace {

using test_support::parsed;

// The text pins the order of the fields and the form of the numbers: latencyMs is a float and is
// written 0.0, while the ports are integers and have no decimal point. A changed default, a new
// field or a moved one has to be carried over here and into the size checked below.
constexpr const char* default_settings_text =
    R"({"version":2,"lang":"vi","arm":true,"when":"rec","liveOsc":true,"latencyMs":0.0,"midiOut":true,)"
    R"("midiPort":"","resolume":{"host":"127.0.0.1","restPort":8080,"oscPort":7000,"oscFromTc":true},)"
    R"("bpmSync":{"on":false,"everyBars":4},"keys":{},"lastSong":"","showLanes":["kick","snare","clap","hat"],)"
    R"("previewFire":false,"previewOsc":true,"previewClick":true,"listenPads":true})";

TEST(SettingsFile, DefaultRecordTextIsExact) {
  const std::string text = write_settings_json(default_settings());
  EXPECT_EQ(text, default_settings_text);
  EXPECT_EQ(text.size(), 368u);
  EXPECT_EQ(settings_from_text("{}"), default_settings());
  // An empty array is the positional form with no fields given, so it reads like an empty object.
  EXPECT_EQ(settings_from_text(" [] \n"), default_settings());
  EXPECT_EQ(settings_from_value(json::Value::object()), default_settings());
}

TEST(SettingsFile, PresentKeysKeepTheirValuesMissingOnesTakeDefaults) {
  auto en = settings_from_text(R"({"lang":"en"})");
  ASSERT_TRUE(en);
  Settings expected = default_settings();
  expected.lang = "en";
  EXPECT_EQ(*en, expected);

  // A nested record that is present but partial is filled up field by field: resolume gives only
  // its host and keeps the default ports. An empty list is a value of its own, so showLanes
  // becomes empty and does not fall back to the four default lanes.
  auto s = settings_from_text(
      R"({"resolume":{"host":"10.0.0.9"},"bpmSync":{},"showLanes":[],"latencyMs":5,"unknown":{"a":[1,2]},)"
      R"("keys":{"b":"n:1:2","a":"n:1:1","b":"n:1:3"},"when":{"play":null}})");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->resolume, (ResolumeCfg{"10.0.0.9", 8080, 7000, true}));
  EXPECT_EQ(s->bpmSync, BpmSync{});
  EXPECT_TRUE(s->showLanes.empty());
  EXPECT_EQ(s->latencyMs, 5.0);
  // An enum may also be written as an object with the variant as its only key and null as its
  // content.
  EXPECT_EQ(s->when, ArmWhen::play);
  // keys is a map, so a repeated key is no error and the later entry stands: b ends as n:1:3. A
  // repeated field of a record is refused, as the duplicate field cases below show.
  EXPECT_EQ(s->keys, (std::map<std::string, std::string>{{"a", "n:1:1"}, {"b", "n:1:3"}}));
  const std::string text = write_settings_json(*s);
  EXPECT_NE(text.find(R"("latencyMs":5.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("keys":{"a":"n:1:1","b":"n:1:3"},)"), std::string::npos);
  EXPECT_NE(text.find(R"("showLanes":[],)"), std::string::npos);
  // Unknown keys are skipped on reading and not kept, so a read followed by a write drops them.
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_EQ(settings_from_text(text), *s);
}

TEST(SettingsFile, BadValuesRejectTheWholeFile) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The column counts from 1 and points at the last character read when the error was found. In
  // {"midiPort":null} the null fills columns 13 to 16, so 16 is reported. A duplicate field is
  // reported at the end of its second key, before its value is read, and a list in place of a map
  // at its opening bracket.
  const Case cases[] = {
      {R"({"midiPort":null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"arm":1})", "invalid type: integer `1`, expected a boolean at line 1 column 8"},
      {R"({"resolume":{"restPort":70000}})",
       "invalid value: integer `70000`, expected u16 at line 1 column 29"},
      {R"({"version":2.0})", "invalid type: floating point `2.0`, expected u32 at line 1 column 14"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"arm":true,"arm":false})", "duplicate field `arm` at line 1 column 17"},
      {R"({"resolume":{"host":"a","host":"b"}})", "duplicate field `host` at line 1 column 30"},
      {R"({"bpmSync":{"on":true,"on":true}})", "duplicate field `on` at line 1 column 26"},
      {R"({"when":"Rec"})", "unknown variant `Rec`, expected `rec` or `play` at line 1 column 13"},
      {R"({"keys":{"a":1}})", "invalid type: integer `1`, expected a string at line 1 column 14"},
      {R"({"keys":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
      {R"({"showLanes":["kick",null]})", "invalid type: null, expected a string at line 1 column 25"},
      {R"({"resolume":null})", "invalid type: null, expected struct ResolumeCfg at line 1 column 16"},
      {R"({"bpmSync":{"everyBars":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
      {R"(true)", "invalid type: boolean `true`, expected struct Settings at line 1 column 4"},
      {R"({} x)", "trailing characters at line 1 column 4"},
      {R"({}})", "trailing characters at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto s = settings_from_text(c.text);
    // Must stop the test here, because error() below may be asked for only when the read has
    // failed.
    ASSERT_FALSE(s) << c.text;
    EXPECT_EQ(s.error(), c.error) << c.text;
  }
  // White space after the closing brace is allowed; any other character there is an error, as in
  // the last cases above.
  EXPECT_TRUE(settings_from_text("{}\r\n \t"));
  auto from_value = settings_from_value(parsed(R"({"resolume":{"oscPort":-5}})"));
  ASSERT_FALSE(from_value);
  // A value carries no text position, so the message is the same but ends before the line and
  // column.
  EXPECT_EQ(from_value.error(), "invalid value: integer `-5`, expected u16");
  // In the array form the fields go by position: host, restPort, oscPort, oscFromTc.
  EXPECT_EQ(resolume_cfg_from_text(R"(["h", 1, 2, false])"), (ResolumeCfg{"h", 1, 2, false}));
  // A short array leaves the remaining fields at their defaults, here everyBars at 4.
  EXPECT_EQ(bpm_sync_from_value(parsed("[true]")), (BpmSync{true, 4}));
}

TEST(SettingsValue, KeysInByteOrder) {
  Settings s = default_settings();
  s.keys = {{"b", "n:1:2"}, {"a", "n:1:1"}};
  s.latencyMs = 12.5;
  const json::Value v = settings_to_value(s);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // The value form sorts its keys, unlike the text writer, which starts with version and lang.
  // Code that compares dumped values with written files must not expect the same order.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"arm", "bpmSync", "keys", "lang", "lastSong", "latencyMs", "listenPads",
                                      "liveOsc", "midiOut", "midiPort", "previewClick", "previewFire",
                                      "previewOsc", "resolume", "showLanes", "version", "when"}));
  EXPECT_EQ(json::dump(v["resolume"]),
            R"({"host":"127.0.0.1","oscFromTc":true,"oscPort":7000,"restPort":8080})");
  EXPECT_EQ(json::dump(v["bpmSync"]), R"({"everyBars":4,"on":false})");
  EXPECT_EQ(json::dump(v["keys"]), R"({"a":"n:1:1","b":"n:1:2"})");
  EXPECT_EQ(v["when"], "rec");
  EXPECT_EQ(settings_from_value(v), s);
  EXPECT_EQ(settings_from_value_ref(v), s);

  // Values merged by the program may hold whole numbers as signed integers.
  json::Value built{{"version", 3}, {"resolume", {{"restPort", 9000}}}, {"bpmSync", {{"everyBars", 8}}}};
  auto read = settings_from_value(built);
  ASSERT_TRUE(read) << read.error();
  // The literals in the built value are ints, so the unsigned fields must accept a signed number
  // that fits. Only negative or too large numbers are refused.
  EXPECT_EQ(read->version, 3u);
  EXPECT_EQ(read->resolume.restPort, 9000);
  EXPECT_EQ(read->resolume.host, "127.0.0.1");
  EXPECT_EQ(read->bpmSync.everyBars, 8u);
  EXPECT_EQ(resolume_cfg_from_value(json::Value::object()), ResolumeCfg{});
  EXPECT_EQ(resolume_cfg_from_text("{}"), ResolumeCfg{});
  EXPECT_EQ(bpm_sync_from_text("{}"), BpmSync{});
}

TEST(SettingsFile, MutatedFilesNeverCrashTheReader) {
  Settings s = default_settings();
  s.keys = {{"0123456789abcdef/p1/t1", "n:1:36"}, {"0123456789abcdef/p2/t1", "n:2:37"}};
  s.lastSong = "0123456789abcdef";
  s.latencyMs = -3.5;
  const std::string valid = write_settings_json(s);
  // A fixed seed and plain remainders, with no library distribution, give the same damaged texts
  // on each run, so a failure can be repeated.
  std::mt19937 rng(99);
  // Holds JSON punctuation, parts of numbers, the backslash and letters used in escapes and
  // literals, one control character and one byte that is not valid in UTF-8.
  const std::string alphabet = "{}[]\",:0123456789-.eE \\ntfu\x01\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string t = valid;
    const int edits = 1 + static_cast<int>(rng() % 3);
    // Stops early once the text is empty, since the remainder by t.size() below would divide by
    // zero. A cut at position 0 can cause that.
    for (int e = 0; e < edits && !t.empty(); ++e) {
      const std::size_t at = rng() % t.size();
      switch (rng() % 4) {
        case 0:
          t[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          t.erase(at, 1 + rng() % 10);
          break;
        case 2:
          t.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          t.resize(at);
          break;
      }
    }
    auto r = settings_from_text(t);
    if (r) {
      // Damage may leave a readable text with other values, so the result is compared with its own
      // rewritten form and not with the settings it started from.
      EXPECT_EQ(settings_from_text(write_settings_json(*r)), *r);
    } else {
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace tamrix
