/*
 * Works out where data, documents and temporary files belong from environment variables, one
 * configuration file and the file system. The Documents lookup runs from the environment through a
 * cached reader of user-dirs.dirs to a line parser, and falls back to a path under HOME. That
 * cache is the only state kept between calls, and a mutex guards it. File system queries take an
 * error code, so a failed one leads to the next choice or an empty result, not an exception.
 */
#include "platform/folders.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/file_read.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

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

std::optional<std::filesystem::path> xdg_user_dir_from(std::string_view text, std::string_view key,
                                                       const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  std::size_t pos = 0;
  // The text "ab" without a final newline gives eol 2 and pos 3, which is past the size of 2 and
  // ends the loop, so the last line is still parsed.
  while (pos <= text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text::trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    if (!line.starts_with(key)) continue;
    line = text::trim(line.substr(key.size()));
    // The key matched only as a prefix so far; requiring '=' next rejects a longer name that
    // begins with the same letters.
    if (!line.starts_with('=')) continue;
    line = text::trim(line.substr(1));
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::string_view value = line.substr(1, line.size() - 2);
    std::filesystem::path p;
    if (value.starts_with("$HOME")) {
      std::string_view rest = value.substr(5);
      // Rejects a longer variable name such as "$HOMEDIR/x"; a skipped line leaves an earlier
      // valid assignment in force.
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      if (rest.empty()) {
        found.reset();  // the folder is switched off ($HOME)
        continue;
      }
      if (home.empty()) continue;
      // The leading slashes had to go first, since appending an absolute path with / would replace
      // `home`: "$HOME/Docs" with home /home/u gives /home/u/Docs.
      p = home / std::filesystem::path(std::string(rest));
    } else if (value.starts_with('/')) {
      p = std::filesystem::path(std::string(value));
    } else {
      continue;
    }
    found = p;
  }
  return found;
}

namespace {

std::optional<std::string> text_env(const char* name) {
  auto value = process_env(name);
  // A value that is not UTF-8 is treated like an unset variable, so callers go on to their
  // fallback.
  if (value && !text::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

std::optional<std::int64_t> mtime_ticks(const std::filesystem::path& file) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(t.time_since_epoch().count());
}

std::optional<std::filesystem::path> xdg_documents_dir(const std::optional<std::string>& home) {
  std::filesystem::path config;
  if (auto x = text_env("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/')
    config = std::filesystem::path(*x);
  else if (home && !home->empty())
    config = std::filesystem::path(*home) / ".config";
  else
    return std::nullopt;
  const std::filesystem::path file = config / "user-dirs.dirs";

  // The folder search runs for every OSC message to a local Resolume, so the parsed file is
  // kept until its modification time changes.
  struct Cached {
    std::filesystem::path file;
    std::optional<std::int64_t> mtime;
    std::string home;
    std::optional<std::filesystem::path> docs;
  };
  static std::mutex lock;
  static std::optional<Cached> cache;
  // Taken before the file is read: if the file changes in between, the cache holds the older time
  // and the next call parses again.
  const auto mtime = mtime_ticks(file);
  const std::string home_text = home.value_or(std::string());
  {
    std::lock_guard g(lock);
    // A missing file is cached too, as two absent times compare equal. The lock is not held during
    // the read, so two threads may both parse; the later one's entry stays.
    if (cache && cache->file == file && cache->mtime == mtime && cache->home == home_text) return cache->docs;
  }
  std::optional<std::filesystem::path> docs;
  if (mtime) {
    const auto text = read_whole_file(file, 1024 * 1024);
    if (text && text::is_valid_utf8(*text))
      docs = xdg_user_dir_from(*text, "XDG_DOCUMENTS_DIR", std::filesystem::path(home_text));
  }
  std::lock_guard g(lock);
  cache = Cached{file, mtime, home_text, docs};
  return docs;
}

}  // namespace

std::optional<std::filesystem::path> documents_folder() {
  const auto home = text_env("HOME");
  if (auto docs = xdg_documents_dir(home)) return docs;
  if (home && !home->empty()) return std::filesystem::path(*home) / "Documents";
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

std::optional<std::filesystem::path> dialog_start_folder(
    const std::optional<std::filesystem::path>& last, const std::optional<std::filesystem::path>& documents,
    const std::optional<std::filesystem::path>& home) {
  // The order is the preference; pointers avoid copying the optionals, hence the double
  // dereference below.
  for (const auto* candidate : {&last, &documents, &home}) {
    if (!*candidate || !(*candidate)->is_absolute()) continue;
    std::error_code ec;
    if (std::filesystem::is_directory(**candidate, ec)) return **candidate;
  }
  return std::nullopt;
}

std::filesystem::path temp_folder() {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec || temp.empty()) temp = "/tmp";
  return temp;
}

}  // namespace tamrix::platform
