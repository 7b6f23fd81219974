/*
 * Picks the data directory and derives the paths of the files under it. The path functions only
 * join names and do not look at the disk; the caller passes the directory in each time.
 * create_data_dir makes that directory but not the per-song folders, which write_file creates by
 * default when it needs them.
 */
#include "storage/data_dir.hpp"

#include <cerrno>
#include <system_error>

#include "records/song_hash.hpp"
#include "text/utf8.hpp"

namespace tamrix::storage {

namespace {

constexpr std::string_view app_folder_name = "tamrix";
constexpr std::string_view temp_folder_name = "Tamrix";

// The extension brings its own dot, as it is simply appended: stems_path gives
// dir/stems/<hash>.stm.
std::filesystem::path per_song(const std::filesystem::path& dir, std::string_view folder,
                               const SongHash& hash, std::string_view extension) {
  std::string name = hash.text();
  name += extension;
  return dir / std::string(folder) / name;
}

}  // namespace

std::filesystem::path choose_data_dir(const EnvLookup& env) {
  // An empty TAMRIX_DATA_DIR would put the files in whatever folder the program
  // was started from; it counts as unset, as does one that is not valid text.
  if (auto dir = platform::non_empty_env(env, "TAMRIX_DATA_DIR"); dir && text::is_valid_utf8(*dir))
    return std::filesystem::path(*dir);
  if (auto folder = platform::app_data_folder(app_folder_name, env)) return *folder;
  return platform::temp_folder() / std::string(temp_folder_name);
}

IoResult create_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories also returns false when the folder already exists, so only ec tells of a
  // failure.
  if (ec) return std::unexpected(IoError::from_errno(ec.value()));
  // ec can be clear although dir is no directory; ENOTDIR then keeps the error from carrying code
  // 0.
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(IoError::from_errno(ec ? ec.value() : ENOTDIR));
  return {};
}

std::filesystem::path settings_path(const std::filesystem::path& dir) {
  return dir / std::string(settings_file_name);
}

std::filesystem::path song_path(const std::filesystem::path& dir, const SongHash& hash) {
  return per_song(dir, songs_folder_name, hash, ".json");
}

std::filesystem::path analysis_path(const std::filesystem::path& dir, const SongHash& hash) {
  return per_song(dir, analyses_folder_name, hash, ".json");
}

std::filesystem::path stems_path(const std::filesystem::path& dir, const SongHash& hash) {
  return per_song(dir, stems_folder_name, hash, ".stm");
}

std::filesystem::path bad_copy_path(const std::filesystem::path& file) {
  std::filesystem::path copy = file;
  // += adds to the name itself, giving settings.json.bad; /= would name a file inside
  // settings.json.
  copy += std::string(bad_copy_suffix);
  return copy;
}

}  // namespace tamrix::storage
