#include "platform/folders.hpp"

#include <cstdlib>
#include <system_error>

namespace tamrix::platform {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> non_empty_env(const EnvLookup& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

std::optional<std::filesystem::path> app_data_folder(std::string_view app, const EnvLookup& env) {
  // The XDG rules ignore a relative XDG_DATA_HOME.
  if (auto xdg = non_empty_env(env, "XDG_DATA_HOME"); xdg && std::filesystem::path(*xdg).is_absolute()) {
    return std::filesystem::path(*xdg) / std::string(app);
  }
  if (auto home = non_empty_env(env, "HOME")) {
    return std::filesystem::path(*home) / ".local" / "share" / std::string(app);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::filesystem::path temp_folder() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec || temp.empty()) temp = "/tmp";
  return temp;
}

}  // namespace tamrix::platform
