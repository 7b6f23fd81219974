#pragma once
// Whole-file reads and the keeping of rejected files.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "storage/atomic_write.hpp"

namespace tamrix::storage {

// The largest settings or song document file that is read (64 MiB, far above any
// real one): a larger file at such a name is refused unread, and never copied.
inline constexpr std::uint64_t max_document_bytes = std::uint64_t{64} << 20;

// Reads a regular file whole. A missing file gives ENOENT; a folder or other
// non-regular entry gives EISDIR / EINVAL rather than an endless or odd read.
std::expected<std::string, IoError> read_file(const std::filesystem::path& path);

// read_file for settings and song documents: a file above max_document_bytes gives EFBIG.
std::expected<std::string, IoError> read_document_file(const std::filesystem::path& path);

// Keeps the bytes of a rejected file beside it as "<name>.bad" and prints one
// "[Tamrix] " line naming the file and why it was rejected. The copy is made only of
// a regular file reached without a link and not above max_document_bytes, so a
// private file reached through a link is never copied out; it is written with mode
// 0600 and only when no copy with the same bytes is there yet (an older, different
// copy is replaced). Empty bytes are not copied (nothing of the user's is in them,
// and an older copy would be lost), but the line is still printed.
void keep_rejected(const std::filesystem::path& file, std::string_view bytes, std::string_view why);

// Prints one diagnostic line "[Tamrix] <text>" to standard error.
void diagnostic(std::string_view text);

// For writes whose failure no caller is told of: when `written` failed, prints one
// "[Tamrix] " line naming the file and the error, so no failed write goes unseen.
void report_failed_write(const std::filesystem::path& file, const IoResult& written);

// Removes a file whose bytes must not outlive the change that made them stale; a file that is
// not there is fine. One that stays is said in one "[Tamrix] " line naming it and the error, so
// that nothing kept by it goes unseen.
void remove_stale_file(const std::filesystem::path& file);

// The line `diagnostic` prints: control characters as "?", ill-formed UTF-8 as U+FFFD
// (one per maximal ill-formed subpart), cut with "..." after 400 bytes of text.
std::string diagnostic_line(std::string_view text);

}  // namespace tamrix::storage
