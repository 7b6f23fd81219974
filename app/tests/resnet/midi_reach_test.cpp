// midi_reach: loose MIDI port-name matching, whether Resolume hears the program's
// port, and which notes on it Resolume's active preset maps.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "resnet/midi_reach.hpp"

namespace tamrix::resnet_test {
namespace {

// Checks that a loose name comparison ties a MIDI port to Resolume's settings, and that the reply
// built on it reports the right port, inputs and mapped notes. The name cases try the comparison
// alone. The next tests pass a hand-built settings map and a status object straight to
// midi_reach_value, so no files are involved. The last test goes through midi_reach_body, where
// the settings come from XML files in a guarded folder and the status from the engine, so both
// must be in place before the call.
struct NameCase {
  const char* a;
  const char* b;
  bool match;
};

// Case, blanks and dashes do not count, and either name may contain the other. A name with nothing
// left to compare matches nothing, not even itself: a plain "contains" test would accept it,
// because an empty string is found in any string.
TEST(PortNames, MatchLoosely) {
  for (const NameCase& c : {NameCase{"Tamrix", "Tamrix", true}, NameCase{"Tamrix", " tamrix ", true},
                            NameCase{"Tamrix", "2- Tamrix", true},  // numbering of one to three digits
                            NameCase{"Tamrix", "123-Tamrix", true},
                            NameCase{"Tamrix", "1234-Tamrix", true},         // kept, but "tamrix" is inside
                            NameCase{"12", "1234-Tamrix", true},             // "1234tamrix" contains "12"
                            NameCase{"Tamrix", "Tamrix Virtual Out", true},  // one contains the other
                            NameCase{"IAC Bus 1", "iac-bus-1", true}, NameCase{"Tamrix", "Tovalic", false},
                            NameCase{"Tamrix", "", false}, NameCase{"", "", false},
                            NameCase{"Tamrix", "2-", false},  // nothing left after the numbering
                            NameCase{"--", "--", false}, NameCase{"x1-Tamrix", "Tamrix", true}}) {
    EXPECT_EQ(resnet::port_names_match(c.a, c.b), c.match) << c.a << " | " << c.b;
  }
}

// The device decides whether a shortcut belongs to the program's port; channel and number together
// form its key in the reply. Channels count from 1 here, so 16 is the highest.
resolume::MidiShortcut note(std::string device, std::string path, std::uint8_t channel, std::uint8_t number,
                            std::string kind = "note") {
  resolume::MidiShortcut s;
  s.device = std::move(device);
  s.path = std::move(path);
  s.kind = std::move(kind);
  s.channel = channel;
  s.number = number;
  return s;
}

const Json on_as_tamrix{{"on", true}, {"name", "Tamrix"}, {"error", ""}, {"ports", Json::array()}};

// The map would give a hit on both name and shortcut, so only the status can be what empties
// "heard" and "mapped". Resolume's own inputs are still listed.
TEST(MidiReach, OutputOffHearsNothingAndMapsNothing) {
  resfiles::ResolumeMidiMap map;
  map.app = "Resolume Arena";
  map.inputs = {"Tamrix"};
  map.shortcuts = {note("Tamrix", "/a", 1, 60)};
  const Json reply = resnet::midi_reach_value(map, Json{{"on", false}, {"name", ""}});
  // Comparing the whole object also catches a key too many. Braces around a single string make a
  // one-element array, not a string.
  EXPECT_EQ(reply, (Json{{"app", "Resolume Arena"},
                         {"heard", false},
                         {"inputs", {"Tamrix"}},
                         {"mapped", Json::object()},
                         {"midiOut", false},
                         {"port", ""}}));
}

TEST(MidiReach, HeardAndMappedOnTheProgramsPort) {
  resfiles::ResolumeMidiMap map;
  map.app = "Resolume Arena";
  map.inputs = {"Other Port", "Tamrix"};
  // Of the six shortcuts, "/x" drops out for its port and "/cc" for its kind. "/a" comes twice
  // under the same note but is listed once, and "2- Tamrix" still counts as the program's port
  // through the loose match.
  map.shortcuts = {note("Tamrix", "/a", 16, 36),      note("Other Port", "/x", 16, 36),
                   note("Tamrix", "/b", 16, 36),      note("Tamrix", "/a", 16, 36),
                   note("Tamrix", "/cc", 1, 7, "cc"), note("2- Tamrix", "/c", 1, 60)};
  const Json reply = resnet::midi_reach_value(map, on_as_tamrix);
  EXPECT_EQ(reply["heard"], true);
  EXPECT_EQ(reply["mapped"], (Json{{"n:1:60", {"/c"}}, {"n:16:36", {"/a", "/b"}}}));
  EXPECT_EQ(reply["midiOut"], true);
  EXPECT_EQ(reply["port"], "Tamrix");
  EXPECT_EQ(reply.size(), 6u);  // no "ok", "error" or "preset"
}

// Null keeps "not known" apart from false, which says that Resolume's inputs are known and the
// port is not among them, as in the next test.
TEST(MidiReach, UnknownResolumeSettingsGiveNullHeard) {
  const Json reply = resnet::midi_reach_value(resfiles::ResolumeMidiMap{}, on_as_tamrix);
  EXPECT_TRUE(reply["heard"].is_null());
  EXPECT_EQ(reply["app"], "");
  EXPECT_EQ(reply["mapped"], Json::object());
}

TEST(MidiReach, PortMissingFromResolumesInputsIsNotHeard) {
  resfiles::ResolumeMidiMap map;
  map.app = "Resolume Avenue";
  map.inputs = {"Launchpad"};
  EXPECT_EQ(resnet::midi_reach_value(map, on_as_tamrix)["heard"], false);
}

TEST(MidiReach, MistypedStatusCountsAsOff) {
  resfiles::ResolumeMidiMap map;
  map.app = "Resolume Arena";
  map.inputs = {"Tamrix"};
  for (const Json& status :
       {Json(nullptr), Json::array(), Json{{"on", 1}, {"name", "Tamrix"}}, Json{{"on", true}, {"name", 5}}}) {
    const Json reply = resnet::midi_reach_value(map, status);
    EXPECT_EQ(reply["heard"], false) << status.dump();
    // The type check comes first because value() throws on anything but an object. A number 1 does
    // not equal true in JSON, so of the four cases only the last has midiOut true, and there the
    // numeric name still keeps "heard" false.
    EXPECT_EQ(reply["midiOut"], status.is_object() && status.value("on", Json()) == true) << status.dump();
  }
}

TEST(MidiReach, ReadsResolumesFilesAndTheEnginesMidiStatus) {
  ResolumeDirGuard resolume_dir;
  TempDir data;
  const auto& dir = resolume_dir.dir();
  write_file(dir / "Shortcuts" / "activePresets.xml",
             "<ShortcutPresetManager KeyboardShortcutPreset=\"Default\" MidiShortcutPreset=\"Show\"/>");
  // The same port stands in two sections, once with blanks around it; the reply must list it once,
  // trimmed.
  write_file(dir / "Preferences" / "midi.xml",
             "<m><inputDevices><device name=\"Tamrix\"/></inputDevices>"
             "<controlSurfaces><device port=\" Tamrix \"/></controlSurfaces></m>");
  // Status 0x9F (note on, channel 16) with note 36, and a control change that is not mapped.
  write_file(
      dir / "Shortcuts" / "MIDI" / "Show.xml",
      "<ShortcutPreset>"
      "<Shortcut paramNodeName=\"ParamEvent\" inputDeviceName=\"Tamrix\"><ShortcutPath name=\"InputPath\" "
      "path=\"/composition/layers/1/clips/2/connect\"/><RawInputMessage key=\"9375\"/></Shortcut>"
      "<Shortcut paramNodeName=\"ParamRange\" inputDeviceName=\"Tamrix\"><ShortcutPath name=\"InputPath\" "
      "path=\"/composition/master\"/><RawInputMessage key=\"1968\"/></Shortcut>"
      "</ShortcutPreset>");
  auto engine = make_engine(data.path(), "127.0.0.1", 8080);
  engine->midi_status.set(on_as_tamrix);

  const Json reply = resnet::midi_reach_body(*engine);
  EXPECT_EQ(reply["app"], dir.filename().string());
  EXPECT_EQ(reply["heard"], true);
  EXPECT_EQ(reply["inputs"], (Json{"Tamrix"}));
  // The key 9375 is 0x249F: the low byte 0x9F is the status and the next byte, 0x24, is note 36.
  // The status's low four bits are 15, which counted from 1 gives channel 16.
  EXPECT_EQ(reply["mapped"], (Json{{"n:16:36", {"/composition/layers/1/clips/2/connect"}}}));
}

}  // namespace
}  // namespace tamrix::resnet_test
