#pragma once
// MIDI learn: while a learn period runs, every MIDI source of the computer except the
// program's own is listened to, and each message is matched against Resolume's active MIDI
// shortcuts. A period ends with the event "midi-learned" (what was learned, or
// {"timeout": true} after the period's time), or silently with the next `midi_learn`.
// Messages that learn nothing are reported with "midi-learn-skip", never twice in a row with
// the same name.
//
// Tests feed MIDI through a UDP socket on 127.0.0.1 at the port of TAMRIX_TEST_MIDI_UDP:
// either the raw MIDI bytes (from the source "UDP Test"), or "@", the source's name, a zero
// byte and the MIDI bytes.
//
// Each period opens one client with one input port per source and disposes of all of them
// when it ends, so any number of periods leaves no client behind. Every call into the MIDI
// library is bounded in time (midi/bounded.hpp): a source whose client does not answer is
// left out, and the command still replies.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "midi/bounded.hpp"
#include "midi/learned.hpp"
#include "platform/clock.hpp"
#include "midi/midi_out.hpp"
#include "platform/shell.hpp"
#include "platform/threads.hpp"
#include "resfiles/res_midi.hpp"

namespace tamrix::midi {

inline constexpr std::string_view learn_client_name = "Tamrix learn";
inline constexpr std::string_view learn_port_name = "tamrix-learn";
inline constexpr std::string_view udp_source_name = "UDP Test";
inline constexpr const char* udp_port_variable = "TAMRIX_TEST_MIDI_UDP";
inline constexpr unsigned learn_seconds = 30;
inline constexpr std::size_t max_test_datagram = 256;

// The source name and at most three MIDI bytes of one test datagram; none for a datagram
// that carries no MIDI bytes or a named one without the zero byte after its name.
struct TestPacket {
  std::string source;
  std::vector<std::uint8_t> bytes;
  bool operator==(const TestPacket&) const = default;
};
std::optional<TestPacket> decode_test_datagram(std::span<const std::uint8_t> datagram);

// The port of TAMRIX_TEST_MIDI_UDP: an optional "+" and decimal digits, at most 65535.
std::optional<std::uint16_t> test_udp_port(const char* text);

class MidiLearn {
 public:
  struct Config {
    std::vector<MidiSystem> systems{MidiSystem::alsa, MidiSystem::jack};
    std::function<resfiles::ResolumeMidiMap()> read_map = [] { return resfiles::read_resolume_midi(); };
    std::shared_ptr<MidiCalls> calls = program_midi_calls();
    // What the period's time and the test input's waits run on.
    platform::Clock* clock = &platform::steady_clock();
    // Starts the period's timer, its test input and the closing of its inputs.
    platform::ThreadStarter start_thread = platform::system_thread_starter();
  };
  MidiLearn();
  explicit MidiLearn(Config config);
  ~MidiLearn();
  MidiLearn(const MidiLearn&) = delete;
  MidiLearn& operator=(const MidiLearn&) = delete;

  // Ends the running period and, with `on`, begins the next. The first call's shell is kept
  // for every event of this object. Reply: {"on": false}, or {"app", "error", "mapped",
  // "missing", "on", "ports", "preset"}.
  json::Value start(platform::Shell& shell, bool on);

  // One MIDI packet from `source`, for the period of `generation`.
  void on_midi(std::string_view source, std::span<const std::uint8_t> bytes, std::uint64_t generation);

  // Disposes of the input ports and clients of every open learn input.
  void stop_inputs();

  // How long a period waits for a result, in whole seconds (at least 1).
  void set_period_seconds(unsigned seconds);

  std::uint64_t generation() const;
  bool active() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tamrix::midi
