/*
 * Checks the readers of shortcut preset and MIDI texts. collect_known adds parameter addresses,
 * with type and choice count, to a map owned by the caller, so repeated calls build on each other
 * and the tests rely on that. midi_shortcuts instead returns a list in document order and decodes
 * each key number into kind, channel and number.
 */
#include <gtest/gtest.h>

#include "resolume/shortcut_text.hpp"

using namespace tamrix::resolume;
using tamrix::resparam::KnownMap;
using tamrix::resparam::KnownParam;
using tamrix::resparam::PType;

namespace {
// Builds one shortcut block. The extra text goes inside the block, after the path, so that a
// Subtarget belongs to this shortcut. Nothing is escaped, so arguments must already be valid
// inside XML.
std::string shortcut(const std::string& node, const std::string& path, const std::string& extra = "") {
  return "<Shortcut name=\"s\" paramNodeName=\"" + node + "\">\n  <ShortcutPath name=\"InputPath\" path=\"" +
         path + "\"/>\n" + extra + "</Shortcut>\n";
}
}  // namespace

TEST(XmlFileName, Extensions) {
  // The extension matches in either case, but something must stand before its dot, so ".xml" alone
  // is refused.
  const std::pair<const char*, bool> cases[] = {
      {"a.xml", true}, {"Preset.XML", true}, {"x.y.Xml", true},    {".xml", false},   {"..", false},
      {"a.xm", false}, {"axml", false},      {"a.xml.bak", false}, {"a.xmll", false},
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_xml_file_name(name), ok) << name;
}

TEST(CollectKnown, ReadsTypesPathsAndChoices) {
  std::string text = "<ShortcutPreset>\n";
  text += shortcut("ParamRange", "/composition/layers/1/video/opacity");
  // The path is trimmed and lowered before it becomes a key, which lets differently written copies
  // of an address meet in one entry.
  text += shortcut("ParamChoice", "  /Composition/Layers/1/Direction ",
                   R"(<Subtarget optionIndex="0" numChoices="3"/>)");
  // This shortcut and the next three add nothing: a wildcard path, a path without a leading slash,
  // an unknown node type and an empty path.
  text += shortcut("ParamBoolean", "/composition/layers/*/bypassed");
  text += shortcut("ParamBoolean", "composition/layers/1/solo");
  text += shortcut("ParamFoo", "/composition/layers/1/foo");
  text += shortcut("ParamEvent", "");
  // A negative count is a valid integer and is stored as it is, while the 3.5 in the next shortcut
  // is not an integer and leaves the count at 0.
  text += shortcut("ParamEvent", "/composition/layers/1/clear", R"(<Subtarget numChoices="-3"/>)");
  text += shortcut("ParamChoice", "/composition/layers/2/direction", R"(<Subtarget numChoices="3.5"/>)");
  // Trimming covers the no-break space and the ideographic space, and lowering covers É, so
  // byte-wise ASCII handling would miss this key.
  text += shortcut("ParamRange", "\u00a0/Composition/Video/Effects/ÉCLAIR/Effect/Amount\u3000");
  // A path element with another name adds nothing; the last InputPath wins.
  text +=
      R"(<Shortcut paramNodeName="RangedParam[bool]"><ShortcutPath name="InputPath" path="/first"/>)"
      R"(<ShortcutPath name="OutputPath" path="/other"/><ShortcutPath name="InputPath" path="/Last"/></Shortcut>)";
  // With no InputPath at all there is no address to add.
  text +=
      R"(<Shortcut paramNodeName="ParamRange"><ShortcutPath name="OutputPath" path="/only/output"/></Shortcut>)";
  text += "</ShortcutPreset>";

  KnownMap m;
  collect_known(text, m);
  KnownMap expected{
      {"/composition/layers/1/video/opacity", {PType::range, 0}},
      {"/composition/layers/1/direction", {PType::choice, 3}},
      {"/composition/layers/1/clear", {PType::event, -3}},
      {"/composition/layers/2/direction", {PType::choice, 0}},
      {"/last", {PType::boolean, 0}},
      {"/composition/video/effects/éclair/effect/amount", {PType::range, 0}},
  };
  EXPECT_EQ(m, expected);

  // The same address again: the first type stays, the larger count wins.
  collect_known(shortcut("ParamBoolean", "/composition/layers/1/direction", R"(<Subtarget numChoices="5"/>)"),
                m);
  EXPECT_EQ(m["/composition/layers/1/direction"], (KnownParam{PType::choice, 5}));
  // A smaller count leaves the 5 in place. The count therefore does not depend on reading order,
  // but the type does.
  collect_known(shortcut("ParamBoolean", "/composition/layers/1/direction", R"(<Subtarget numChoices="1"/>)"),
                m);
  EXPECT_EQ(m["/composition/layers/1/direction"], (KnownParam{PType::choice, 5}));
}

TEST(CollectKnown, MalformedTextAddsWhatItCan) {
  KnownMap m;
  collect_known("<Shortcut paramNodeName=\"ParamRange\"><ShortcutPath name=\"InputPath\" path=\"/a/b", m);
  EXPECT_TRUE(m.empty());  // the path element never closes
  collect_known("<Shortcut paramNodeName=\"ParamRange\"><ShortcutPath name=\"InputPath\" path=\"/a/b\"/>", m);
  EXPECT_EQ(m.size(), 1u);  // unclosed block runs to the end
  collect_known("<<<<Shortcut >>>> </Shortcut></Shortcut>", m);
  collect_known("", m);
  EXPECT_EQ(m.size(), 1u);
}

TEST(MidiText, ActivePresetAndInputs) {
  // The preset name keeps its outer spaces, yet a name made only of spaces counts as none.
  EXPECT_EQ(active_midi_preset(R"(<ShortcutPresetManager MidiShortcutPreset=" My Set "/>)"), " My Set ");
  EXPECT_EQ(active_midi_preset(R"(<ShortcutPresetManager MidiShortcutPreset="   "/>)"), std::nullopt);
  EXPECT_EQ(active_midi_preset(R"(<ShortcutPresetManager KeyboardShortcutPreset="k"/>)"), std::nullopt);
  EXPECT_EQ(active_midi_preset(""), std::nullopt);

  const char* midi =
      R"(<midi><inputDevices><device name=" Tamrix "/><device name="APC40"/></inputDevices>)"
      R"(<controlSurfaces><device port="Tamrix"/><device port="Launchpad"/></controlSurfaces></midi>)";
  // Input devices are read by "name" and control surfaces by "port". Names are trimmed before they
  // are compared, so " Tamrix " and "Tamrix" give one entry, at its first place.
  EXPECT_EQ(midi_inputs(midi), (std::vector<std::string>{"Tamrix", "APC40", "Launchpad"}));
  // A closing tag ahead of the opening one does not end the section, which is then unclosed and
  // yields nothing.
  EXPECT_TRUE(midi_inputs(R"(</inputDevices><inputDevices><device name="x"/>)").empty());
}

TEST(MidiText, Shortcuts) {
  // The attrs text lands inside the start tag. The last case below uses this: its leading ">" ends
  // that tag early, and the ">" added here closes the Subtarget instead.
  auto sc = [](const std::string& key, const std::string& path, const std::string& attrs = "") {
    return "<Shortcut paramNodeName=\"ParamEvent\" inputDeviceName=\"Tamrix\" " + attrs +
           "><ShortcutPath name=\"InputPath\" path=\"" + path + "\"/><RawInputMessage key=\"" + key +
           "\"/></Shortcut>";
  };
  // The low byte of a key is the MIDI status and the next byte the number: 144 + 256 * 60 is
  // status 0x90, a note on channel 1, number 60. Key 60 is dropped because a status byte starts at
  // 128. Also dropped are a path without a leading slash, a key that is not a number, an empty
  // path and a missing key.
  std::string text =
      sc(std::to_string(144 + 256 * 60), "/composition/layers/1/clips/2/connect", R"(behaviour="-5")") +
      sc(std::to_string(176 + 256 * 7), "/a", R"(behaviour="4294967297")") +
      sc(std::to_string(60), "/dropped") + sc("240", "/sys") + sc("144", "relative") + sc("x", "/bad") +
      sc("159", "") + "<Shortcut><ShortcutPath name=\"InputPath\" path=\"/nokey\"/></Shortcut>" +
      sc("+" + std::to_string(0x9F + 256 * 36), "/ch16", R"(><Subtarget optionIndex="2" numChoices="4"/ )");
  auto s = midi_shortcuts(text);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].kind, "note");
  EXPECT_EQ(s[0].channel, 1);
  EXPECT_EQ(s[0].number, 60);
  // A negative behaviour becomes 0.
  EXPECT_EQ(s[0].behaviour, 0u);
  // Without a Subtarget the index is -1, because 0 is a valid option index.
  EXPECT_EQ(s[0].optionIndex, -1);
  EXPECT_EQ(s[0].numChoices, 0);
  EXPECT_EQ(s[0].device, "Tamrix");
  EXPECT_EQ(s[0].param, "ParamEvent");
  EXPECT_EQ(s[1].kind, "cc");
  EXPECT_EQ(s[1].number, 7);
  // 4294967297 is 2^32 + 1, and its low 32 bits are 1.
  EXPECT_EQ(s[1].behaviour, 1u);
  // This is key 240, or 0xF0. It is kept as "other", and its low four bits, 0, give channel 1.
  EXPECT_EQ(s[2].kind, "other");
  EXPECT_EQ(s[2].channel, 1);
  // 0x9F has 15 in its low four bits, which gives channel 16. The plus sign before the key is
  // accepted.
  EXPECT_EQ(s[3].channel, 16);
  EXPECT_EQ(s[3].number, 36);
  EXPECT_EQ(s[3].path, "/ch16");
  EXPECT_EQ(s[3].optionIndex, 2);
  EXPECT_EQ(s[3].numChoices, 4);
}
