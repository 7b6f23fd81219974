/*
 * Moves settings, song documents and analyses between memory and disk. A save builds the complete
 * text first and hands it to one atomic write, whose result goes back to the caller. Settings and
 * song documents are read with the size limit, and when their text is rejected the bytes and the
 * reason are kept for a copy beside the file. Analyses and plain JSON values simply come back
 * absent on failure, with no line printed here.
 */
#include "storage/record_files.hpp"
#include "records/analysis_json.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "documents/settings_json.hpp"
#include "documents/song_doc_json.hpp"

namespace tamrix::storage {

namespace {

std::mutex& settings_file_lock() {
  // One lock for the whole process, whatever directory is saved to. It is built on first use,
  // which the language makes safe even when two threads arrive together.
  static std::mutex lock;
  return lock;
}

// Record texts are built whole in memory before the one write.
constexpr std::size_t initial_text_capacity = 128;

}  // namespace

std::optional<json::Value> read_json_file(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto value = json::parse(*bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

IoResult save_song_doc(const std::filesystem::path& target, const SongDoc& doc) {
  std::string text;
  text.reserve(initial_text_capacity);
  write_song_doc_json(text, doc);
  return write_atomic(target, text);
}

IoResult save_analysis(const std::filesystem::path& target, const Analysis& analysis) {
  std::string text;
  text.reserve(initial_text_capacity);
  write_analysis_json(text, analysis);
  return write_atomic(target, text);
}

IoResult save_settings_file(const std::filesystem::path& dir, const std::function<Settings()>& take_copy) {
  // Taken before the copy, not just before the write: otherwise a save with an older copy could
  // write last and undo a newer one. take_copy must not save settings itself, since this mutex
  // cannot be locked twice by one thread.
  std::lock_guard<std::mutex> hold(settings_file_lock());
  const Settings copy = take_copy();
  std::string text;
  text.reserve(initial_text_capacity);
  write_settings_json(text, copy);
  return write_atomic(settings_path(dir), text);
}

void upgrade_settings(Settings& settings) {
  if (settings.version > 1) return;
  auto& lanes = settings.showLanes;
  const bool has_clap = std::find(lanes.begin(), lanes.end(), "clap") != lanes.end();
  auto snare = std::find(lanes.begin(), lanes.end(), "snare");
  // Lanes kick, snare, hat become kick, snare, clap, hat. The insert may move the vector's
  // storage, so no earlier iterator is used after it.
  if (snare != lanes.end() && !has_clap) lanes.insert(snare + 1, "clap");
  settings.version = 2;
}

Settings load_settings(const std::filesystem::path& dir) {
  const std::filesystem::path path = settings_path(dir);
  Settings settings = default_settings();
  auto bytes = read_document_file(path);
  if (!bytes) {
    // A missing file is an ordinary state and stays silent; other read errors print a line.
    if (bytes.error().code != ENOENT) {
      diagnostic(path.string() + " cannot be read (" + bytes.error().text + "); using the default settings");
    }
  } else if (auto read = settings_from_text(*bytes)) {
    settings = std::move(*read);
  } else {
    keep_rejected(path, *bytes, read.error());
  }
  // Runs on defaults too, and changes only the copy in memory.
  upgrade_settings(settings);
  return settings;
}

StoredSongDoc read_stored_song_doc(const std::filesystem::path& path) {
  StoredSongDoc stored;
  auto bytes = read_document_file(path);
  if (!bytes) {
    if (bytes.error().code != ENOENT) {
      diagnostic(path.string() + " cannot be read (" + bytes.error().text + ")");
    }
    return stored;
  }
  auto doc = song_doc_from_json(*bytes);
  if (doc) {
    stored.doc = std::move(*doc);
  } else {
    stored.rejected = true;
    // Moved only after parsing has failed, so the caller gets the exact bytes that were rejected.
    stored.bytes = std::move(*bytes);
    stored.why = std::move(doc.error());
  }
  return stored;
}

void keep_rejected_song_doc(const std::filesystem::path& path, const StoredSongDoc& stored) {
  if (stored.rejected) keep_rejected(path, stored.bytes, stored.why);
}

std::optional<SongDoc> read_song_doc_keeping_bad(const std::filesystem::path& path) {
  StoredSongDoc stored = read_stored_song_doc(path);
  keep_rejected_song_doc(path, stored);
  // The explicit move is needed: a member of a local is not moved by a plain return.
  return std::move(stored.doc);
}

std::optional<Analysis> read_analysis(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto analysis = analysis_from_text(*bytes);
  if (!analysis) return std::nullopt;
  return std::move(*analysis);
}

}  // namespace tamrix::storage
