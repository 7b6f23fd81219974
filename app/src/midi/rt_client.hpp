#pragma once
// One client of the MIDI system through RtMidi, shared by the output and by MIDI learn: the
// system is the ALSA sequencer when there is one, else a running JACK server. RtMidi reports
// failures through a callback or an exception; both are collected here, so a failed step is
// read from its result and nothing is thrown past this file's users.
#include <rtmidi/RtMidi.h>

#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "midi/midi_out.hpp"

namespace tamrix::midi {

// The ALSA and JACK libraries print their own complaints when no MIDI system is there; the
// program reports that through its status texts instead. Done once per process.
void quiet_system_libraries();

// RtMidi does not tell whether its JACK client reached a server; a client of our own, opened
// without starting a server and closed at once, does.
bool jack_server_running(std::string_view name);

template <class Rt>
struct RtClient {
  std::unique_ptr<Rt> rt;
  bool failed = false;

  static void on_error(RtMidiError::Type type, const std::string&, void* self) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    static_cast<RtClient*>(self)->failed = true;
  }
  // Runs one RtMidi step; true when it reported no error.
  template <class Fn>
  bool step(Fn&& fn) {
    failed = false;
    try {
      std::forward<Fn>(fn)(*rt);
    } catch (const std::exception&) {
      failed = true;
    }
    return !failed;
  }
};

// A client named `name` of the first of `systems` that works; null when none does.
template <class Rt>
std::unique_ptr<RtClient<Rt>> make_rt_client(std::span<const MidiSystem> systems, std::string_view name) {
  quiet_system_libraries();
  for (MidiSystem system : systems) {
    auto client = std::make_unique<RtClient<Rt>>();
    try {
      if (system == MidiSystem::alsa) {
        client->rt = std::make_unique<Rt>(RtMidi::LINUX_ALSA, std::string(name));
      } else {
        if (!jack_server_running(name)) continue;
        client->rt = std::make_unique<Rt>(RtMidi::UNIX_JACK, std::string(name));
      }
    } catch (const std::exception&) {
      continue;
    }
    client->rt->setErrorCallback(&RtClient<Rt>::on_error, client.get());
    return client;
  }
  return nullptr;
}

}  // namespace tamrix::midi
