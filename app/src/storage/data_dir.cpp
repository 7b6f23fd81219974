#include "storage/data_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "records/song_hash.hpp"
#include "text/utf8.hpp"

namespace tamrix::storage {

namespace {

constexpr std::string_view app_folder_name = "tamrix";
constexpr std::string_view temp_folder_name = "Tamrix";

std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> per_song(const std::filesystem::path& dir, std::string_view folder,
                                              std::string_view hash, std::string_view extension) {
  if (!is_song_hash(hash)) return std::nullopt;
  std::string name(hash);
  name += extension;
  return dir / std::string(folder) / name;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> app_data_folder(const EnvLookup& env) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (auto xdg = non_empty(env, "XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg) / std::string(app_folder_name);
  }
  if (auto home = non_empty(env, "HOME")) {
    return std::filesystem::path(*home) / ".local" / "share" / std::string(app_folder_name);
  }
  return std::nullopt;
}

std::filesystem::path choose_data_dir(const EnvLookup& env) {
  // An empty TAMRIX_DATA_DIR would put the files in whatever folder the program
  // was started from; it counts as unset, as does one that is not valid text.
  if (auto dir = non_empty(env, "TAMRIX_DATA_DIR"); dir && text::is_valid_utf8(*dir))
    return std::filesystem::path(*dir);
  if (auto folder = app_data_folder(env)) return *folder;
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec || temp.empty()) temp = "/tmp";
  return temp / std::string(temp_folder_name);
}

bool create_data_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  return std::filesystem::is_directory(dir, ec);
}

std::filesystem::path settings_path(const std::filesystem::path& dir) {
  return dir / std::string(settings_file_name);
}

std::optional<std::filesystem::path> song_path(const std::filesystem::path& dir, std::string_view hash) {
  return per_song(dir, songs_folder_name, hash, ".json");
}

std::optional<std::filesystem::path> analysis_path(const std::filesystem::path& dir, std::string_view hash) {
  return per_song(dir, analyses_folder_name, hash, ".json");
}

std::optional<std::filesystem::path> stems_path(const std::filesystem::path& dir, std::string_view hash) {
  return per_song(dir, stems_folder_name, hash, ".stm");
}

std::filesystem::path bad_copy_path(const std::filesystem::path& file) {
  std::filesystem::path copy = file;
  copy += std::string(bad_copy_suffix);
  return copy;
}

}  // namespace tamrix::storage
