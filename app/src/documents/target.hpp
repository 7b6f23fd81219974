#pragma once
// A pad's outputs: targets and the OSC messages learned for them.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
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

// Field numbers of keys (the count for an undeclared key).
std::size_t target_msg_field_index(std::string_view key);
std::size_t target_field_index(std::string_view key);
std::string_view target_msg_expecting();
std::string_view target_expecting();

// Readers of the lists (a whole JSON array) from text, a value taken over, a value looked at.
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_text(std::string_view text);
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_value(json::Value value);
std::expected<std::vector<TargetMsg>, std::string> target_msg_from_value_ref(const json::Value& value);
std::expected<std::vector<Target>, std::string> targets_from_text(std::string_view text);
std::expected<std::vector<Target>, std::string> targets_from_value(json::Value value);
std::expected<std::vector<Target>, std::string> targets_from_value_ref(const json::Value& value);
// One target.
std::expected<Target, std::string> target_from_text(std::string_view text);
std::expected<Target, std::string> target_from_value(json::Value value);
std::expected<Target, std::string> target_from_value_ref(const json::Value& value);

// Writers. write_targets writes the member "targets" into an open object.
void write_target_msgs(std::string& out, const std::vector<TargetMsg>& msgs);
void write_targets(json::ObjectWriter& w, const std::vector<Target>& targets);
json::Value target_msgs_to_value(const std::vector<TargetMsg>& msgs);
json::Value target_to_value(const Target& target);
void target_to_value(json::Value& object, const std::vector<Target>& targets);

// Reader machinery for enclosing records (instantiated for json::TextIn, ValueTake and ValueRef).
template <class In>
std::vector<TargetMsg> read_target_msgs(In& in);
template <class In>
Target read_target(In& in);
template <class In>
std::vector<Target> read_targets(In& in);

}  // namespace tamrix
