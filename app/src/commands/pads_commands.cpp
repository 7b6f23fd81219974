// export_song and import_pads: the pads exchange file against the loaded songs.
#include "commands/bodies.hpp"
#include "commands/pads_file.hpp"
#include "documents/default_pads.hpp"
#include "documents/midi_key.hpp"
#include "documents/song_doc_json.hpp"
#include "engine/song_store.hpp"

namespace tamrix::commands {

using engine::SongTable;

namespace {

std::optional<SongDoc> loaded_doc(engine::Engine& engine, std::string_view hash) {
  return engine.songs.with([&](SongTable& songs) -> std::optional<SongDoc> {
    auto it = songs.find(std::string(hash));
    if (it == songs.end()) return std::nullopt;
    return it->second.doc;
  });
}

json::Value ok_reply() {
  json::Value r = json::Value::object();
  r["ok"] = true;
  return r;
}

}  // namespace

json::Value export_song_body(engine::Engine& engine, std::string_view hash, std::string_view path_text) {
  auto doc = loaded_doc(engine, hash);
  if (!doc) return error_reply(no_such_song);
  auto path = path_from_text(path_text);
  if (!path) return error_reply(path.error());
  auto text = pads_file_text(*doc);
  if (!text) return error_reply("the song document could not be written");
  if (auto written = storage::write_atomic(*path, *text); !written)
    return error_reply(io_error_text(written.error()));
  return ok_reply();
}

json::Value import_pads_body(engine::Engine& engine, std::string_view hash, std::string_view path) {
  // The file is examined first: a bad file gets its answer whatever the hash.
  auto imported = read_pads_file(path);
  if (!imported) return error_reply(not_a_tamrix_file);
  auto merged = loaded_doc(engine, hash);
  if (!merged) return error_reply(no_such_song);

  merged->pads = std::move(imported->pads);
  if (imported->hash == merged->hash) {  // the same audio: its tempo settings come along
    merged->bpm = imported->bpm;
    merged->beatsPerBar = imported->beatsPerBar;
    merged->downbeatShift = imported->downbeatShift;
  }

  // The imported targets keep their notes: each valid key is remembered for this song.
  engine.settings.with([&](Settings& settings) {
    for (const Pad& pad : merged->pads) {
      for (const Target& target : pad.targets) {
        if (!parse_midi_key(target.key)) continue;
        settings.keys.insert_or_assign(merged->hash + "/" + pad.id + "/" + target.id, target.key);
      }
    }
  });
  engine::save_settings(engine);

  return reload_song(engine, std::move(*merged));
}

json::Value pad_preset_body(engine::Engine& engine, std::string_view name) {
  const std::string lang = engine.settings.with([](const Settings& s) { return s.lang; });
  const std::vector<Pad> pads = default_pads(name, lang);
  json::Value reply = pads_to_value(pads);
  if (!reply.is_array() || reply.size() != pads.size()) return reply;
  // JSON values carry 32-bit fields widened to 64 bits (0.45f as 0.44999998807907104),
  // not in their short 32-bit text form.
  for (std::size_t i = 0; i < pads.size(); ++i) {
    json::Value& pad = reply[i];
    pad["holdBeats"] = json::f32_value(pads[i].holdBeats);
    pad["floatFrom"] = json::f32_value(pads[i].floatFrom);
    pad["floatTo"] = json::f32_value(pads[i].floatTo);
    pad["rule"]["min"] = json::f32_value(pads[i].rule.min);
    pad["rule"]["max"] = json::f32_value(pads[i].rule.max);
  }
  return reply;
}

}  // namespace tamrix::commands
