/*
 * Merges Resolume's MIDI map with the engine's MIDI status into one reply for the page. The
 * command body gathers both inputs and hands them to a function that works on its arguments alone.
 * The port name and the on flag from the status decide whether any shortcut is matched.
 */
#include "resnet/midi_reach.hpp"

#include <algorithm>
#include <string>

#include "midi/learned.hpp"

namespace tamrix::resnet {

bool port_names_match(std::string_view a, std::string_view b) { return midi::port_names_match(a, b); }

json::Value midi_reach_value(const resfiles::ResolumeMidiMap& map, const json::Value& midi_status) {
  bool on = false;
  std::string name;
  if (midi_status.is_object()) {
    if (auto it = midi_status.find("on"); it != midi_status.end() && it->is_boolean()) on = it->get<bool>();
    if (auto it = midi_status.find("name"); it != midi_status.end() && it->is_string())
      name = it->get<std::string>();
  }

  json::Value heard;
  // Tested first, so an output that is off or unnamed gives false even when Resolume's settings
  // are unknown.
  if (name.empty() || !on) {
    heard = false;
  } else if (map.app.empty() && map.inputs.empty()) {
    heard = nullptr;  // Resolume's MIDI settings are unknown
  } else {
    heard = std::any_of(map.inputs.begin(), map.inputs.end(),
                        [&](const std::string& input) { return port_names_match(name, input); });
  }

  json::Value mapped = json::Value::object();
  if (!name.empty() && on) {
    for (const resolume::MidiShortcut& s : map.shortcuts) {
      if (s.kind != "note" || !port_names_match(name, s.device)) continue;
      // Channel 1, number 60 gives the key "n:1:60".
      const std::string key = "n:" + std::to_string(s.channel) + ":" + std::to_string(s.number);
      // Indexing creates a null member for a new key, which the next line turns into an array.
      // Several paths may share a note; repeats are dropped and the shortcut order stays.
      json::Value& paths = mapped[key];
      if (!paths.is_array()) paths = json::Value::array();
      if (std::find(paths.begin(), paths.end(), json::Value(s.path)) == paths.end()) paths.push_back(s.path);
    }
  }

  json::Value reply = json::Value::object();
  reply["app"] = map.app;
  reply["heard"] = std::move(heard);
  reply["inputs"] = map.inputs;
  reply["mapped"] = std::move(mapped);
  reply["midiOut"] = on;
  reply["port"] = name;
  return reply;
}

json::Value midi_reach_body(engine::Engine& engine) {
  const resfiles::ResolumeMidiMap map = resfiles::read_resolume_midi();
  const json::Value status = engine.midi_status.copy();
  return midi_reach_value(map, status);
}

}  // namespace tamrix::resnet
