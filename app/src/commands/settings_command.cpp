// set_settings: a shallow merge of a partial settings object into the settings in force.
#include "commands/bodies.hpp"
#include "engine/presses.hpp"
#include "engine/song_store.hpp"
#include "midi/midi_out.hpp"
#include "documents/settings_json.hpp"
#include "link/cue_push.hpp"

namespace tamrix::commands {

json::Value set_settings_body(midi::MidiOut& midi_out, engine::Engine& engine, const json::Value& patch) {
  Settings before;
  Settings after;
  engine.settings.with([&](Settings& current) {
    before = current;
    if (patch.is_object() && !patch.empty()) {
      json::Value merged = settings_to_value(current);
      // Members in byte order of their keys; "keys" belongs to the key allocation
      // and the pads import, never to the page.
      for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.key() == "keys") continue;
        merged[it.key()] = it.value();
      }
      // A merged object that does not read leaves the settings exactly as they were.
      if (auto read = settings_from_value(std::move(merged))) current = std::move(*read);
    }
    after = current;
  });

  engine::save_settings(engine);
  if (after.midiOut != before.midiOut || after.midiPort != before.midiPort)
    midi::open_midi_out(midi_out, engine, after);
  engine::engine_rebuild(engine);
  link::spawn_cue_push(engine);
  engine.mark_dirty();
  return settings_to_value(after);
}

}  // namespace tamrix::commands
