/*
 * Checks how parameter types are learned from Resolume's shortcut presets. Loading scans the
 * preset folders, takes the input path, type and choice count from each shortcut, and installs
 * them as the table of known parameters, which the rulebook then consults. That table and the
 * loader's cache outlive a single call, so the fixture clears both before and after each test.
 * Loading returns the number of distinct addresses, and unchanged files are not read again.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixture.hpp"
#include "resfiles/res_files.hpp"
#include "resfiles/res_shortcuts.hpp"
#include "resparam/known_params.hpp"
#include "resparam/rulebook.hpp"

using namespace tamrix::resfiles;
using restest::EnvGuard;
using restest::TempDir;
using restest::write_file;
using tamrix::resparam::KnownParam;
using tamrix::resparam::PType;

namespace {

std::string preset(std::initializer_list<std::string> shortcuts) {
  std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ShortcutPreset name=\"p\">\n  <Shortcuts>\n";
  for (const auto& s : shortcuts) t += s;
  return t + "  </Shortcuts>\n</ShortcutPreset>\n";
}

// The OutputPath is a decoy: if it were read, /composition/other would add one to the counts the
// tests expect. `choices` is text so that a test can pass a count that isn't a whole number, and
// without it no Subtarget is written.
std::string shortcut(const std::string& node, const std::string& path,
                     std::optional<std::string> choices = {}) {
  std::string s = "    <Shortcut name=\"Shortcut\" paramNodeName=\"" + node +
                  "\" behaviour=\"0\" inputDeviceName=\"APC40\">\n"
                  "      <ShortcutPath name=\"InputPath\" path=\"" +
                  path +
                  "\"/>\n"
                  "      <ShortcutPath name=\"OutputPath\" path=\"/composition/other\"/>\n";
  if (choices) s += "      <Subtarget type=\"0\" optionIndex=\"0\" numChoices=\"" + *choices + "\"/>\n";
  return s + "      <RawInputMessage key=\"15504\"/>\n    </Shortcut>\n";
}

class ShortcutsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_resolume_shortcut_cache();
    tamrix::resparam::set_known({});
    // Makes this the only folder searched, so presets under a real home folder can't change the
    // counts.
    env.set("TAMRIX_RESOLUME_DIR", (tmp.path() / "Resolume Arena").string());
  }
  void TearDown() override {
    reset_resolume_shortcut_cache();
    tamrix::resparam::set_known({});
  }
  fs::path sc(const char* sub, const char* name) const {
    return tmp.path() / "Resolume Arena" / "Shortcuts" / sub / name;
  }

  EnvGuard env;
  TempDir tmp;
};

}  // namespace

TEST_F(ShortcutsTest, NoFilesGiveZeroThenCachedWithoutInstalling) {
  EXPECT_EQ(load_resolume_shortcuts(), 0u);
  EXPECT_EQ(tamrix::resparam::known_count(), 0u);
  // A cache hit leaves the table alone (no new table is installed).
  tamrix::resparam::set_known({{"/marker", {PType::event, 0}}});
  EXPECT_EQ(load_resolume_shortcuts(), 0u);
  EXPECT_EQ(tamrix::resparam::known_count(), 1u);
}

TEST_F(ShortcutsTest, BuildsTableFromAllPresetFolders) {
  // Three of these six entries count. The wildcard address, the one without a leading slash and
  // the unknown type are dropped; the others are trimmed, Unicode spaces included, and put in
  // lower case.
  write_file(
      sc("MIDI", "APC.xml"),
      preset({shortcut("ParamRange", "/composition/layers/1/video/opacity"),
              shortcut("ParamChoice", "  /Composition/Layers/1/Video/MIXER/blendmode ", "3"),
              shortcut("ParamBoolean", "/composition/layers/*/bypassed"),
              shortcut("ParamBoolean", "composition/layers/1/solo"),
              shortcut("ParamNothing", "/composition/layers/1/clear"),
              shortcut("ParamChoice", "\u3000/composition/video/effects/ÉCLAIR/effect/amount\u00a0", "4")}));
  // The extension matches in any case. The blendmode address is already in the MIDI preset as a
  // choice with 3 options; merged with this boolean with 5, it becomes a choice with 5.
  write_file(sc("Keyboard", "Keys.XML"),
             preset({shortcut("ParamBoolean", "/composition/layers/1/video/mixer/blendmode", "5"),
                     shortcut("ParamChoice", "/composition/layers/2/direction", "-3"),
                     shortcut("ParamChoice", "/composition/layers/3/direction", "3.5")}));
  // None of the next three may count: a name that is only an extension, a different extension, and
  // a file that isn't valid UTF-8.
  write_file(sc("OSC", ".xml"), preset({shortcut("ParamEvent", "/hidden/one")}));
  write_file(sc("DMX", "notes.txt"), preset({shortcut("ParamEvent", "/hidden/two")}));
  write_file(sc("DMX", "bad.xml"), preset({shortcut("ParamEvent", "/hidden/three")}) + "\xff");

  // The five are opacity, blendmode, the amount parameter and the two directions.
  EXPECT_EQ(load_resolume_shortcuts(), 5u);
  EXPECT_EQ(tamrix::resparam::known_lookup("/composition/layers/1/video/opacity"),
            (KnownParam{PType::range, 0}));
  EXPECT_EQ(tamrix::resparam::known_lookup("/composition/layers/1/video/mixer/blendmode"),
            (KnownParam{PType::choice, 5}));
  EXPECT_EQ(tamrix::resparam::known_lookup("/composition/layers/2/direction"),
            (KnownParam{PType::choice, -3}));
  // "3.5" is not a whole number, so the count falls back to 0 while the type is kept; the negative
  // count above is stored as it is.
  EXPECT_EQ(tamrix::resparam::known_lookup("/composition/layers/3/direction"),
            (KnownParam{PType::choice, 0}));
  EXPECT_FALSE(tamrix::resparam::known_lookup("/hidden/one"));
  EXPECT_FALSE(tamrix::resparam::known_lookup("/hidden/two"));
  EXPECT_FALSE(tamrix::resparam::known_lookup("/hidden/three"));

  // The rulebook now uses the table.
  auto p = tamrix::resparam::rule("/composition/layers/1/video/mixer/blendmode");
  EXPECT_EQ(p.ptype, PType::choice);
  EXPECT_EQ(p.options, (std::vector<std::string>{}));  // types agree: the count is not applied
  // A non-ASCII name typed in capitals finds the entry: choice with its 4 options.
  auto e = tamrix::resparam::rule(" /Composition/Video/Effects/ÉCLAIR/Effect/AMOUNT ");
  EXPECT_EQ(e.ptype, PType::choice);
  // With only a count to go on, 4 options are named "1" to "4".
  EXPECT_EQ(e.options, (std::vector<std::string>{"1", "2", "3", "4"}));
  auto q = tamrix::resparam::rule("/composition/layers/1/video/opacity");
  EXPECT_EQ(q.ptype, PType::range);
}

TEST_F(ShortcutsTest, UnchangedFilesAreNotReadAgainChangedOnesAre) {
  const fs::path f = sc("MIDI", "a.xml");
  write_file(f, preset({shortcut("ParamRange", "/a/b")}), 1'700'000'000);
  EXPECT_EQ(load_resolume_shortcuts(), 1u);
  const auto reads = resolume_file_reads();
  EXPECT_EQ(load_resolume_shortcuts(), 1u);
  EXPECT_EQ(resolume_file_reads(), reads);

  write_file(f, preset({shortcut("ParamRange", "/a/b"), shortcut("ParamEvent", "/a/c")}), 1'700'000'050);
  EXPECT_EQ(load_resolume_shortcuts(), 2u);
  // Files are cached one by one, so a change costs one read for that file.
  EXPECT_EQ(resolume_file_reads(), reads + 1);

  // A deleted file must be noticed as well: its entries disappear because the table is replaced,
  // not added to.
  fs::remove(f);
  EXPECT_EQ(load_resolume_shortcuts(), 0u);
  EXPECT_EQ(tamrix::resparam::known_count(), 0u);
}

TEST_F(ShortcutsTest, EveryCandidateFolderCounts) {
  // The fixture's explicit folder would otherwise be the only candidate. Unlike the preferences,
  // which come from the first folder that has them, shortcuts from both apps are combined.
  env.unset("TAMRIX_RESOLUME_DIR");
  env.set("HOME", (tmp.path() / "home").string());
  env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
  const fs::path docs = tmp.path() / "home" / "Documents";
  write_file(docs / "Resolume Arena" / "Shortcuts" / "MIDI" / "a.xml",
             preset({shortcut("ParamRange", "/x/arena")}));
  write_file(docs / "Resolume Avenue" / "Shortcuts" / "OSC" / "b.xml",
             preset({shortcut("ParamRange", "/x/avenue")}));
  EXPECT_EQ(load_resolume_shortcuts(), 2u);
}

TEST_F(ShortcutsTest, MalformedTruncatedAndHugeFilesDoNotCrash) {
  // The first 150 characters end inside the opening Shortcut tag, after its type but before any
  // path, so there is no address to record.
  write_file(sc("MIDI", "truncated.xml"), preset({shortcut("ParamRange", "/ok/one")}).substr(0, 150));
  static constexpr char kGarbage[] = "<Shortcut <<<< paramNodeName=\"ParamRange\" \0\0 >";
  // The explicit size keeps the two NUL bytes inside the text and drops only the terminator.
  write_file(sc("MIDI", "garbage.xml"), std::string(kGarbage, sizeof kGarbage - 1));
  write_file(sc("MIDI", "ok.xml"), preset({shortcut("ParamEvent", "/ok/two")}));
  const fs::path huge = sc("Keyboard", "huge.xml");
  write_file(huge, preset({shortcut("ParamEvent", "/huge/one")}));
  fs::resize_file(huge, kMaxResolumeFileBytes + 1);
  fs::create_directories(sc("OSC", "folder.xml"));  // a directory with a preset's name
  // Only ok.xml contributes: one bad file must not stop the others from loading.
  EXPECT_EQ(load_resolume_shortcuts(), 1u);
  EXPECT_TRUE(tamrix::resparam::known_lookup("/ok/two"));
}

// Eight threads start on an empty cache, so several may load at once while others query the
// rulebook. Each must get the full 20, never a partly built table, and repeated loads must not add
// up in the final count.
TEST_F(ShortcutsTest, ConcurrentCallsAgree) {
  for (int i = 0; i < 20; ++i)
    write_file(sc("MIDI", ("p" + std::to_string(i) + ".xml").c_str()),
               preset({shortcut("ParamRange", "/p/" + std::to_string(i))}));
  // Sized before the threads start, so each one writes its own element without a lock; the values
  // are compared only after all have been joined.
  std::vector<std::uint64_t> counts(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      counts[i] = load_resolume_shortcuts();
      (void)tamrix::resparam::rule("/p/3");
    });
  for (auto& t : threads) t.join();
  for (auto c : counts) EXPECT_EQ(c, 20u);
  EXPECT_EQ(tamrix::resparam::known_count(), 20u);
}
