/*
 * Goes through the candidate folders in order and returns the MIDI map of the first one whose
 * active preset can be read. A folder without a readable activePresets.xml is skipped silently,
 * while later obstacles are remembered as the error to report if no folder succeeds.
 */
#include "resfiles/res_midi.hpp"

#include <system_error>

#include "resfiles/res_files.hpp"

namespace tamrix::resfiles {

namespace {

// A preset name becomes a file name; one that would leave the MIDI folder
// (or name it) is treated like a missing preset file.
bool safe_preset_name(const std::string& name) {
  return name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != "..";
}

}  // namespace

ResolumeMidiMap read_resolume_midi() {
  const auto folders = resolume_folders();
  return read_resolume_midi(folders);
}

ResolumeMidiMap read_resolume_midi(std::span<const fs::path> folders) {
  std::optional<std::string> kept;
  for (const auto& folder : folders) {
    auto active = read_resolume_file(folder / "Shortcuts" / "activePresets.xml");
    if (!active) continue;
    auto preset = resolume::active_midi_preset(*active);
    if (!preset) {
      kept = kNoMidiPreset;
      continue;
    }
    // Built afresh for each folder, so inputs from a folder whose preset fails do not reach the
    // result.
    ResolumeMidiMap map;
    map.preset = *preset;
    map.app = folder_app_name(folder);
    if (auto midi = read_resolume_file(folder / "Preferences" / "midi.xml"))
      map.inputs = resolume::midi_inputs(*midi);

    const fs::path file = folder / "Shortcuts" / "MIDI" / fs::path(*preset + ".xml");
    std::expected<std::string, std::string> text =
        safe_preset_name(*preset)
            ? read_resolume_file(file)
            : std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory).message());
    if (!text) {
      // Overwrites any earlier reason, so the caller sees the last one recorded.
      kept = file.string() + ": " + text.error();
      continue;
    }
    map.shortcuts = resolume::midi_shortcuts(*text);
    return map;
  }
  // The error stays absent when no folder had a readable activePresets.xml.
  ResolumeMidiMap failed;
  failed.error = kept;
  return failed;
}

}  // namespace tamrix::resfiles
