/*
 * Keeps song documents and settings on disk in step with the engine's memory, and brings songs
 * into the song table. The two song writers share one helper that looks the hash up in the table,
 * copies the document and writes the copy; they differ only in handing the result back or printing
 * it. Registration works on a local document that it loads or builds, saves, then inserts as a
 * finished entry, so the table lock is not held during those writes. The new entry then goes on to
 * either press building or an analyse job, depending on whether a usable stored analysis was
 * found.
 */
#include "engine/song_store.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "documents/default_pads.hpp"
#include "engine/pad_keys.hpp"
#include "engine/presses.hpp"
#include "records/song_hash.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"

namespace tamrix::engine {

namespace {
constexpr std::uint8_t min_beats_per_bar = 2;
constexpr std::uint8_t max_beats_per_bar = 12;
}  // namespace

namespace {

struct SongFileWrite {
  std::filesystem::path path;
  storage::IoResult result;
};

// The song's document written to the file its table key names; nothing when it is not loaded.
std::optional<SongFileWrite> write_song_doc(Engine& engine, std::string_view hash) {
  // Taken before the song-table lock, so a caller must not already hold that one: two threads
  // taking them in opposite orders could deadlock.
  static std::mutex song_files;
  std::lock_guard<std::mutex> hold(song_files);
  std::optional<std::pair<SongHash, SongDoc>> copy =
      engine.songs.with([&](SongTable& songs) -> std::optional<std::pair<SongHash, SongDoc>> {
        auto it = songs.find(hash);
        if (it == songs.end()) return std::nullopt;
        return std::pair{it->first, it->second.doc};
      });
  if (!copy) return std::nullopt;
  // The path comes from the table's parsed key, not from the caller's text.
  std::filesystem::path path = storage::song_path(engine.data_dir, copy->first);
  storage::IoResult result = storage::save_song_doc(path, copy->second);
  return SongFileWrite{std::move(path), std::move(result)};
}

}  // namespace

std::optional<storage::IoResult> write_song_file(Engine& engine, std::string_view hash) {
  std::optional<SongFileWrite> written = write_song_doc(engine, hash);
  if (!written) return std::nullopt;
  return std::move(written->result);
}

void save_song_file(Engine& engine, std::string_view hash) {
  if (const std::optional<SongFileWrite> written = write_song_doc(engine, hash))
    storage::report_failed_write(written->path, written->result);
}

void save_settings(Engine& engine) {
  storage::report_failed_write(
      storage::settings_path(engine.data_dir),
      storage::save_settings_file(engine.data_dir, [&] { return engine.settings.copy(); }));
}

std::string pad_preset_from_env() {
  auto value = storage::process_env("TAMRIX_PADS");
  return (value && *value == "classic") ? "classic" : "layers";
}

// Out-of-range values are clamped, not rejected: 1 gives 2, 4 stays 4 and 16 gives 12.
std::uint8_t analysis_beats_per_bar(std::uint8_t doc_beats_per_bar) {
  return std::clamp(doc_beats_per_bar, min_beats_per_bar, max_beats_per_bar);
}

void add_song(Engine& engine, const std::string& hash, const std::string& name, AudioBytes audio_bytes,
              const std::string& mime, double duration, const std::string& path) {
  // Every file of a song is named by its hash; a text that cannot name one would
  // make an entry that can never be stored.
  const std::optional<SongHash> checked = SongHash::parse(hash);
  if (!checked) {
    storage::diagnostic("a song whose hash is not 16 hexadecimal digits was not registered");
    return;
  }
  const std::filesystem::path doc_path = storage::song_path(engine.data_dir, *checked);
  const std::filesystem::path stored_analysis_path = storage::analysis_path(engine.data_dir, *checked);

  SongDoc doc;
  storage::StoredSongDoc stored;
  bool already_loaded = false;
  {
    // Held through the lookup and the reading of the stored document. The settings lock is taken
    // inside it, so code holding the settings lock must not wait for the song table.
    auto songs_lock = engine.songs.lock();
    SongTable& songs = engine.songs.unsafe_value();
    if (auto it = songs.find(*checked); it != songs.end()) {
      SongEntry& entry = it->second;
      if (!entry.audio) entry.audio = std::move(audio_bytes);
      if (!path.empty() && entry.doc.path.empty()) entry.doc.path = path;
      already_loaded = true;
    } else {
      const std::string lang = engine.settings.with([](const Settings& s) { return s.lang; });
      const std::string preset = pad_preset_from_env();
      stored = storage::read_stored_song_doc(doc_path);
      if (stored.doc) {
        doc = std::move(*stored.doc);
        // The caller's hash replaces whatever the file's text claims, while a stored name wins
        // over the caller's unless it is empty.
        doc.hash = hash;
        if (doc.name.empty()) doc.name = name;
      } else {
        doc.hash = hash;
        doc.name = name;
        doc.pads = default_pads(preset, lang);
      }
      // A zero or negative duration means unknown and leaves the stored value alone. A given path
      // replaces the stored one here, whereas a loaded song keeps the path it has.
      if (duration > 0.0) doc.duration = duration;
      if (!path.empty()) doc.path = path;
    }
  }
  if (already_loaded) {
    engine.mark_dirty();
    return;
  }

  // A rejected stored document is kept beside it before the new one replaces it;
  // done here, outside the song-table lock, because it writes a file.
  storage::keep_rejected_song_doc(doc_path, stored);
  collect_pad_keys(engine, doc);
  // A document that cannot be written is still registered; the line tells the user.
  storage::report_failed_write(doc_path, storage::save_song_doc(doc_path, doc));

  std::shared_ptr<const Analysis> analysis;
  if (auto saved = storage::read_analysis(stored_analysis_path)) {
    // Compared with the clamped value: a document with 16 beats accepts an analysis made for 12. A
    // mismatch in either field leaves the pointer null, which leads to a new analyse job.
    if (saved->version == analysis_version && saved->beatsPerBar == analysis_beats_per_bar(doc.beatsPerBar)) {
      analysis = std::make_shared<const Analysis>(std::move(*saved));
    }
  }

  SongEntry entry;
  entry.doc = std::move(doc);
  // Worked out before the pointer is moved into the entry, because a moved-from shared_ptr is null
  // and would read as not ready.
  const bool ready = analysis != nullptr;
  entry.state = ready ? SongState::ready : SongState::analyzing;
  entry.progress = ready ? 1.0f : 0.0f;
  entry.mime = mime;
  entry.analysis = std::move(analysis);
  entry.audio = std::move(audio_bytes);

  engine.songs.with([&](SongTable& songs) { songs.insert_or_assign(*checked, std::move(entry)); });
  engine.mark_dirty();

  // Follow-up work is given only the hash, so the entry has to be in the table first.
  if (ready) {
    rebuild_presses(engine, hash);
    submit_job(engine, ApplyStemsJob{hash});
  } else {
    submit_job(engine, AnalyzeJob{hash, false});
  }
}

}  // namespace tamrix::engine
