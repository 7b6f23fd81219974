// The "midi" item: the MIDI destinations this computer offers, for information only. The item
// keeps a client of its own, named for the self-test, for the rest of the run.
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <memory>

#include "midi/midi_out.hpp"
#include "platform/alsa.hpp"
#include "selftest/items.hpp"

namespace tamrix::selftest {

namespace {

constexpr const char* midi_client_name = "Tamrix selftest";

void quiet_jack(const char*) {}

// A MIDI client on the ALSA sequencer, else on a running JACK server (never one started for
// it); none when neither is there. The libraries' own complaints are silenced: the item says it.
std::unique_ptr<RtMidiOut> make_client() {
  platform::quiet_alsa_messages();
  jack_set_error_function(quiet_jack);
  jack_set_info_function(quiet_jack);
  try {
    return std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, midi_client_name);
  } catch (const std::exception&) {}
  jack_status_t status{};
  jack_client_t* probe = jack_client_open(midi_client_name, JackNoStartServer, &status);
  if (probe == nullptr) return nullptr;
  jack_client_close(probe);
  try {
    return std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, midi_client_name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::string midi_item() {
  // The item's own client, let go of when the item has listed the destinations.
  const std::unique_ptr<RtMidiOut> client = make_client();
  if (!client) {
    return "not available here (" + std::string(midi::no_midi_text) +
           ") \u2014 not needed for the link with Tovalic";
  }
  std::string names;
  unsigned count = 0;
  try {
    const unsigned ports = client->getPortCount();
    for (unsigned i = 0; i < ports; ++i) {
      const std::string name = client->getPortName(i);
      if (name.empty()) continue;  // a name that cannot be read
      if (count++ > 0) names += ", ";
      names += name;
    }
  } catch (const std::exception&) {}
  return formatted("%u output(s): %s", count, names.c_str());
}

}  // namespace tamrix::selftest
