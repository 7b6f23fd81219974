#pragma once
// The record files of the data directory: settings, song documents and analyses,
// moved to and from the disk. Their text belongs to the records' own writers and readers.
#include <filesystem>
#include <functional>
#include <optional>

#include "documents/settings.hpp"
#include "documents/song_doc.hpp"
#include "records/analysis.hpp"
#include "json/json.hpp"
#include "storage/atomic_write.hpp"

namespace tamrix::storage {

// The file parsed as one JSON value of any kind with only whitespace around it;
// absent on every failure (missing, unreadable, empty, syntax error, trailing text).
std::optional<json::Value> read_json_file(const std::filesystem::path& path);

[[nodiscard]] IoResult save_song_doc(const std::filesystem::path& target, const SongDoc& doc);
[[nodiscard]] IoResult save_analysis(const std::filesystem::path& target, const Analysis& analysis);

// Writes "settings.json" of `dir` from the copy that `take_copy` gives. The copy is
// taken inside the process-wide settings-file lock, so two saves never interleave
// and the file always ends with the copy of the last save to run.
[[nodiscard]] IoResult save_settings_file(const std::filesystem::path& dir,
                                          const std::function<Settings()>& take_copy);

// The settings of "settings.json" in `dir`: defaults when the file is missing,
// unreadable or rejected. A rejected file is kept as "settings.json.bad" and one
// line is printed; the file itself is left as it is. Then the lanes upgrade.
Settings load_settings(const std::filesystem::path& dir);

// Settings of version 1 or lower: "clap" goes right after the first "snare" of the
// shown lanes when "snare" is there and "clap" is not; the version becomes 2.
void upgrade_settings(Settings& settings);

// What a stored song document file gave: the document, or when the file exists
// but was rejected, its bytes and the reason (to keep them before replacing it).
struct StoredSongDoc {
  std::optional<SongDoc> doc;
  bool rejected = false;
  std::string bytes;
  std::string why;
};

// Reads the file without writing anything (callers may hold the song table).
StoredSongDoc read_stored_song_doc(const std::filesystem::path& path);

// Keeps a rejected document as "<name>.bad" with one printed line; nothing otherwise.
void keep_rejected_song_doc(const std::filesystem::path& path, const StoredSongDoc& stored);

// Both in one: the document, or nothing when there is none or it is rejected (then kept).
std::optional<SongDoc> read_song_doc_keeping_bad(const std::filesystem::path& path);

// The stored analysis at `path`, or nothing when it is missing or does not read.
std::optional<Analysis> read_analysis(const std::filesystem::path& path);

}  // namespace tamrix::storage
