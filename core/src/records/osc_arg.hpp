#pragma once
// One OSC argument as stored and exchanged: a type name and any JSON value.
#include <string>

#include "json/json.hpp"

namespace tamrix {

struct OscArg {
  // "int", "float" and "bool" have their own wire forms; any other text sends a string.
  std::string type;
  // Stored as read, number kinds included (an integer stays an integer).
  json::Value value;

  bool operator==(const OscArg&) const = default;
};

}  // namespace tamrix
