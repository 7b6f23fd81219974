/*
 * Bundles the senders for the firing loop; the MIDI closure shares ownership of its output, which
 * therefore lives as long as any copy of the bundle.
 */
#include "fire/outputs.hpp"

#include <utility>

#include "midi/midi_out.hpp"

namespace tamrix::fire {

FireOutputs program_outputs(OscSend osc, std::shared_ptr<midi::MidiOut> midi) {
  return FireOutputs{std::move(osc),
                     [midi = std::move(midi)](std::string_view key, bool on, std::uint8_t velocity) {
                       return midi->send(key, on, velocity);
                     },
                     &fire_side_send};
}

}  // namespace tamrix::fire
