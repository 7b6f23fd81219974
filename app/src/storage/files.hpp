#pragma once
// Whole-file reads and the keeping of rejected files.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/atomic_write.hpp"

namespace tamrix::storage {

// Reads a regular file whole. A missing file gives ENOENT; a folder or other
// non-regular entry gives EISDIR / EINVAL rather than an endless or odd read.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// Keeps the bytes of a rejected file beside it as "<name>.bad" (replacing an older
// copy) and prints one "[Tamrix] " line naming the file and why it was rejected.
// Empty bytes are not copied (nothing of the user's is in them, and an older copy
// would be lost), but the line is still printed.
void keep_rejected(const std::filesystem::path& file, std::string_view bytes, std::string_view why);

// Prints one diagnostic line "[Tamrix] <text>" to standard error.
void diagnostic(std::string_view text);

// The line `diagnostic` prints: control characters as "?", ill-formed UTF-8 as U+FFFD
// (one per maximal ill-formed subpart), cut with "..." after 400 bytes of text.
std::string diagnostic_line(std::string_view text);

}  // namespace tamrix::storage
