// What one MIDI message learns from Resolume's MIDI shortcuts, and port-name matching.
#include "midi/learned.hpp"

#include <gtest/gtest.h>

#include "learn_fixture.hpp"
#include "documents/target_json.hpp"

namespace tamrix::midi::test {
namespace {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// Rows pair a raw port name with its normalised form: lower case, with blanks, dashes and
// non-ASCII bytes gone. A prefix of one to three digits and a dash goes first, so "2- IAC Driver
// Bus 1" loses its 2 but keeps the 1 at the end.
TEST(PortNames, Normalise) {
  const std::pair<const char*, const char*> cases[] = {
      {"2- IAC Driver Bus 1", "iacdriverbus1"},
      {" 12 -Launch Control", "launchcontrol"},  // blanks around the numbering
      {"123-X Touch", "xtouch"},
      {"1234-X Touch", "1234xtouch"},  // four digits are not a numbering
      {"a1-Pad", "a1pad"},             // a letter in the prefix
      {"-Pad", "pad"},                 // a leading dash drops nothing but itself
      {"Pad-1", "pad1"},               // the dash at position 3 after letters
      {"  M\xC3\xBCsik 3 ", "msik3"},  // non-ASCII letters go
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_port_name(in), out) << in;
}

// Names are compared in normalised form: "APC40 mkII:out 1" becomes "apc40mkiiout1", which
// contains "apc40". A name that normalises to nothing, such as "--", must match nothing. By plain
// containment the empty text would match every port.
TEST(PortNames, MatchWhenOneContainsTheOther) {
  struct Case {
    const char* a;
    const char* b;
    bool match;
  };
  for (const Case& c : {Case{"1- APC40 mkII", "APC40 mkII", true}, Case{"APC40", "APC40 mkII:out 1", true},
                        Case{"", "anything", false}, Case{"--", "x", false}, Case{"Pad", "Keys", false}}) {
    // Either side may be the longer name, so both orders of the arguments must give the same
    // answer.
    EXPECT_EQ(port_names_match(c.a, c.b), c.match) << c.a << " | " << c.b;
    EXPECT_EQ(port_names_match(c.b, c.a), c.match) << c.b << " | " << c.a;
  }
}

// A shortcut of the device "Pad" with its behaviour flags and choice fields.
resolume::MidiShortcut pad_shortcut(std::string param, std::string path, std::string kind,
                                    std::uint32_t behaviour = 0, std::int32_t option = -1,
                                    std::int32_t choices = 0) {
  resolume::MidiShortcut s =
      shortcut("Pad", std::move(param), std::move(path), std::move(kind), 1, 0, behaviour);
  // The table below shows what these two do for a choice parameter: option -1 with 5 choices steps
  // through them, while option 3 sets that one option.
  s.optionIndex = option;
  s.numChoices = choices;
  return s;
}

// A row of the table below. The expected message is partial: only the keys it names are compared.
// An empty one means that the shortcut cannot be turned into a message at all.
struct MessageCase {
  resolume::MidiShortcut shortcut;
  std::optional<Json> msg;  // {address, args, upArgs, kind, choices} as written for the page
};

// Starts from an explicit array so that an empty list would give [] and not null. int_args({1})
// gives [{"type":"int","value":1}].
Json int_args(std::initializer_list<int> values) {
  Json a = Json::array();
  for (int v : values) a.push_back({{"type", "int"}, {"value", v}});
  return a;
}

class ShortcutMessage : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ShortcutMessage, FollowsTheParameterKind) {
  const MessageCase& c = GetParam();
  const std::optional<TargetMsg> m = shortcut_message(c.shortcut);
  // Stops the test on a mismatch, so neither optional is read below while it is empty.
  ASSERT_EQ(m.has_value(), c.msg.has_value()) << c.shortcut.param << " " << c.shortcut.path;
  if (!m) return;
  const Json got = target_msgs_to_value({*m}).at(0);
  // A key missing from the result reads as null here, so it fails the comparison with its name
  // instead of throwing.
  for (const auto& [key, value] : c.msg->items())
    EXPECT_EQ(got.value(key, Json()), value) << key << " " << got;
}

const std::string bypass_layer1 = "/composition/layers/1/bypassed";
const std::string blend = "/composition/layers/1/video/mixer/blendmode";

// Events need a note, or a flag such as 0x4 or 0x400 on a control change. The clip's connect
// address gives "clip", its select address "event". Booleans toggle without release arguments;
// 0x400 makes them hold, 1 on press and 0 on release, and 0xC00 swaps the two values. Stepping
// sends 1 with 5 choices but 0 with a single one, and a negative choice count comes out as 0.
// Ranges take a controller or pitch bend but no note. A path must begin with "/composition/",
// slash included.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortcutMessage,
    ::testing::Values(
        MessageCase{pad_shortcut("ParamEvent", clip, "cc"), std::nullopt},
        MessageCase{pad_shortcut("ParamEvent", clip, "pb", 0x1), std::nullopt},
        MessageCase{pad_shortcut("ParamEvent", clip, "cc", 0x4),
                    Json{{"kind", "clip"}, {"args", int_args({1})}, {"upArgs", int_args({0})}}},
        MessageCase{pad_shortcut("ParamEvent", "/composition/tempocontroller/tempotap", "cc", 0x400),
                    Json{{"kind", "event"}, {"args", int_args({1})}, {"upArgs", int_args({0})}}},
        MessageCase{pad_shortcut("ParamEvent", clip, "note"), Json{{"kind", "clip"}}},
        MessageCase{pad_shortcut("ParamEvent", "/composition/layers/1/clips/2/select", "note"),
                    Json{{"kind", "event"}}},
        MessageCase{pad_shortcut("ParamBool[bool]", bypass_layer1, "note", 0x400),
                    Json{{"kind", "hold"}, {"args", int_args({1})}, {"upArgs", int_args({0})}}},
        MessageCase{pad_shortcut("Param[BOOL]", bypass_layer1, "note", 0xC00),
                    Json{{"kind", "hold"}, {"args", int_args({0})}, {"upArgs", int_args({1})}}},
        MessageCase{pad_shortcut("ParamBool[bool]", bypass_layer1, "cc"),
                    Json{{"kind", "toggle"}, {"args", int_args({1})}, {"upArgs", Json::array()}}},
        MessageCase{pad_shortcut("ParamChoice", blend, "note", 0, -1, 5),
                    Json{{"kind", "step"}, {"args", int_args({1})}, {"choices", 5}}},
        MessageCase{pad_shortcut("ParamChoice", blend, "note", 0, -1, 1),
                    Json{{"kind", "step"}, {"args", int_args({0})}}},
        MessageCase{pad_shortcut("ParamChoiceString", blend, "note", 0, 3, -2),
                    Json{{"kind", "set"}, {"args", int_args({3})}, {"choices", 0}}},
        MessageCase{pad_shortcut("ParamRange", opacity, "cc"),
                    Json{{"kind", "range"}, {"args", Json::array({{{"type", "float"}, {"value", 1.0}}})}}},
        MessageCase{pad_shortcut("RangedParam<float>", opacity, "pb"), Json{{"kind", "range"}}},
        MessageCase{pad_shortcut("ParamRange", opacity, "note"), std::nullopt},
        MessageCase{pad_shortcut("ParamText", "/composition/layers/1/name", "note"), std::nullopt},
        MessageCase{pad_shortcut("", clip, "note"), std::nullopt},
        MessageCase{pad_shortcut("ParamEvent", "/composition/", "note"), Json{{"kind", "event"}}},
        MessageCase{pad_shortcut("ParamEvent", "/composition", "note"), std::nullopt},
        MessageCase{pad_shortcut("ParamEvent", "/layers/1/clips/2/connect", "note"), std::nullopt}));

// A map of shortcuts on the device "1- Pad" (the numbering Windows puts before a name).
resfiles::ResolumeMidiMap pad_map(std::vector<resolume::MidiShortcut> shortcuts) {
  resfiles::ResolumeMidiMap map;
  map.app = "Resolume Arena";
  map.preset = "Live";
  // Replaces the device "Pad" that pad_shortcut gave. A port called "Pad" then reaches these
  // shortcuts only through port-name matching, which drops the "1-".
  for (auto& s : shortcuts) s.device = "1- Pad";
  map.shortcuts = std::move(shortcuts);
  return map;
}

// Takes and returns the shortcut by value, so calls can be nested around pad_shortcut. Channels
// count from 1: channel 1 answers to status 0xB0 and channel 3 to 0xB2.
resolume::MidiShortcut on(resolume::MidiShortcut s, std::uint8_t channel, std::uint8_t number) {
  s.channel = channel;
  s.number = number;
  return s;
}

TEST(ExaminePacket, IgnoresWhatIsNotAControlChangeOrASoundingNote) {
  // The shortcut sits on channel 1, note 60, the note several packets below carry. Their empty
  // results therefore come from the packet itself and not from a missing shortcut.
  const auto map = pad_map({on(pad_shortcut("ParamEvent", clip, "note"), 1, 60)});
  // In order: no bytes, data without a status byte, a note-on with velocity 0 (a note-off by
  // MIDI's rule), a velocity above 127, a note cut short, a note-off, a program change, pitch
  // bend, key pressure, a clock tick and a system exclusive start.
  for (const Bytes& b : {Bytes{}, Bytes{0x3C, 0x40}, Bytes{0x90, 60, 0}, Bytes{0x90, 60, 0x80},
                         Bytes{0x90, 60}, Bytes{0x80, 60, 100}, Bytes{0xC0, 5}, Bytes{0xE0, 0, 64},
                         Bytes{0xA0, 60, 30}, Bytes{0xF8}, Bytes{0xF0, 1, 2}})
    EXPECT_FALSE(examine_packet(map, "Pad", b).has_value()) << int(b.empty() ? -1 : b[0]);
}

TEST(ExaminePacket, ControlChangeFromTheShortcutsDevice) {
  // Both shortcuts use controller 48 and differ only in channel. The count of 1 under "mapped"
  // below thus shows that the channel takes part in the match.
  auto map = pad_map({on(pad_shortcut("ParamRange", opacity, "cc"), 1, 48),
                      on(pad_shortcut("ParamRange", opacity, "cc"), 3, 48)});
  const auto out = examine_packet(map, "Pad", Bytes{0xB0, 48, 127});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->ends);
  // The whole object is compared, so an added key fails as well as a wrong one. "device" is the
  // shortcut's own spelling, "port" the name that was passed in.
  const Json expected = {{"app", "Resolume Arena"},
                         {"ch", 1},
                         {"device", "1- Pad"},
                         {"error", ""},
                         {"kind", "cc"},
                         {"mapped", 1},
                         {"mode", "float"},
                         {"msgs", target_msgs_to_value({*shortcut_message(map.shortcuts[0])})},
                         {"name", "1- Pad" + dot + "CC 48"},
                         {"num", 48},
                         {"port", "Pad"},
                         {"preset", "Live"}};
  EXPECT_EQ(out->result, expected);

  // The low four bits of 0xB2 are 2, which is channel 3. The name then ends in "ch3", a suffix
  // that channel 1 goes without.
  const auto third = examine_packet(map, "Pad", Bytes{0xB2, 48, 1});
  ASSERT_TRUE(third);
  EXPECT_EQ(third->result["name"], "1- Pad" + dot + "CC 48" + dot + "ch3");
  EXPECT_EQ(third->result["ch"], 3);
  // Another device does not reach these shortcuts.
  const auto other = examine_packet(map, "Keys", Bytes{0xB0, 48, 1});
  // An unmatched controller still gives a result, named after the port, but does not end the
  // learning. Its skip value has "ui" false; a matched shortcut that cannot be driven gives true,
  // as a later test shows.
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->ends);
  EXPECT_EQ(other->result["device"], "Keys");
  EXPECT_EQ(other->result["mapped"], 0);
  EXPECT_EQ(skip_value(*other), (Json{{"name", "Keys" + dot + "CC 48"}, {"ui", false}}));
}

// The octave is the note divided by 12, less 1: 60 / 12 - 1 = 4 gives C4, and 127 is 10 * 12 + 7,
// so G9. Note 0 therefore lands in octave -1.
TEST(ExaminePacket, NoteNamesAndOctaves) {
  // One shortcut keeps the map from being empty, which would end learning with an error. Its
  // channel 16 and its device differ from the packets below, so the names come from the port
  // "Keys".
  const auto map = pad_map({on(pad_shortcut("ParamEvent", clip, "note"), 16, 1)});
  const std::pair<std::uint8_t, const char*> cases[] = {{60, "Note 60 (C4)"},
                                                        {0, "Note 0 (C-1)"},
                                                        {127, "Note 127 (G9)"},
                                                        {61, "Note 61 (C#4)"},
                                                        {23, "Note 23 (B0)"}};
  for (const auto& [note, label] : cases) {
    EXPECT_EQ(note_label(note), label);
    const auto out = examine_packet(map, "Keys", Bytes{0x90, note, 1});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->name, std::string("Keys") + dot + label);
  }
}

TEST(ExaminePacket, ModesAndOneMessagePerAddress) {
  struct Case {
    std::vector<resolume::MidiShortcut> shortcuts;
    std::size_t msgs;
    const char* mode;
  };
  // Puts each shortcut where the packet 0x90 60 100 finds it: channel 1, note 60.
  auto note60 = [](resolume::MidiShortcut s) { return on(std::move(s), 1, 60); };
  // A hold message followed by a clip message gives "flash". Where the hold shortcut is dropped as
  // a duplicate address, the mode stays "trigger", so the mode follows the messages kept and not
  // the shortcuts matched.
  const Case cases[] = {
      {{note60(pad_shortcut("ParamEvent", clip, "note"))}, 1, "trigger"},
      {{note60(pad_shortcut("ParamBool[bool]", bypass_layer1, "note", 0x400)),
        note60(pad_shortcut("ParamEvent", clip, "note"))},
       2,
       "flash"},
      // Same address in another letter case: the first one's message only.
      {{note60(pad_shortcut("ParamEvent", clip, "note")),
        note60(pad_shortcut("ParamBool[bool]", "/Composition/Layers/1/Clips/2/Connect", "note", 0x400))},
       1,
       "trigger"},
      // Matched but not drivable: learning goes on.
      {{note60(pad_shortcut("ParamRange", opacity, "note"))}, 0, "trigger"},
  };
  for (const Case& c : cases) {
    const auto out = examine_packet(pad_map(c.shortcuts), "Pad", Bytes{0x90, 60, 100});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->result["msgs"].size(), c.msgs) << out->result;
    EXPECT_EQ(out->result["mode"], c.mode) << out->result;
    // Counts matched shortcuts, not messages: the row with the duplicate address has 2 here and a
    // single message.
    EXPECT_EQ(out->result["mapped"], c.shortcuts.size());
    EXPECT_EQ(out->ends, c.msgs > 0);
  }
  const auto unusable = examine_packet(pad_map({note60(pad_shortcut("ParamRange", opacity, "note"))}), "Pad",
                                       Bytes{0x90, 60, 100});
  EXPECT_EQ(skip_value(*unusable)["ui"], true);
}

// With no shortcuts, waiting for another message could not find a match, so the first one ends the
// learning. A map that brings its own error passes it on; one without gets "no MIDI map".
TEST(ExaminePacket, WithoutShortcutsTheFirstMessageEndsWithTheMapsError) {
  resfiles::ResolumeMidiMap none;
  none.error = std::string(resfiles::kNoMidiPreset);
  for (const auto& [map, error] : {std::pair{none, std::string(resfiles::kNoMidiPreset)},
                                   std::pair{resfiles::ResolumeMidiMap{}, std::string("no MIDI map")}}) {
    const auto out = examine_packet(map, "Pad", Bytes{0xB0, 7, 1});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->ends);
    EXPECT_EQ(out->result["error"], error);
    EXPECT_EQ(out->result["msgs"], Json::array());
    EXPECT_EQ(out->result["mode"], "trigger");
  }
}

}  // namespace
}  // namespace tamrix::midi::test
