#pragma once
// One OSC message to send: where to, the address and its arguments. Plain data, shared by the
// press plan that builds messages and the OSC sender that encodes them.
#include <cstdint>
#include <string>
#include <vector>

#include "records/osc_arg.hpp"

namespace tamrix {

// An empty host means 127.0.0.1; port 0 is not sent.
struct OscMessage {
  std::string host;
  std::string address;
  std::vector<OscArg> args;
  std::uint16_t port = 0;
  bool operator==(const OscMessage&) const = default;
};

}  // namespace tamrix
