#include "resfiles/res_files.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "resolume/xml_scan.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace tamrix::resfiles {

namespace {

std::atomic<std::uint64_t> g_reads{0};

void push_unique(std::vector<fs::path>& list, fs::path p) {
  for (const auto& e : list)
    if (e == p) return;  // component-wise comparison
  list.push_back(std::move(p));
}

}  // namespace

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::optional<fs::path> xdg_documents_from(std::string_view text, const fs::path& home) {
  std::optional<fs::path> found;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text::trim(text.substr(pos, eol - pos));
    pos = eol + 1;
    constexpr std::string_view key = "XDG_DOCUMENTS_DIR";
    if (!line.starts_with(key)) continue;
    line = text::trim(line.substr(key.size()));
    if (!line.starts_with('=')) continue;
    line = text::trim(line.substr(1));
    if (line.size() < 2 || line.front() != '"' || line.back() != '"') continue;
    std::string_view value = line.substr(1, line.size() - 2);
    fs::path p;
    if (value.starts_with("$HOME")) {
      std::string_view rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
      if (rest.empty()) {
        found.reset();  // the Documents folder is switched off ($HOME)
        continue;
      }
      if (home.empty()) continue;
      p = home / fs::path(std::string(rest));
    } else if (value.starts_with('/')) {
      p = fs::path(std::string(value));
    } else {
      continue;
    }
    found = p;  // the last assignment wins, as in a shell
  }
  return found;
}

std::optional<fs::path> xdg_documents_dir() {
  const auto home = env_text("HOME");
  fs::path config;
  if (auto x = env_text("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/')
    config = fs::path(*x);
  else if (home && !home->empty())
    config = fs::path(*home) / ".config";
  else
    return std::nullopt;
  const fs::path file = config / "user-dirs.dirs";

  // The folder search runs for every OSC message to a local Resolume, so
  // the parsed file is kept until its modification time changes.
  struct Cached {
    fs::path file;
    std::optional<std::uint64_t> mtime;
    std::string home;
    std::optional<fs::path> docs;
  };
  static std::mutex lock;
  static std::optional<Cached> cache;
  const auto mtime = mtime_seconds(file);
  const std::string home_text = home.value_or(std::string());
  {
    std::lock_guard g(lock);
    if (cache && cache->file == file && cache->mtime == mtime && cache->home == home_text) return cache->docs;
  }
  std::optional<fs::path> docs;
  if (mtime) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!ec && size <= 1024 * 1024) {
      std::ifstream in(file, std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // A folder name that is not valid text could not be shown or sent as JSON.
      if ((in.good() || in.eof()) && text::is_valid_utf8(text))
        docs = xdg_documents_from(text, fs::path(home_text));
    }
  }
  std::lock_guard g(lock);
  cache = Cached{file, mtime, home_text, docs};
  return docs;
}

std::vector<fs::path> resolume_folders() {
  if (auto dir = env_text("TAMRIX_RESOLUME_DIR"); dir && !text::trim(*dir).empty()) return {fs::path(*dir)};

  std::vector<fs::path> bases;
  // On Linux the user's Documents folder is the XDG one, else ~/Documents.
  if (auto docs = xdg_documents_dir()) {
    push_unique(bases, *docs);
  } else if (auto home = env_text("HOME")) {
    push_unique(bases, fs::path(*home) / "Documents");
  }
  if (auto up = env_text("USERPROFILE")) {
    push_unique(bases, fs::path(*up) / "Documents");
    push_unique(bases, fs::path(*up) / "OneDrive" / "Documents");
  }
  if (auto od = env_text("OneDrive")) push_unique(bases, fs::path(*od) / "Documents");

  std::vector<fs::path> out;
  for (const auto& b : bases) push_unique(out, b / "Resolume Arena");
  for (const auto& b : bases) push_unique(out, b / "Resolume Avenue");
  return out;
}

std::string folder_app_name(const fs::path& folder) {
  fs::path p = folder;
  // A trailing separator leaves an empty last element; the folder's name is before it.
  if (!p.empty() && !p.has_filename()) p = p.parent_path();
  return text::lossy_utf8(p.filename().native());
}

std::expected<std::string, std::string> read_resolume_file(const fs::path& path) {
  g_reads.fetch_add(1, std::memory_order_relaxed);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return std::unexpected(ec.message());
  if (size > kMaxResolumeFileBytes) return std::unexpected(std::string("file too large"));
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno != 0 ? errno : EACCES;
    return std::unexpected(std::error_code(err, std::generic_category()).message());
  }
  std::string text;
  text.resize(static_cast<std::size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  // The file may have grown since its size was taken; read what is left, within the limit.
  char buf[4096];
  while (in && text.size() <= kMaxResolumeFileBytes) {
    in.read(buf, sizeof buf);
    text.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (text.size() > kMaxResolumeFileBytes) return std::unexpected(std::string("file too large"));
  if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error).message());
  if (!text::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return text;
}

std::uint64_t resolume_file_reads() { return g_reads.load(std::memory_order_relaxed); }

std::optional<std::uint64_t> mtime_seconds(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace tamrix::resfiles
