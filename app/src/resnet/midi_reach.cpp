#include "resnet/midi_reach.hpp"

#include <algorithm>
#include <string>

#include "text/text.hpp"

namespace tamrix::resnet {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string port_key(std::string_view name) {
  name = text::trim(name);
  const std::size_t dash = name.find('-');
  if (dash >= 1 && dash <= 3 && dash != std::string_view::npos &&
      std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dash), is_digit))
    name.remove_prefix(dash + 1);
  std::string key;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z')
      key += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || is_digit(c))
      key += c;
  }
  return key;
}

}  // namespace

bool port_names_match(std::string_view a, std::string_view b) {
  const std::string ka = port_key(a);
  const std::string kb = port_key(b);
  if (ka.empty() || kb.empty()) return false;
  return ka == kb || ka.find(kb) != std::string::npos || kb.find(ka) != std::string::npos;
}

json::Value midi_reach_value(const resfiles::ResolumeMidiMap& map, const json::Value& midi_status) {
  bool on = false;
  std::string name;
  if (midi_status.is_object()) {
    if (auto it = midi_status.find("on"); it != midi_status.end() && it->is_boolean()) on = it->get<bool>();
    if (auto it = midi_status.find("name"); it != midi_status.end() && it->is_string())
      name = it->get<std::string>();
  }

  json::Value heard;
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
      const std::string key = "n:" + std::to_string(s.channel) + ":" + std::to_string(s.number);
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
