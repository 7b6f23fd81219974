#pragma once
// Resolume's OSC, web-server and version preferences, read from the first
// candidate folder that has them and cached by the files' modification times.
#include <filesystem>
#include <span>

#include "resolume/prefs_text.hpp"

namespace tamrix::resfiles {

// Never fails: missing or unreadable pieces stay empty or absent.
resolume::ResolumePrefs read_resolume_prefs();
resolume::ResolumePrefs read_resolume_prefs(std::span<const std::filesystem::path> folders);

// Empties the process-wide preferences cache (tests).
void reset_resolume_prefs_cache();

}  // namespace tamrix::resfiles
