#include "fire/outputs.hpp"

#include <utility>

#include "midi/midi_out.hpp"

namespace tamrix::fire {

FireOutputs program_outputs(OscSend osc) {
  return FireOutputs{std::move(osc), &midi::midi_send, &fire_side_send};
}

}  // namespace tamrix::fire
