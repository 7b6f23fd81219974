#pragma once
// The pads exchange file: one compact JSON object {"app":"Tamrix","kind":"pads","song":<document>}
// that carries a song's pads to another song.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "documents/song_doc.hpp"
#include "json/json.hpp"

namespace tamrix::commands {

inline constexpr std::string_view not_a_tamrix_file = "not a Tamrix file";
inline constexpr std::string_view no_such_song = "no such song";

// A pads file larger than this is not read: no song document comes near it, and a
// stray pick of a huge file must not fill the memory.
inline constexpr std::uintmax_t max_pads_file_bytes = 64u * 1024u * 1024u;

// A path the page sent, as a file-system path; an error for a text the operating
// system would silently cut short (an embedded NUL byte).
std::expected<std::filesystem::path, std::string> path_from_text(std::string_view text);

// The song document of a pads file: the file reads as one JSON object with a key
// "song" that reads as a song document ("app" and "kind" are not looked at).
// Nothing for anything else: missing, unreadable, not a regular file, too large,
// not JSON, not an object, no "song", a "song" that is not a document.
std::optional<SongDoc> read_pads_file(std::string_view path);

// The text of the pads file for `doc`, or nothing when the document has no JSON
// value (so no file whose "song" is null is ever written).
std::optional<std::string> pads_file_text(const SongDoc& doc);

// Reply bodies that need no engine.
json::Value read_tamrix_reply(std::string_view path);
json::Value error_reply(std::string_view error);

}  // namespace tamrix::commands
