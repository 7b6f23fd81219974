#pragma once
// One Resolume parameter (`Param`) with its type (`PType`), and the small
// readers that work on single parameter and clip nodes of the web API.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_tree.hpp"

namespace tamrix::resparam {

enum class PType : std::uint8_t { event, boolean, range, choice, color, text, state, unknown };

struct Param {
  std::string address;  // lower case, leading "/"
  PType ptype = PType::unknown;
  std::string label;  // parts joined by " · "
  std::optional<double> min;
  std::optional<double> max;
  std::string unit;
  std::vector<std::string> options;
  std::optional<double> value;  // for choice and state: option position
  bool piano = false;
  bool toggle = false;
  bool empty = false;
  bool exact = false;  // read from the open composition
  bool guess = false;  // type guessed from the address alone
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> watch;
  bool secondary = false;  // alias entry; never written to JSON

  bool operator==(const Param&) const = default;
};

// JSON text of a type ("event" … "unknown").
std::string_view ptype_text(PType t);
nlohmann::json ptype_to_value(PType t);

// JSON object of a record, keys in byte order; "id" and "watch" only when present.
nlohmann::json param_to_value(const Param& p);

// Number from a JSON value: numbers, bools (1/0) and trimmed decimal texts.
std::optional<double> json_number(json::Node v);
// A JSON number written without fraction or exponent that fits a signed 64-bit integer.
std::optional<std::int64_t> json_i64(json::Node v);

// Reads one parameter node of the composition (web-API form).
Param param_of(json::Node node, std::string_view label);
// The same into `p`, replacing all it held but reusing its buffers: for callers that read many
// nodes one after the other.
void read_param(json::Node node, std::string_view label, Param& p);

// Type of a value-type text as the shortcut files write it.
PType ptype_of_node(std::string_view value_type);

struct TriggerStyle {
  bool piano = false;
  bool toggle = false;
  bool operator==(const TriggerStyle&) const = default;
};
TriggerStyle trigger_style(json::Node clip);

// True when the address connects clips or steps through clips or columns.
bool connects_clips(std::string_view address);

// The state a press of a bool parameter starts from (its release sends it back).
bool bool_param_is_on(const Param& p);

// A quick hash of a text for in-memory tables of addresses and names (never stored): eight bytes
// a step, then mixed so that texts differing in any byte spread over the low bits.
std::uint32_t text_hash(std::string_view s);
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return text_hash(s); }
};

// The non-empty pieces of an OSC address between its slashes ("/a//b/" gives "a", "b").
std::vector<std::string_view> split_pieces(std::string_view address);

}  // namespace tamrix::resparam
