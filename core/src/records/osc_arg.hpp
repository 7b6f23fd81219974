#pragma once
// One OSC argument as stored and exchanged: a type name and any JSON value.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "records/open_kind.hpp"

namespace tamrix {

// "int", "float" and "bool" have their own wire forms; "string", and any other text, sends a string.
enum class OscArgKind : std::uint8_t { int_, float_, bool_, string, other };

template <>
struct EnumNames<OscArgKind> {
  static constexpr std::array<std::string_view, 4> names{"int", "float", "bool", "string"};
};

using OscArgType = OpenKind<OscArgKind>;

struct OscArg {
  OscArgType type;
  // Stored as read, number kinds included (an integer stays an integer).
  json::Value value;

  bool operator==(const OscArg&) const = default;
};

}  // namespace tamrix
