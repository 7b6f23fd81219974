/*
 * Checks how the active MIDI preset is found and read. activePresets.xml names the preset,
 * Shortcuts/MIDI holds the file of that name, and Preferences/midi.xml lists the input devices.
 * The Arena folder is tried before Avenue, and a failure in the first is reported only if the
 * second gives no preset. The result carries either the mapping or an error text, or neither when
 * nothing is set up.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "fixture.hpp"
#include "resfiles/res_midi.hpp"

using namespace tamrix::resfiles;
using restest::EnvGuard;
using restest::TempDir;
using restest::write_file;
namespace fs = std::filesystem;

namespace {

// The name goes into the attribute unescaped, so it must not contain quotes or other XML markup.
std::string active(const std::string& name) {
  return "<ShortcutPresetManager KeyboardShortcutPreset=\"Default\" MidiShortcutPreset=\"" + name + "\"/>";
}

// The key 15504 is 60 × 256 + 144, and the tests expect note 60 from it.
const char* kPreset = R"(<ShortcutPreset>
<Shortcut paramNodeName="ParamEvent" inputDeviceName="Tamrix"><ShortcutPath name="InputPath" path="/composition/layers/1/clips/2/connect"/><RawInputMessage key="15504"/></Shortcut>
</ShortcutPreset>)";

// TAMRIX_RESOLUME_DIR stays unset, so both app folders under the temporary home are candidates.
class MidiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("HOME", (tmp.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
  }
  fs::path arena() const { return tmp.path() / "home" / "Documents" / "Resolume Arena"; }
  fs::path avenue() const { return tmp.path() / "home" / "Documents" / "Resolume Avenue"; }
  EnvGuard env;
  TempDir tmp;
};

}  // namespace

TEST_F(MidiTest, NoActivePresetsFileGivesNoError) {
  ResolumeMidiMap m = read_resolume_midi();
  EXPECT_TRUE(m.app.empty());
  EXPECT_TRUE(m.shortcuts.empty());
  EXPECT_FALSE(m.error);
}

TEST_F(MidiTest, BlankPresetName) {
  write_file(arena() / "Shortcuts" / "activePresets.xml", active("   "));
  ResolumeMidiMap m = read_resolume_midi();
  EXPECT_EQ(m.error, std::string(kNoMidiPreset));
  // The app stays empty although its folder was found: a blank preset name selects nothing.
  EXPECT_TRUE(m.app.empty() && m.preset.empty() && m.inputs.empty());
}

TEST_F(MidiTest, MissingPresetFileThenSecondFolder) {
  write_file(arena() / "Shortcuts" / "activePresets.xml", active("Gone"));
  ResolumeMidiMap m = read_resolume_midi();
  const std::string path = (arena() / "Shortcuts" / "MIDI" / "Gone.xml").string();
  EXPECT_EQ(m.error, path + ": " + std::strerror(ENOENT));

  // Arena still names its missing preset, so this also shows that a later success clears the
  // earlier error. The leading space belongs to the preset's name and must be kept when the file
  // name is built.
  write_file(avenue() / "Shortcuts" / "activePresets.xml", active(" My Set"));
  write_file(avenue() / "Shortcuts" / "MIDI" / " My Set.xml", kPreset);
  write_file(
      avenue() / "Preferences" / "midi.xml",
      R"(<m><inputDevices><device name="Tamrix"/></inputDevices><controlSurfaces><device port=" Tamrix "/></controlSurfaces></m>)");
  m = read_resolume_midi();
  EXPECT_FALSE(m.error);
  EXPECT_EQ(m.app, "Resolume Avenue");
  EXPECT_EQ(m.preset, " My Set");
  // The device is listed twice, once with outer spaces under the control surfaces, yet appears as
  // one input.
  EXPECT_EQ(m.inputs, (std::vector<std::string>{"Tamrix"}));
  ASSERT_EQ(m.shortcuts.size(), 1u);
  EXPECT_EQ(m.shortcuts[0].kind, "note");
  EXPECT_EQ(m.shortcuts[0].number, 60);
}

TEST_F(MidiTest, PresetNamesThatLeaveTheFolderAreUnreadable) {
  // A preset file placed where a hostile name would point must not be read.
  write_file(arena() / "Shortcuts" / "evil.xml", kPreset);
  write_file(arena() / "Shortcuts" / "MIDI" / ".xml", kPreset);
  for (const std::string name : {"../evil", "..\\evil", ".", "..", "a/b"}) {
    write_file(arena() / "Shortcuts" / "activePresets.xml", active(name));
    ResolumeMidiMap m = read_resolume_midi();
    ASSERT_TRUE(m.error) << name;
    // A refused name reports the same error as a missing file, so callers need no separate case.
    EXPECT_NE(m.error->find(std::strerror(ENOENT)), std::string::npos) << name;
    EXPECT_TRUE(m.shortcuts.empty()) << name;
  }
}

TEST_F(MidiTest, NonUtf8PresetFileIsAnError) {
  write_file(arena() / "Shortcuts" / "activePresets.xml", active("P"));
  // 0xC3 starts a two-byte UTF-8 character that never ends. The shortcut before it is intact, but
  // the file is rejected as a whole.
  write_file(arena() / "Shortcuts" / "MIDI" / "P.xml", std::string(kPreset) + "\xc3");
  ResolumeMidiMap m = read_resolume_midi();
  ASSERT_TRUE(m.error);
  EXPECT_TRUE(m.shortcuts.empty());
}
