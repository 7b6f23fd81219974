// get_song, get_doc and the application of a saved or imported song document.
#include <cmath>
#include <filesystem>
#include <system_error>

#include "commands/bodies.hpp"
#include "commands/pads_file.hpp"
#include "engine/pad_keys.hpp"
#include "engine/presses.hpp"
#include "engine/song_store.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"
#include "records/analysis_json.hpp"
#include "documents/song_doc_json.hpp"
#include "link/cue_push.hpp"

namespace tamrix::commands {

using engine::SongTable;

json::Value get_song_body(engine::Engine& engine, std::string_view hash) {
  struct Copy {
    SongDoc doc;
    engine::SongState state;
    float progress;
    std::string error;
    std::shared_ptr<const Analysis> analysis;
    std::vector<engine::PressList> presses;
  };
  // Copies only (the analysis and press lists are shared) under the lock; the
  // values are built after it is released.
  std::optional<Copy> copy = engine.songs.with([&](SongTable& songs) -> std::optional<Copy> {
    auto it = songs.find(std::string(hash));
    if (it == songs.end()) return std::nullopt;
    const engine::SongEntry& e = it->second;
    return Copy{e.doc, e.state, e.progress, e.error, e.analysis, e.presses};
  });
  if (!copy) return nullptr;
  const auto shifted = engine::shifted_analysis(copy->analysis, copy->doc.downbeatShift);
  json::Value reply = json::Value::object();
  reply["analysis"] = shifted ? analysis_to_value(*shifted) : json::Value(nullptr);
  reply["doc"] = song_doc_to_value(copy->doc);
  reply["presses"] = engine::presses_to_value(copy->presses);
  // The analysis status, in the form of the stems status.
  json::Value status = json::Value::object();
  status["error"] = copy->error;
  status["progress"] = json::f32_value(copy->progress);
  status["state"] = std::string(enum_name(copy->state));
  reply["status"] = std::move(status);
  return reply;
}

json::Value get_doc_body(engine::Engine& engine, std::string_view hash) {
  return engine.songs.with([&](SongTable& songs) -> json::Value {
    auto it = songs.find(std::string(hash));
    if (it == songs.end()) return nullptr;
    json::Value reply = json::Value::object();
    reply["doc"] = song_doc_to_value(it->second.doc);
    reply["presses"] = engine::presses_to_value(it->second.presses);
    return reply;
  });
}

namespace {

bool tempo_hint_changed(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return true;
  return a && *a != *b;
}

}  // namespace

json::Value reload_song(engine::Engine& engine, SongDoc doc) {
  const std::string hash = doc.hash;

  std::optional<SongHash> checked;  // the song's table key, which names its files
  // The stored path always wins (the audio's place never comes from the page),
  // a duration that is not positive takes the stored one, and a changed tempo hint
  // or beats per bar asks for a new analysis.
  std::optional<bool> needs_analysis = engine.songs.with([&](SongTable& songs) -> std::optional<bool> {
    auto it = songs.find(hash);
    if (it == songs.end()) return std::nullopt;
    checked = it->first;
    const SongDoc& stored = it->second.doc;
    doc.path = stored.path;
    if (!(doc.duration > 0.0)) doc.duration = stored.duration;
    return tempo_hint_changed(doc.bpm, stored.bpm) || doc.beatsPerBar != stored.beatsPerBar;
  });
  if (!needs_analysis) return error_reply(no_such_song);

  // Pad ids, then target ids, swap ids and MIDI keys (which may save the settings).
  for (std::size_t i = 0; i < doc.pads.size(); ++i) {
    if (doc.pads[i].id.empty()) doc.pads[i].id = "p" + std::to_string(i + 1);
  }
  engine::collect_pad_keys(engine, doc);

  // Replace the engine's copy when the song is still loaded.
  const bool stored = engine.songs.with([&](SongTable& songs) {
    auto it = songs.find(hash);
    if (it == songs.end()) return false;
    it->second.doc = doc;
    return true;
  });
  if (!stored) return error_reply(no_such_song);

  // The song file, from the engine's copy as it is now (a later save wins).
  std::optional<std::string> write_error;
  if (const auto written = engine::write_song_file(engine, hash); written && !*written) {
    write_error = io_error_text(written->error());
  }

  // A new analysis: the old one goes from memory and from disk (so a restart
  // cannot bring back an analysis made for the old tempo hint), then the job. A file that
  // stays is said; the song is analysed again all the same.
  if (*needs_analysis) {
    engine.songs.with([&](SongTable& songs) {
      auto it = songs.find(hash);
      if (it != songs.end()) it->second.analysis.reset();
    });
    storage::remove_stale_file(storage::analysis_path(engine.data_dir, *checked));
    engine::submit_job(engine, engine::AnalyzeJob{hash, true});
    engine.mark_dirty();
  } else {
    engine::rebuild_presses(engine, hash);
  }

  // The recorder gets the new cues.
  link::spawn_cue_push(engine);

  if (write_error) return error_reply(*write_error);
  json::Value reply = json::Value::object();
  reply["doc"] = song_doc_to_value(doc);
  reply["ok"] = true;
  return reply;
}

}  // namespace tamrix::commands
