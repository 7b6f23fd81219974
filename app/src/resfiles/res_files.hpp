#pragma once
// File access for Resolume's documents folder: the folder search under the
// user's Documents folder, whole-file reads as UTF-8
// text with a size limit, and modification times in whole seconds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix::resfiles {

namespace fs = std::filesystem;

// Resolume's preference and shortcut files are a few kilobytes to a few
// megabytes; anything larger is treated as unreadable rather than loaded.
inline constexpr std::uintmax_t kMaxResolumeFileBytes = 64ull * 1024 * 1024;

// Candidate Resolume folders, in search order, without duplicates.
std::vector<fs::path> resolume_folders();

// Last component of a folder as text, invalid UTF-8 replaced by U+FFFD.
std::string folder_app_name(const fs::path& folder);

// Reads a whole file as UTF-8 text; the error is a short system text.
std::expected<std::string, std::string> read_resolume_file(const fs::path& path);

// Number of files read by read_resolume_file since the process started
// (lets tests see that a cached read touched no file).
std::uint64_t resolume_file_reads();

// Modification time in whole seconds since 1970; nothing when the status
// cannot be read; times before 1970 give 0.
std::optional<std::uint64_t> mtime_seconds(const fs::path& path);

// Environment value when set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace tamrix::resfiles
