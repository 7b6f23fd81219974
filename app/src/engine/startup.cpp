#include "engine/startup.hpp"

#include <cerrno>
#include <system_error>

#include <sys/stat.h>

#include "documents/song_doc.hpp"
#include "documents/song_doc_json.hpp"
#include "engine/song_store.hpp"
#include "platform/clock.hpp"
#include "records/song_hash.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"

namespace tamrix::engine {

std::filesystem::path startup_data_dir(const storage::EnvLookup& env) {
  std::filesystem::path dir = storage::choose_data_dir(env);
  // The later writes make the folder again and report their own failures; this
  // line names the cause once, at start.
  if (auto made = storage::create_data_dir(dir); !made)
    storage::diagnostic("the data folder " + dir.string() + " could not be created: " + made.error().text);
  return dir;
}

Settings startup_settings(const std::filesystem::path& data_dir) { return storage::load_settings(data_dir); }

std::shared_ptr<Engine> startup_engine(const storage::EnvLookup& env) {
  std::filesystem::path dir = startup_data_dir(env);
  Settings settings = startup_settings(dir);
  // The program's engine, and every loop paced by it, runs on the real steady clock.
  return make_engine(std::move(dir), std::move(settings), platform::steady_clock());
}

namespace {
// "<hash>.json": the name under which a song's document is stored.
bool is_song_file_name(std::string_view name) {
  constexpr std::string_view extension = ".json";
  return name.size() > extension.size() && name.ends_with(extension) &&
         is_song_hash(name.substr(0, name.size() - extension.size()));
}
}  // namespace

void register_stored_songs(Engine& engine) {
  const std::filesystem::path folder = engine.data_dir / std::string(storage::songs_folder_name);
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path entry = it->path();
    // Other names than a song's own (temporary files, earlier .bad copies) are
    // skipped silently, so copies never pile up.
    const bool song_file = is_song_file_name(entry.filename().string());
    // Read through the document reader: only regular files within the size limit,
    // never a blocking FIFO.
    auto bytes = storage::read_document_file(entry);
    if (!bytes) {
      if (song_file && bytes.error().code != ENOENT)
        storage::diagnostic(entry.string() + " cannot be read (" + bytes.error().text + "); it is skipped");
      continue;
    }
    auto doc = song_doc_from_json(*bytes);
    if (!doc) {
      // A song's own file that no longer reads is kept as "<hash>.json.bad" with
      // one line, then skipped like any unreadable entry.
      if (song_file) storage::keep_rejected(entry, *bytes, doc.error());
      continue;
    }
    if (!is_song_hash(doc->hash)) continue;
    // A path holding a NUL byte names no file (the system would see only its start).
    if (doc->path.empty() || doc->path.find('\0') != std::string::npos) continue;
    struct stat info {};
    if (::stat(doc->path.c_str(), &info) != 0) continue;
    add_song(engine, doc->hash, doc->name, nullptr, std::string(), doc->duration, doc->path);
  }
}

}  // namespace tamrix::engine
