#pragma once
// What Resolume's MIDI settings say: its MIDI inputs, the active MIDI
// shortcut preset and that preset's shortcuts.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "resolume/shortcut_text.hpp"

namespace tamrix::resfiles {

struct ResolumeMidiMap {
  std::string app;
  std::string preset;
  std::vector<resolume::MidiShortcut> shortcuts;
  std::vector<std::string> inputs;
  std::optional<std::string> error;  // only when no folder gave a usable preset
};

inline constexpr const char* kNoMidiPreset = "no MIDI preset is active in Resolume";

// Never fails; reads the files anew on every call.
ResolumeMidiMap read_resolume_midi();
ResolumeMidiMap read_resolume_midi(std::span<const std::filesystem::path> folders);

}  // namespace tamrix::resfiles
