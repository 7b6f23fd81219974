#pragma once
// The composition reader: the open Resolume composition as the web API
// serves it for "/api/v1/composition", turned into a compact record with its
// parameter index, and that record's JSON form for the user interface.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "resparam/param_index.hpp"
#include "json/json.hpp"

namespace tamrix::resolume {

struct Effect {
  std::string name;  // the name shown
  std::string osc;   // OSC node, numbered where it repeats in its list
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> bypassId;  // web-API id of the bypass parameter
  bool bypassed = false;
  bool operator==(const Effect&) const = default;
};

struct Clip {
  std::size_t index = 0;  // 1-based slot
  std::optional<std::int64_t> id;
  std::string name;  // empty only for an empty slot
  bool empty = false;
  bool connected = false;
  bool piano = false;
  bool toggle = false;
  bool operator==(const Clip&) const = default;
};

struct Layer {
  std::size_t index = 0;
  std::optional<std::int64_t> id;
  std::string name;  // never empty
  std::vector<Clip> clips;
  std::vector<Effect> effects;
  bool bypassed = false;
  bool operator==(const Layer&) const = default;
};

struct Column {
  std::size_t index = 0;
  std::optional<std::int64_t> id;
  std::string name;  // never empty
  bool connected = false;
  bool operator==(const Column&) const = default;
};

struct Group {
  std::size_t index = 0;
  std::string name;                 // never empty
  std::vector<std::size_t> layers;  // indices of the composition's layers, in layer order
  std::size_t columns = 0;
  std::vector<Effect> effects;
  bool operator==(const Group&) const = default;
};

struct Composition {
  std::string name;
  std::vector<Layer> layers;
  std::vector<Column> columns;
  std::vector<Group> groups;
  std::vector<Effect> effects;  // the composition's own video effects
  std::optional<double> tempo;
  std::optional<std::pair<double, double>> tempoRange;  // present only when max > min
  resparam::ParamIndex index;                           // no JSON form
  std::size_t nParams = 0;                              // entries of the index that are not secondary
};

// The largest composition text read; the web client reads no more than this.
inline constexpr std::size_t kMaxCompositionText = 200'000'000;
// The most layers all groups together list. A real group lists a few layers; only layers that
// share one id (which Resolume never gives) let a group list more than the composition has,
// and many groups listing them all could otherwise fill memory.
inline constexpr std::size_t kMaxGroupMembers = 2'000'000;

// Never fails: missing or mistyped members take their defaults; a document
// that is not an object gives an empty composition.
Composition parse_composition(json::Node doc);
// The same for a document built in memory (converted first).
Composition parse_composition(const json::Value& doc);

// Parses the text (bounded nesting) and reads it; fails with the JSON
// reader's message, or "composition text too large".
std::expected<Composition, std::string> parse_composition_text(std::string_view text);

// Readers of the web API's parameter objects (they look through "value").
std::string value_text(json::Node v);
bool value_flag(json::Node v);
struct ConnectState {
  bool empty = false;
  bool connected = false;
  bool operator==(const ConnectState&) const = default;
};
ConnectState clip_connect_state(json::Node v);
std::vector<Effect> read_effects(json::Node list);

// JSON form (keys in byte order); an absent composition gives null.
json::Value composition_to_value(const Composition* c);
inline json::Value composition_to_value(const Composition& c) { return composition_to_value(&c); }

}  // namespace tamrix::resolume
