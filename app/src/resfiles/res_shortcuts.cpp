/*
 * Collects the parameters known from Resolume's shortcut presets and hands them to resparam as one
 * map. Each call lists the preset files again, but they are read and parsed only when their count
 * or newest modification time differs from the last build. The lock covers the whole sequence, so
 * concurrent callers wait and then usually get the cached count.
 */
#include "resfiles/res_shortcuts.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "resfiles/res_files.hpp"
#include "resolume/shortcut_text.hpp"
#include "resparam/known_params.hpp"

namespace tamrix::resfiles {

namespace {

// Three files with times 100, 250 and unreadable give files 3 and newest 250, as an unreadable
// time counts as 0.
struct ShortcutKey {
  std::uint64_t files = 0;
  std::uint64_t newest = 0;
  bool operator==(const ShortcutKey&) const = default;
};

struct ShortcutCache {
  // Held from listing the files to storing the result: one build at a time.
  std::mutex build;
  std::optional<ShortcutKey> key;  // none: the first call always reads
  std::uint64_t count = 0;
};

ShortcutCache& cache() {
  static ShortcutCache c;
  return c;
}

constexpr const char* kPresetFolders[] = {"MIDI", "Keyboard", "OSC", "DMX"};

std::vector<fs::path> preset_files(std::span<const fs::path> folders) {
  std::vector<fs::path> out;
  for (const auto& folder : folders) {
    for (const char* sub : kPresetFolders) {
      std::error_code ec;
      fs::directory_iterator it(folder / "Shortcuts" / sub, ec);
      // A missing preset folder is normal and adds no files.
      if (ec) continue;
      for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& p = it->path();
        if (resolume::is_xml_file_name(p.filename().native())) out.push_back(p);
      }
    }
  }
  return out;
}

}  // namespace

std::uint64_t load_resolume_shortcuts() {
  const auto folders = resolume_folders();
  return load_resolume_shortcuts(folders);
}

std::uint64_t load_resolume_shortcuts(std::span<const fs::path> folders) {
  ShortcutCache& c = cache();
  std::lock_guard build(c.build);

  const std::vector<fs::path> files = preset_files(folders);
  ShortcutKey key{files.size(), 0};
  for (const auto& f : files) key.newest = std::max(key.newest, mtime_seconds(f).value_or(0));
  if (c.key && *c.key == key) return c.count;

  resparam::KnownMap map;
  for (const auto& f : files) {
    auto text = read_resolume_file(f);
    if (!text) continue;
    resolume::collect_known(*text, map);
  }
  const std::uint64_t count = map.size();
  // Published before the key is stored, so if this throws, the old key remains and the next call
  // does not take the new files as loaded.
  resparam::set_known(std::move(map));
  c.key = key;
  c.count = count;
  return count;
}

void reset_resolume_shortcut_cache() {
  std::lock_guard build(cache().build);
  // Clearing the key alone forces the next call to rebuild, even with no files.
  cache().key.reset();
}

}  // namespace tamrix::resfiles
