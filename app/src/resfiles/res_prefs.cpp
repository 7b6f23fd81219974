#include "resfiles/res_prefs.hpp"

#include <mutex>
#include <optional>

#include "resfiles/res_files.hpp"

namespace tamrix::resfiles {

namespace {

// The cache remembers which folder and which modification times (whole
// seconds) the record was parsed from; a change of any of them re-reads.
struct PrefsKey {
  fs::path folder;
  std::uint64_t osc = 0;
  std::uint64_t server = 0;
  bool operator==(const PrefsKey&) const = default;
};

struct PrefsCache {
  std::mutex lock;
  std::optional<std::pair<PrefsKey, resolume::ResolumePrefs>> slot;
};

PrefsCache& cache() {
  static PrefsCache c;
  return c;
}

bool status_readable(const fs::path& p) {
  std::error_code ec;
  const auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

std::string text_or_empty(const fs::path& p) {
  auto r = read_resolume_file(p);
  return r ? std::move(*r) : std::string();
}

}  // namespace

resolume::ResolumePrefs read_resolume_prefs() {
  const auto folders = resolume_folders();
  return read_resolume_prefs(folders);
}

resolume::ResolumePrefs read_resolume_prefs(std::span<const fs::path> folders) {
  const fs::path* chosen = nullptr;
  for (const auto& f : folders) {
    if (status_readable(f / "Preferences" / "osc.xml") || status_readable(f / "Preferences" / "server.xml")) {
      chosen = &f;
      break;
    }
  }
  if (chosen == nullptr) return {};

  const fs::path osc_path = *chosen / "Preferences" / "osc.xml";
  const fs::path server_path = *chosen / "Preferences" / "server.xml";
  PrefsKey key{*chosen, mtime_seconds(osc_path).value_or(0), mtime_seconds(server_path).value_or(0)};
  {
    std::lock_guard g(cache().lock);
    if (cache().slot && cache().slot->first == key) return cache().slot->second;
  }

  // Parsed outside the lock: two callers may parse at once; the later store wins.
  resolume::ResolumePrefs prefs =
      resolume::parse_resolume_prefs(text_or_empty(osc_path), text_or_empty(server_path));
  prefs.app = folder_app_name(*chosen);

  std::lock_guard g(cache().lock);
  cache().slot.emplace(std::move(key), prefs);
  return prefs;
}

void reset_resolume_prefs_cache() {
  std::lock_guard g(cache().lock);
  cache().slot.reset();
}

}  // namespace tamrix::resfiles
