#pragma once
// A pad's outputs: targets and the OSC messages learned for them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/open_kind.hpp"
#include "records/osc_arg.hpp"

namespace tamrix {

// What MIDI learn found a message's address to control; `none` is the empty text, for which the
// address rulebook decides. Any other text is kept as read and has no meaning of its own.
enum class TargetMsgKind : std::uint8_t { none, event, clip, hold, toggle, step, set, range, other };

template <>
struct EnumNames<TargetMsgKind> {
  static constexpr std::array<std::string_view, 8> names{"",       "event", "clip", "hold",
                                                         "toggle", "step",  "set",  "range"};
};

// How a target presses. Any other text (the empty one included) is kept as read and, like
// `midi`, sends nothing by OSC.
enum class TargetKind : std::uint8_t { res, osc, tc, midi, other };

template <>
struct EnumNames<TargetKind> {
  static constexpr std::array<std::string_view, 4> names{"res", "osc", "tc", "midi"};
};

// The parameter type MIDI learn recorded for a target's address; `none` is the empty text, for
// which the address itself decides. Any other text is kept as read and means nothing here.
enum class TargetParamKind : std::uint8_t { none, event, boolean, range, choice, color, text, state, other };

template <>
struct EnumNames<TargetParamKind> {
  static constexpr std::array<std::string_view, 8> names{"",       "event", "bool", "range",
                                                         "choice", "color", "text", "state"};
};

// One OSC message of a target's `msgs` list; sent in place of the target's own address.
struct TargetMsg {
  std::string address;         // only an address beginning with "/" is sent
  std::vector<OscArg> args;    // press; empty sends int 1
  std::vector<OscArg> upArgs;  // release
  OpenKind<TargetMsgKind> kind;
  std::int32_t choices = 0;  // choice count of a learned choice parameter
  bool operator==(const TargetMsg&) const = default;
};

// One output of a pad.
struct Target {
  std::string id;
  OpenKind<TargetKind> kind;
  std::string name;
  std::optional<std::string> cueId;    // recorder cue of a "tc" target
  std::optional<std::string> address;  // OSC address of a "res"/"osc" target
  std::vector<OscArg> args;
  std::vector<OscArg> upArgs;
  std::string host;        // empty: the Resolume host
  std::uint16_t port = 0;  // 0: the Resolume OSC port
  std::string key;         // MIDI key text "n:CH:NOTE"
  std::vector<TargetMsg> msgs;
  std::string learned;
  OpenKind<TargetParamKind> ptype;
  bool piano = false;
  bool operator==(const Target&) const = default;
};

}  // namespace tamrix
