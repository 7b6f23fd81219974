#pragma once
// The program's MIDI output: closed, an output port "Tamrix" connected to a destination the
// user chose by name, or the program's own virtual source "Tamrix" that other programs listen
// to. The MIDI system is the ALSA sequencer when there is one, else a running JACK server;
// with neither the output stays closed with an error text and nothing else fails.
//
// Every opening builds the new output on a client of its own while notes still go to the old
// one, swaps it in, then disposes of the old one. The listing client "Tamrix list" is made at
// the first listing and kept. Every call into the MIDI library is bounded in time
// (midi/bounded.hpp): when the system does not answer, the output is none with an error
// text saying so, and the caller goes on.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/settings.hpp"
#include "engine/engine.hpp"
#include "json/json.hpp"
#include "midi/bounded.hpp"

class RtMidiOut;

namespace tamrix::midi {

enum class MidiSystem { alsa, jack };

template <class Rt>
struct RtClient;

inline constexpr std::string_view client_name = "Tamrix";
inline constexpr std::string_view list_client_name = "Tamrix list";
inline constexpr std::string_view port_name = "Tamrix";

inline constexpr std::string_view no_midi_text = "MIDI support could not be initialized";
inline constexpr std::string_view port_error_text = "error creating MIDI output port";
inline constexpr std::string_view source_error_text = "error creating virtual MIDI source";
// "no MIDI port " followed by the asked name in double quotes.
std::string no_such_port_text(std::string_view name);

// The three bytes of a note: note-on 0x90 + channel - 1, the note, the velocity raised to 1;
// note-off 0x80 + channel - 1, the note, 0. Nothing for a text that is not a MIDI key text.
std::optional<std::array<std::uint8_t, 3>> note_bytes(std::string_view key, bool on, std::uint8_t velocity);

class MidiOut {
 public:
  // `systems`: the MIDI systems to try, in order, when a client is needed; `calls`: where the
  // calls into the MIDI library run.
  explicit MidiOut(std::vector<MidiSystem> systems = {MidiSystem::alsa, MidiSystem::jack},
                   std::shared_ptr<MidiCalls> calls = program_midi_calls());
  ~MidiOut();
  MidiOut(const MidiOut&) = delete;
  MidiOut& operator=(const MidiOut&) = delete;

  // (Re)opens from the two settings. Off closes. On finds the destination named exactly
  // `port` (untrimmed; the first of equal names) or, when `port` is blank, makes the virtual
  // source. Notes go to the old output until the new one is in place.
  void open(bool on, const std::string& port);
  // Closes the output (none, name emptied); the error text stays.
  void close();
  // The display names of the destinations, in the system's order; empty without a system
  // or when it does not answer (`answered` then false).
  std::vector<std::string> list(bool* answered = nullptr);
  // One note through the output; true when the MIDI system took it. Nothing is sent (false)
  // when the key is not a MIDI key text or the output is closed. The first note the system
  // refuses is said in one "[Tamrix] " line, and so is the first it takes again.
  bool send(std::string_view key, bool on, std::uint8_t velocity);

  std::string name() const;   // what is open: the destination's name, "Tamrix", or empty
  std::string error() const;  // why the last opening failed; empty after a success
  bool is_open() const;

 private:
  using Client = RtClient<RtMidiOut>;
  struct Built;
  Built build(const std::string& port);
  void close_output();  // with `open_lock_` held

  const std::vector<MidiSystem> systems_;
  const std::shared_ptr<MidiCalls> calls_;
  std::mutex open_lock_;            // one opening at a time; never held by senders
  mutable std::mutex lock_;         // the output and its texts: held by every send and by the swap
  std::shared_ptr<Client> output_;  // null when the output is none
  std::string name_;
  std::string error_;
  bool refusing_ = false;  // the output's last note was refused
  std::mutex list_lock_;
  std::shared_ptr<Client> lister_;
};

// (Re)opens the output from `midiOut` and `midiPort` and replaces the engine's `midi_status`
// with {on, name, error, ports}. Never fails: failures are in the error text.
void open_midi_out(MidiOut& out, engine::Engine& engine, const Settings& settings);

// {"error", "name", "on", "ports"}.
json::Value midi_status_value(bool on, std::string_view name, std::string_view error,
                              const std::vector<std::string>& ports);

}  // namespace tamrix::midi
