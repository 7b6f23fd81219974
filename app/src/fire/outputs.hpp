#pragma once
// Where the firing loop and its held presses send: OSC messages, MIDI notes and the side
// queue. Start-up hands the loop the program's own senders; tests hand it their own.
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "engine/records.hpp"
#include "fire/side_queue.hpp"

namespace tamrix::midi {
class MidiOut;
}  // namespace tamrix::midi

namespace tamrix::fire {

// Sends one OSC message to its host and port; true when it left. Never waits on a name lookup.
using OscSend = std::function<bool(const engine::OscMessage&)>;
// One note-on (on true) or note-off for a MIDI key text; true when it left.
using MidiSend = std::function<bool(std::string_view key, bool on, std::uint8_t velocity)>;
using SideSend = std::function<void(SideMessage)>;

struct FireOutputs {
  OscSend osc;
  MidiSend midi;
  SideSend side;
};

// The program's own senders for MIDI (through `midi`) and the side queue around the given OSC
// sender.
FireOutputs program_outputs(OscSend osc, std::shared_ptr<midi::MidiOut> midi);

}  // namespace tamrix::fire
