#pragma once
// The engine's stores: its song documents and settings to their files, and song
// registration under the content hash.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "storage/atomic_write.hpp"

namespace tamrix::engine {

// Writes the engine's copy of the song's document to the file its table key
// names; nothing (an empty result) when the song is not loaded (a text that is
// not a song hash names no loaded song).
// The copy is taken and written under one lock shared by every song file, so of
// two writers the one that copies the newer document also writes last: a writer
// holding an older copy can never overwrite a newer file.
[[nodiscard]] std::optional<storage::IoResult> write_song_file(Engine& engine, std::string_view hash);

// write_song_file for callers with no reply to give: a failed write prints one
// "[Tamrix] " line naming the file and the error.
void save_song_file(Engine& engine, std::string_view hash);

// Writes "settings.json" from a copy of the engine's settings taken inside the
// settings-file lock; a failed write prints one "[Tamrix] " line naming the file
// and the error. The caller must not hold the settings lock.
void save_settings(Engine& engine);

using AudioBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Makes the song known to the engine under `hash`: a new entry with its stored or
// new document, pad keys, the stored analysis when current (ready) or an analyse
// job (analyzing). A song already loaded only takes audio bytes and a path it lacks.
// A text that is not a song hash registers nothing.
void add_song(Engine& engine, const std::string& hash, const std::string& name, AudioBytes audio_bytes,
              const std::string& mime, double duration, const std::string& path);

// The default pad set for a new song: "classic" when TAMRIX_PADS is exactly that.
std::string pad_preset_from_env();

// The beats per bar an analysis is made for: the document's value limited to 2..12.
std::uint8_t analysis_beats_per_bar(std::uint8_t doc_beats_per_bar);

}  // namespace tamrix::engine
