// The commands over the song table and the press log: open_files, get_presses,
// get_log, reanalyze, remove_song, app_info, and open_path.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "commands/bodies.hpp"
#include "commands/pads_file.hpp"
#include "link/datagrams.hpp"
#include "platform/opener.hpp"
#include "engine/presses.hpp"
#include "engine/song_store.hpp"
#include "records/song_hash.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"
#include "text/utf8.hpp"
#include "version/version.hpp"
#include "link/cue_push.hpp"

namespace tamrix::commands {

using engine::SongTable;

namespace {

// The bytes of an audio file the user picked. A FIFO is refused before it is opened
// (opening one would wait for a writer); the reader refuses folders and devices.
std::expected<std::string, std::string> read_audio_file(std::string_view path_text) {
  auto path = path_from_text(path_text);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  const auto status = std::filesystem::status(*path, ec);
  if (!ec && std::filesystem::is_fifo(status))
    return std::unexpected(io_error_text(storage::IoError::from_errno(EINVAL)));
  auto bytes = storage::read_file(*path);
  if (!bytes) return std::unexpected(io_error_text(bytes.error()));
  return std::move(*bytes);
}

}  // namespace

json::Value open_files_body(engine::Engine& engine, const std::vector<std::string>& paths) {
  json::Value reply = json::Value::array();
  for (const std::string& path : paths) {
    json::Value entry = json::Value::object();
    entry["path"] = path;
    std::string hash;
    {
      auto bytes = read_audio_file(path);
      if (!bytes) {
        entry["error"] = bytes.error();
        reply.push_back(std::move(entry));
        continue;
      }
      hash = song_hash(*bytes);
    }  // the bytes are released before registration: the song is read from its path again
    const std::string name = text::lossy_utf8(std::filesystem::path(path).filename().string());
    engine::add_song(engine, hash, name, nullptr, "", 0.0, path);
    entry["hash"] = hash;
    reply.push_back(std::move(entry));
  }
  engine.mark_dirty();
  return reply;
}

json::Value get_presses_body(engine::Engine& engine, std::string_view hash) {
  return engine.songs.with([&](SongTable& songs) -> json::Value {
    auto it = songs.find(std::string(hash));
    if (it == songs.end()) return nullptr;
    return engine::presses_to_value(it->second.presses);
  });
}

json::Value get_log_body(engine::Engine& engine, std::uint64_t since) {
  return engine.press_log.with([&](const engine::PressLog& log) {
    json::Value out = json::Value::array();
    for (const engine::PressLogEntry& e : log) {
      if (e.ms <= since) continue;
      json::Value v = json::Value::object();
      v["color"] = e.color;
      v["frame"] = json::f64_value(e.frame);
      v["label"] = e.label;
      v["lateMs"] = json::f64_value(e.lateMs);
      v["live"] = e.live;
      v["ms"] = e.ms;
      v["pad"] = e.pad;
      v["rec"] = e.rec;
      v["song"] = e.song;
      v["tSong"] = json::f64_value(e.tSong);
      out.push_back(std::move(v));
    }
    return out;
  });
}

json::Value reanalyze_body(engine::Engine& engine, std::string_view hash) {
  engine.songs.with([&](SongTable& songs) {
    auto it = songs.find(std::string(hash));
    if (it != songs.end()) it->second.analysis.reset();
  });
  // A text that is not a song hash names no file, so nothing outside "analyses" is touched. A
  // file that stays is said; the song is analysed again all the same.
  if (const auto checked = SongHash::parse(hash))
    storage::remove_stale_file(storage::analysis_path(engine.data_dir, *checked));
  engine::submit_job(engine, engine::AnalyzeJob{std::string(hash), true});
  return nullptr;
}

json::Value remove_song_body(engine::Engine& engine, std::string_view hash_view) {
  const std::string hash(hash_view);
  // A song that the recorder's project places (in any folder) stays.
  const bool placed = [&] {
    auto state_lock = engine.tc_state.lock();
    auto audio_lock = engine.tc_audio_hashes.lock();
    const auto& audio_hashes = engine.tc_audio_hashes.unsafe_value();
    for (const engine::TcMusic& m : engine.tc_state.unsafe_value().music) {
      if (!m.audio) continue;
      auto it = audio_hashes.find(*m.audio);
      if (it != audio_hashes.end() && it->second == hash) return true;
    }
    return false;
  }();
  if (placed) return error_reply("placed");

  // Its preview stops.
  engine.preview_state.with([&](engine::PreviewState& p) {
    if (p.hash == hash) p.playing = false;
  });

  // Out of the song table and of the recorder-audio map.
  std::optional<std::pair<SongHash, SongDoc>> removed =
      engine.songs.with([&](SongTable& songs) -> std::optional<std::pair<SongHash, SongDoc>> {
        auto it = songs.find(hash);
        if (it == songs.end()) return std::nullopt;
        std::pair<SongHash, SongDoc> song{it->first, std::move(it->second.doc)};
        songs.erase(it);
        return song;
      });
  if (!removed) return error_reply("missing");
  engine.tc_audio_hashes.with(
      [&](auto& map) { std::erase_if(map, [&](const auto& kv) { return kv.second == hash; }); });

  // The document stays on disk with an empty path: skipped at the next start,
  // found again with its pads when the same audio is opened.
  auto& [key, doc] = *removed;
  doc.path.clear();
  const std::filesystem::path path = storage::song_path(engine.data_dir, key);
  storage::report_failed_write(path, storage::save_song_doc(path, doc));

  // It is no longer the last song.
  const bool cleared = engine.settings.with([&](Settings& s) {
    if (s.lastSong != hash) return false;
    s.lastSong.clear();
    return true;
  });
  if (cleared) engine::save_settings(engine);

  // 7.
  engine::engine_rebuild(engine);
  link::spawn_cue_push(engine);
  engine.mark_dirty();
  json::Value ok = json::Value::object();
  ok["ok"] = true;
  return ok;
}

json::Value open_path_body(std::string_view path_text, std::string_view opener) {
  json::Value reply = json::Value::object();
  reply["ok"] = false;
  auto path = path_from_text(path_text);
  if (!path || path->empty()) return reply;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(*path, ec);
  if (ec) return reply;
  reply["ok"] = platform::open_with_system(absolute.string(), opener);
  return reply;
}

std::uint16_t tc_port() { return link::tc_port(); }

json::Value app_info_body(engine::Engine& engine) {
  json::Value v = json::Value::object();
#if defined(__aarch64__)
  v["arch"] = "aarch64";
#elif defined(__x86_64__)
  v["arch"] = "x86_64";
#else
  v["arch"] = "unknown";
#endif
  v["dataDir"] = text::lossy_utf8(engine.data_dir.string());
#if defined(__APPLE__)
  v["os"] = "macos";
#elif defined(__linux__)
  v["os"] = "linux";
#else
  v["os"] = "unknown";
#endif
  v["tcPort"] = tc_port();
  v["version"] = std::string(app_version);
  return v;
}

}  // namespace tamrix::commands
