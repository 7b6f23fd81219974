#pragma once
// Resolume's shortcut preset files (keyboard, MIDI, OSC, DMX): the
// parameters they name, and the MIDI shortcuts of a MIDI preset.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resparam/known_params.hpp"

namespace tamrix::resolume {

// True for a file name with the extension xml in any letter case and a
// non-empty stem ("a.XML" yes, ".xml" no).
bool is_xml_file_name(std::string_view name);

// Adds the parameters of one preset file's text to `map`: a new address
// gets its type and choice count, a known one keeps its first type and
// takes the larger choice count.
void collect_known(std::string_view preset_text, resparam::KnownMap& map);

struct MidiShortcut {
  std::string device;  // "inputDeviceName" as written
  std::string path;    // the shortcut's OSC address as written, starts with "/"
  std::string param;   // "paramNodeName" as written
  std::string kind;    // "note", "cc", "pc", "pb" or "other"
  std::uint32_t behaviour = 0;
  std::int32_t optionIndex = -1;
  std::int32_t numChoices = 0;
  std::uint8_t channel = 1;  // 1..16
  std::uint8_t number = 0;   // 0..127
  bool operator==(const MidiShortcut&) const = default;
};

// The "MidiShortcutPreset" of the first "ShortcutPresetManager" element,
// untrimmed; nothing when missing or blank.
std::optional<std::string> active_midi_preset(std::string_view active_presets_xml);

// Resolume's MIDI input device names, then its control-surface ports.
std::vector<std::string> midi_inputs(std::string_view midi_xml);

// The MIDI shortcuts of a MIDI preset file, in file order.
std::vector<MidiShortcut> midi_shortcuts(std::string_view preset_xml);

}  // namespace tamrix::resolume
