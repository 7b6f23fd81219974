#include "storage/data_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "records/song_hash.hpp"

namespace tamrix::storage {

namespace {

constexpr std::string_view app_folder_name = "tamrix";
constexpr std::string_view temp_folder_name = "Tamrix";

std::optional<std::string> non_empty(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xbf;  // range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
      length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
      length = 3;
      if (lead == 0xe0) low = 0xa0;
      if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
      length = 4;
      if (lead == 0xf0) low = 0x90;
      if (lead == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(text[i + k]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xbf)) return false;
    }
    i += length;
  }
  return true;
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
  if (auto dir = non_empty(env, "TAMRIX_DATA_DIR"); dir && is_utf8(*dir)) return std::filesystem::path(*dir);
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

std::filesystem::path settings_path(const std::filesystem::path& dir) { return dir / std::string(settings_file_name); }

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
