#pragma once
// One client of the MIDI system through RtMidi, shared by the output and by MIDI learn: the
// system is the ALSA sequencer when there is one, else a running JACK server. RtMidi reports
// failures through a callback or an exception; both are collected here, so a failed step is
// read from its result and nothing is thrown past this file's users. Every step runs as a
// bounded call (midi/bounded.hpp): a client whose step did not return in time is let go of
// and never used again.
#include <rtmidi/RtMidi.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "midi/bounded.hpp"
#include "midi/midi_out.hpp"

namespace tamrix::midi {

// The ALSA and JACK libraries print their own complaints when no MIDI system is there; the
// program reports that through its status texts instead. Done once per process.
void quiet_system_libraries();

// Whether the ALSA sequencer can be opened. RtMidi prints its own line when it cannot, so
// the program asks first.
bool alsa_sequencer_present();

// RtMidi does not tell whether its JACK client reached a server; a client of our own, opened
// without starting a server and closed at once, does.
bool jack_server_running(std::string_view name);

// How long a JACK output's process callback that began before its port closed is given to end.
inline constexpr std::chrono::milliseconds jack_output_settle{200};

template <class Rt>
struct RtClient {
  // What the client's MIDI callback reads; it lives as long as the client does.
  std::shared_ptr<void> callback_data;
  std::unique_ptr<Rt> rt;
  std::atomic<bool> failed{false};

  ~RtClient() {
    // RtMidi reports through the callback while it closes; nothing may reach this object then.
    if (rt) rt->setErrorCallback(nullptr, nullptr);
    if constexpr (std::is_same_v<Rt, RtMidiOut>) {
      // RtMidi's JACK output frees the buffer its process callback reads before it closes
      // its JACK client, so a callback that started before the port closed (a process thread
      // the machine's load has held back) can still be reading it. The port closes first, and
      // such a callback is given time to finish before the library frees anything.
      if (rt && rt->getCurrentApi() == RtMidi::UNIX_JACK) {
        try {
          rt->closePort();
        } catch (const std::exception&) {
          // Nothing to wait for: the client is destroyed below either way.
        }
        std::this_thread::sleep_for(jack_output_settle);
      }
    }
    // The client closes (and its callbacks end) before what they read goes.
    rt.reset();
  }

  static void on_error(RtMidiError::Type type, const std::string&, void* self) {
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) return;
    static_cast<RtClient*>(self)->failed = true;
  }
  // Runs one RtMidi step on the caller's thread; true when it reported no error.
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

template <class Rt>
using RtClientPtr = std::shared_ptr<RtClient<Rt>>;

// Runs `fn(rt)` on `client` as a bounded call. `fn` is copied into the call, and what it
// gives back must be owned by it. Gives fn's result, `failed` when RtMidi reported an error.
template <class R, class Rt, class Fn>
std::expected<R, CallFault> client_call(MidiCalls& calls, const RtClientPtr<Rt>& client, Fn fn) {
  auto out = calls.get<std::pair<bool, R>>([client, fn = std::move(fn)]() mutable {
    R result{};
    const bool ok = client->step([&](Rt& rt) { result = fn(rt); });
    return std::pair<bool, R>(ok, std::move(result));
  });
  if (!out) return std::unexpected(out.error());
  if (!out->first) return std::unexpected(CallFault::failed);
  return std::move(out->second);
}

// The display names RtMidi lists on `client`, in its order (an empty name where it has none).
template <class Rt>
std::expected<std::vector<std::string>, CallFault> client_port_names(MidiCalls& calls,
                                                                     const RtClientPtr<Rt>& client) {
  return client_call<std::vector<std::string>>(calls, client, [](Rt& rt) {
    std::vector<std::string> names;
    const unsigned count = rt.getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(rt.getPortName(i));
    return names;
  });
}

// A client named `name` of the first of `systems` that works; `failed` when none does,
// `no_answer` when the system did not answer in time.
template <class Rt>
std::expected<RtClientPtr<Rt>, CallFault> make_rt_client(MidiCalls& calls,
                                                         std::span<const MidiSystem> systems,
                                                         std::string_view name) {
  for (MidiSystem system : systems) {
    auto made = calls.get<RtClientPtr<Rt>>([system, name = std::string(name)]() -> RtClientPtr<Rt> {
      quiet_system_libraries();
      auto client = std::make_shared<RtClient<Rt>>();
      try {
        if (system == MidiSystem::alsa) {
          if (!alsa_sequencer_present()) return nullptr;
          client->rt = std::make_unique<Rt>(RtMidi::LINUX_ALSA, name);
        } else {
          if (!jack_server_running(name)) return nullptr;
          client->rt = std::make_unique<Rt>(RtMidi::UNIX_JACK, name);
        }
      } catch (const std::exception&) {
        return nullptr;
      }
      client->rt->setErrorCallback(&RtClient<Rt>::on_error, client.get());
      return client;
    });
    if (!made) {
      if (made.error() == CallFault::no_answer) return std::unexpected(CallFault::no_answer);
      continue;
    }
    if (*made) return std::move(*made);
  }
  return std::unexpected(CallFault::failed);
}

}  // namespace tamrix::midi
