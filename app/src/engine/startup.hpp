#pragma once
// The storage steps of start-up: the data directory, the settings, the engine
// built from them, and the songs stored by earlier runs.
#include <filesystem>
#include <memory>

#include "documents/settings.hpp"
#include "engine/engine.hpp"
#include "storage/data_dir.hpp"

namespace tamrix::engine {

// Chooses the data directory and creates it with its parents; a failure prints one
// "[Tamrix] " line and is otherwise left to the later file operations.
std::filesystem::path startup_data_dir(const storage::EnvLookup& env = storage::process_env);

// "settings.json" of the data directory with the lanes upgrade; the defaults when
// it is missing, unreadable or rejected.
Settings startup_settings(const std::filesystem::path& data_dir);

// Data directory, settings and the engine built from them (not yet published).
std::shared_ptr<Engine> startup_engine(const storage::EnvLookup& env = storage::process_env);

// Registers every stored song document whose audio file exists; documents without
// an audio path, with a missing audio file, with a hash that names no file, or that
// cannot be read are skipped and their files kept. A song's own "<hash>.json" that
// is rejected is first kept as "<hash>.json.bad" with one printed line (see
// storage::keep_rejected for when a copy is made); one that cannot be read, a
// file above the size limit included, is skipped with one printed line.
void register_stored_songs(Engine& engine);

}  // namespace tamrix::engine
