/*
 * Turns one incoming MIDI packet into what it teaches. examine_packet reads the packet's kind,
 * channel and number, picks the shortcuts that agree with it and whose device name loosely matches
 * the source, and has shortcut_message translate each into an OSC message. The messages that
 * remain decide the mode, the displayed name and whether learning ends. The functions share no
 * state, so a result depends on the arguments alone.
 */
#include "midi/learned.hpp"

#include <algorithm>
#include <array>

#include "text/text.hpp"
#include "documents/target_json.hpp"

namespace tamrix::midi {

namespace {

constexpr std::uint8_t control_change = 0xB0;
constexpr std::uint8_t note_on = 0x90;
// Resolume's behaviour flags of a shortcut.
constexpr std::uint32_t behaviour_hold = 0x400;
constexpr std::uint32_t behaviour_invert = 0x800;
constexpr std::uint32_t behaviour_event_on_change = 0x4;
// Every parameter address Resolume maps lives under the composition.
constexpr std::string_view composition_prefix = "/composition/";

constexpr std::string_view separator = " \xC2\xB7 ";  // " · "

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

OscArg float_arg(double x) { return OscArg{OscArgKind::float_, json::Value(x)}; }

// Kinds that deliver a stream of values instead of a press and a release. examine_packet itself
// selects only "cc" and "note" shortcuts, so "pb" matters just to other callers of
// shortcut_message.
bool continuous_input(const std::string& kind) { return kind == "cc" || kind == "pb"; }

}  // namespace

// The dash must stand at index 1 to 3 of the trimmed name and have only digits before it, apart
// from blanks. "USB-MIDI" therefore keeps its prefix and gives "usbmidi", and "1234-A" gives
// "1234a". Bytes outside ASCII are dropped, so a name without ASCII letters or digits gives an
// empty key.
std::string normalize_port_name(std::string_view name) {
  name = text::trim(name);
  const std::size_t dash = name.find('-');
  if (dash != std::string_view::npos && dash >= 1 && dash <= 3) {
    const std::string_view number = text::trim(name.substr(0, dash));
    if (!number.empty() && std::all_of(number.begin(), number.end(), is_digit)) name.remove_prefix(dash + 1);
  }
  std::string key;
  for (char c : name) {
    if (is_letter(c))
      key += static_cast<char>(c | 0x20);
    else if (is_digit(c))
      key += c;
  }
  return key;
}

bool port_names_match(std::string_view a, std::string_view b) {
  const std::string ka = normalize_port_name(a);
  const std::string kb = normalize_port_name(b);
  // An empty key is contained in every string, so without this test a nameless port would match
  // all devices.
  if (ka.empty() || kb.empty()) return false;
  return ka.find(kb) != std::string::npos || kb.find(ka) != std::string::npos;
}

OscArg int_arg(std::int64_t n) { return OscArg{OscArgKind::int_, json::Value(n)}; }

TargetMsg learned_msg(std::string address, std::vector<OscArg> args, std::vector<OscArg> up_args,
                      TargetMsgKind kind, std::int32_t num_choices) {
  TargetMsg m;
  m.address = std::move(address);
  m.args = std::move(args);
  m.upArgs = std::move(up_args);
  m.kind = kind;
  // A negative count of choices is stored as 0.
  m.choices = std::max(num_choices, 0);
  return m;
}

// The parameter's type text picks the message, and the tests run in order: "[bool]" anywhere in it
// wins over the ParamChoice and range prefixes below. An address outside the composition, an empty
// type or an unlisted one gives none.
std::optional<TargetMsg> shortcut_message(const resolume::MidiShortcut& s) {
  if (!s.path.starts_with(composition_prefix) || s.param.empty()) return std::nullopt;
  const auto msg = [&](std::vector<OscArg> args, std::vector<OscArg> up, TargetMsgKind kind) {
    return learned_msg(s.path, std::move(args), std::move(up), kind, s.numChoices);
  };
  if (s.param == "ParamEvent") {
    // A fader or wheel moved past an event parameter fires it only when Resolume is told to
    // act on the change or to hold.
    if (continuous_input(s.kind) && (s.behaviour & (behaviour_hold | behaviour_event_on_change)) == 0)
      return std::nullopt;
    // Only an address that has "/clips/" in it and ends in "/connect" counts as a clip; the
    // arguments are the same 1 and 0 either way.
    const bool clip = s.path.ends_with("/connect") && s.path.find("/clips/") != std::string::npos;
    return msg({int_arg(1)}, {int_arg(0)}, clip ? TargetMsgKind::clip : TargetMsgKind::event);
  }
  if (text::lower_ascii(s.param).find("[bool]") != std::string::npos) {
    // Without the hold flag a press toggles and nothing is sent on release. With it, press and
    // release send opposite values: 1 then 0, or 0 then 1 when inverted.
    if ((s.behaviour & behaviour_hold) == 0) return msg({int_arg(1)}, {}, TargetMsgKind::toggle);
    const bool inverted = (s.behaviour & behaviour_invert) != 0;
    return msg({int_arg(inverted ? 0 : 1)}, {int_arg(inverted ? 1 : 0)}, TargetMsgKind::hold);
  }
  if (s.param.starts_with("ParamChoice")) {
    // A negative option index means the shortcut names no fixed option, so it becomes a step; the
    // argument is 1 only when there is more than one choice.
    if (s.optionIndex < 0) return msg({int_arg(s.numChoices > 1 ? 1 : 0)}, {}, TargetMsgKind::step);
    return msg({int_arg(s.optionIndex)}, {}, TargetMsgKind::set);
  }
  if (s.param.starts_with("ParamRange") || s.param.starts_with("RangedParam")) {
    // A range needs a moving control, so a note mapped to one gives no message.
    if (!continuous_input(s.kind)) return std::nullopt;
    return msg({float_arg(1.0)}, {}, TargetMsgKind::range);
  }
  return std::nullopt;
}

// Note 60 gives 60 % 12 = 0 and 60 / 12 - 1 = 4, so "C4". The division is done in int, which lets
// notes 0 to 11 reach octave -1.
std::string note_label(std::uint8_t note) {
  static constexpr std::array<std::string_view, 12> names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                             "F#", "G",  "G#", "A",  "A#", "B"};
  std::string label = "Note " + std::to_string(note) + " (";
  label += names[note % 12];
  label += std::to_string(note / 12 - 1) + ")";
  return label;
}

std::optional<LearnOutcome> examine_packet(const resfiles::ResolumeMidiMap& map, std::string_view source,
                                           std::span<const std::uint8_t> bytes) {
  // A packet must begin with a channel status byte: below 0x80 is a data byte, and 0xF0 upwards
  // are system messages that carry no channel.
  if (bytes.empty() || bytes[0] < 0x80 || bytes[0] >= 0xF0) return std::nullopt;
  const std::uint8_t status = bytes[0];
  // A missing data byte counts as number 0. The channel is stored from 1, so status 0xB2 is a
  // control change on channel 3.
  const auto number = static_cast<std::uint8_t>(bytes.size() > 1 ? bytes[1] & 0x7F : 0);
  const auto channel = static_cast<std::uint8_t>((status & 0x0F) + 1);
  std::string kind;
  std::string message_name;
  // A control change counts at any value, 0 included. A note-on with velocity 0 means a release in
  // MIDI, so it is ignored like a note-off, as is one too short to hold a velocity.
  if ((status & 0xF0) == control_change) {
    kind = "cc";
    message_name = "CC " + std::to_string(number);
  } else if ((status & 0xF0) == note_on && bytes.size() > 2 && (bytes[2] & 0x7F) != 0) {
    kind = "note";
    message_name = note_label(number);
  } else {
    return std::nullopt;
  }

  // These pointers refer into the caller's map, which must stay unchanged until this function
  // returns.
  std::vector<const resolume::MidiShortcut*> matching;
  for (const resolume::MidiShortcut& s : map.shortcuts)
    if (s.kind == kind && s.channel == channel && s.number == number && port_names_match(s.device, source))
      matching.push_back(&s);

  std::vector<TargetMsg> msgs;
  for (const resolume::MidiShortcut* s : matching) {
    std::optional<TargetMsg> m = shortcut_message(*s);
    if (!m) continue;
    // Several shortcuts may drive one address. The first in map order is kept, and addresses
    // differing only in ASCII case count as the same.
    const bool known = std::any_of(msgs.begin(), msgs.end(), [&](const TargetMsg& other) {
      return text::iequals_ascii(other.address, m->address);
    });
    if (!known) msgs.push_back(std::move(*m));
  }

  // "float" needs every message to be a range, while a single hold is enough for "flash". A range
  // together with a toggle stays "trigger", as does an empty list.
  std::string mode = "trigger";
  if (!msgs.empty() && std::all_of(msgs.begin(), msgs.end(),
                                   [](const TargetMsg& m) { return m.kind == TargetMsgKind::range; }))
    mode = "float";
  else if (std::any_of(msgs.begin(), msgs.end(),
                       [](const TargetMsg& m) { return m.kind == TargetMsgKind::hold; }))
    mode = "flash";

  const std::string device = matching.empty() ? std::string(source) : matching.front()->device;
  LearnOutcome out;
  out.name = device;
  out.name += separator;
  out.name += message_name;
  // Channel 1 is left unsaid: control 7 gives "CC 7" there, but "CC 7 · ch3" on channel 3.
  if (channel != 1) out.name += std::string(separator) + "ch" + std::to_string(channel);
  // Counts matching shortcuts before untranslatable ones and repeated addresses are dropped, so it
  // can exceed the number of messages.
  out.mapped = matching.size();
  out.ends = !msgs.empty() || map.shortcuts.empty();

  json::Value r = json::Value::object();
  r["app"] = map.app;
  r["ch"] = channel;
  r["device"] = device;
  r["error"] = map.shortcuts.empty() ? map.error.value_or("no MIDI map") : std::string();
  r["kind"] = kind;
  r["mapped"] = out.mapped;
  r["mode"] = mode;
  r["msgs"] = target_msgs_to_value(msgs);
  r["name"] = out.name;
  r["num"] = number;
  r["port"] = std::string(source);
  r["preset"] = map.preset;
  out.result = std::move(r);
  return out;
}

json::Value skip_value(const LearnOutcome& outcome) {
  json::Value v = json::Value::object();
  v["name"] = outcome.name;
  // For an outcome that did not end learning, true means shortcuts matched but none could be
  // turned into a message.
  v["ui"] = outcome.mapped > 0;
  return v;
}

}  // namespace tamrix::midi
