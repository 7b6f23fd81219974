#pragma once
// Whether Resolume hears the program's MIDI output, and which notes on that port
// its active MIDI shortcut preset maps to which parameters.
#include <string_view>

#include "engine/engine.hpp"
#include "json/json.hpp"
#include "resfiles/res_midi.hpp"

namespace tamrix::resnet {

// MIDI port names compared loosely: each is trimmed, loses a leading "1-" to
// "999-" numbering, is lower-cased (ASCII) and keeps only ASCII letters and digits.
// False when either becomes empty; true when they are equal or one contains the other.
bool port_names_match(std::string_view a, std::string_view b);

// {"app", "heard", "inputs", "mapped", "midiOut", "port"} from Resolume's MIDI map
// and the engine's MIDI status object.
json::Value midi_reach_value(const resfiles::ResolumeMidiMap& map, const json::Value& midi_status);

// The `midi_reach` command: reads Resolume's MIDI files, then the engine's MIDI status.
json::Value midi_reach_body(engine::Engine& engine);

}  // namespace tamrix::resnet
