#pragma once
// A pad's outputs: targets and the OSC messages learned for them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/osc_arg.hpp"

namespace tamrix {

// One OSC message of a target's `msgs` list; sent in place of the target's own address.
struct TargetMsg {
  std::string address;         // only an address beginning with "/" is sent
  std::vector<OscArg> args;    // press; empty sends int 1
  std::vector<OscArg> upArgs;  // release
  std::string kind;            // what MIDI learn found the address to control ("event", "clip", "step", ...)
  std::int32_t choices = 0;    // choice count of a learned choice parameter
  bool operator==(const TargetMsg&) const = default;
};

// One output of a pad.
struct Target {
  std::string id;
  std::string kind;  // "res", "osc", "tc", "midi", or any other text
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
  std::string ptype;
  bool piano = false;
  bool operator==(const Target&) const = default;
};

}  // namespace tamrix
