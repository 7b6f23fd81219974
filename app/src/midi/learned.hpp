#pragma once
// What one MIDI message learns: the shortcuts of Resolume's active MIDI preset that react to
// exactly that message from that device, each turned into the OSC message that drives the
// same Resolume parameter, and the object the page receives for it. Also the loose comparison
// of MIDI port names that tells whether two names mean the same port.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "documents/target.hpp"
#include "json/json.hpp"
#include "resfiles/res_midi.hpp"

namespace tamrix::midi {

// Trimmed; a leading "1-" to "999-" numbering dropped (blanks around the digits allowed);
// ASCII letters lowered; only ASCII letters and digits kept. "2- IAC Driver Bus 1" gives
// "iacdriverbus1".
std::string normalize_port_name(std::string_view name);

// False when either name normalises to nothing; true when the normalised names are equal or
// one contains the other.
bool port_names_match(std::string_view a, std::string_view b);

// The builders of learned messages.
OscArg int_arg(std::int64_t n);
TargetMsg learned_msg(std::string address, std::vector<OscArg> args, std::vector<OscArg> up_args,
                      TargetMsgKind kind, std::int32_t num_choices);

// The message a shortcut stands for, or none for a shortcut that cannot be driven by one.
std::optional<TargetMsg> shortcut_message(const resolume::MidiShortcut& shortcut);

// "Note 60 (C4)": the note's number, name and octave.
std::string note_label(std::uint8_t note);

// What one usable message gives.
struct LearnOutcome {
  // {app, ch, device, error, kind, mapped, mode, msgs, name, num, port, preset}
  json::Value result;
  std::string name;  // the result's name
  std::size_t mapped = 0;
  // True when the message ends learning: it learned messages, or the map has no shortcut to
  // tell it from any other.
  bool ends = false;
};

// Examines one packet from `source`; none for a message that learning ignores (not a control
// change or a note-on with velocity).
std::optional<LearnOutcome> examine_packet(const resfiles::ResolumeMidiMap& map, std::string_view source,
                                           std::span<const std::uint8_t> bytes);

// The page's text for a skipped message: {"name", "ui"}.
json::Value skip_value(const LearnOutcome& outcome);

}  // namespace tamrix::midi
