#pragma once
// One OSC message to send: where to, the address and its arguments. Plain data, shared by the
// press plan that builds messages and the OSC sender that encodes them.
#include <cstdint>
#include <memory>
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
  // The message's OSC bytes, when they were encoded once beforehand (the messages of a press
  // job); none: they are encoded when the message is sent.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes{};

  // Messages are equal when they say the same: the bytes follow from the address and arguments.
  bool operator==(const OscMessage& o) const {
    return host == o.host && address == o.address && args == o.args && port == o.port;
  }
};

}  // namespace tamrix
