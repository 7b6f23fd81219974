/*
 * Lists the folders where Resolume may keep its documents and reads files from them as
 * size-limited, validated UTF-8. The folder list is built from the environment and the system's
 * documents folder without checking that the folders exist, so callers have to cope with failed
 * reads. Failures come back as values, either an error text or an empty optional.
 */
#include "resfiles/res_files.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/file_read.hpp"
#include "platform/folders.hpp"
#include "resolume/xml_scan.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"

namespace tamrix::resfiles {

namespace {

// Counts attempts, including those that fail. Relaxed order is enough because no other data
// depends on the number.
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

std::vector<fs::path> resolume_folders() {
  // A non-blank override replaces the whole search; the usual places are not added after it.
  if (auto dir = env_text("TAMRIX_RESOLUME_DIR"); dir && !text::trim(*dir).empty()) return {fs::path(*dir)};

  std::vector<fs::path> bases;
  if (auto docs = platform::documents_folder()) push_unique(bases, *docs);
  if (auto up = env_text("USERPROFILE")) {
    push_unique(bases, fs::path(*up) / "Documents");
    push_unique(bases, fs::path(*up) / "OneDrive" / "Documents");
  }
  if (auto od = env_text("OneDrive")) push_unique(bases, fs::path(*od) / "Documents");

  std::vector<fs::path> out;
  // All Arena folders come before the first Avenue folder: bases A and B give A/Arena, B/Arena,
  // A/Avenue, B/Avenue. Callers that stop at the first usable folder therefore prefer Arena.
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
  // Turns an oversized file away before it is opened; a file of exactly the limit still passes.
  if (size > kMaxResolumeFileBytes) return std::unexpected(std::string("file too large"));
  const platform::UniqueFd fd = platform::open_for_reading(path);
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()).message());
  // The file may have grown since its size was taken: the limit holds for what is read.
  auto text = platform::read_open_file(fd.get(), kMaxResolumeFileBytes);
  if (!text && text.error() == EFBIG) return std::unexpected(std::string("file too large"));
  if (!text) return std::unexpected(std::make_error_code(std::errc::io_error).message());
  if (!text::is_valid_utf8(*text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*text);
}

std::uint64_t resolume_file_reads() { return g_reads.load(std::memory_order_relaxed); }

std::optional<std::uint64_t> mtime_seconds(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
  // Clamped before the cast, since a negative count would become a huge unsigned number.
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

}  // namespace tamrix::resfiles
