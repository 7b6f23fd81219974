#pragma once
// Where the program keeps its own files, and the names of those files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/folders.hpp"
#include "records/song_hash.hpp"
#include "storage/atomic_write.hpp"

namespace tamrix::storage {

inline constexpr std::string_view settings_file_name = "settings.json";
inline constexpr std::string_view songs_folder_name = "songs";
inline constexpr std::string_view analyses_folder_name = "analyses";
inline constexpr std::string_view stems_folder_name = "stems";
inline constexpr std::string_view bad_copy_suffix = ".bad";

// Reads one environment variable; absent when unset. Tests pass their own.
using EnvLookup = platform::EnvLookup;
using platform::process_env;

// The data directory: TAMRIX_DATA_DIR when set (not empty, valid UTF-8), else the
// per-application data folder ($XDG_DATA_HOME/tamrix, else ~/.local/share/tamrix),
// else "Tamrix" in the temporary directory.
std::filesystem::path choose_data_dir(const EnvLookup& env = process_env);

// Creates the folder with its missing parents; the error when that failed.
IoResult create_data_dir(const std::filesystem::path& dir);

std::filesystem::path settings_path(const std::filesystem::path& dir);

// Per-song files. Only a checked song hash names a file, so no hash text can reach outside
// its folder.
std::filesystem::path song_path(const std::filesystem::path& dir, const SongHash& hash);
std::filesystem::path analysis_path(const std::filesystem::path& dir, const SongHash& hash);
std::filesystem::path stems_path(const std::filesystem::path& dir, const SongHash& hash);

// The copy kept of a rejected file: its name followed by ".bad".
std::filesystem::path bad_copy_path(const std::filesystem::path& file);

}  // namespace tamrix::storage
