#pragma once
// Resolume's shortcut presets: builds the process-wide known-parameter
// table from every preset file of every candidate folder.
#include <cstdint>
#include <filesystem>
#include <span>

namespace tamrix::resfiles {

// Number of known addresses. Reads the files only when their count or
// newest modification time changed since the last build; otherwise returns
// the cached count and leaves the table as it is. Builds are serialised,
// so an older table never replaces a newer one.
std::uint64_t load_resolume_shortcuts();
std::uint64_t load_resolume_shortcuts(std::span<const std::filesystem::path> folders);

// Forgets the cached key so the next call rebuilds (tests).
void reset_resolume_shortcut_cache();

}  // namespace tamrix::resfiles
