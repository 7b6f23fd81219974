#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "records/osc_message.hpp"

namespace tamrix::oscpeer {

// Encodes with liblo and sends one datagram to 127.0.0.1 at the message's port (0: not sent).
class OscWire {
 public:
  OscWire();
  ~OscWire();
  OscWire(const OscWire&) = delete;
  OscWire& operator=(const OscWire&) = delete;
  bool send(const OscMessage& message) const;

 private:
  int fd_ = -1;
};

struct Arrival {
  std::chrono::steady_clock::time_point at;
  std::string address;
  std::string types;
  double first = 0.0;  // the first argument when it is a number
};

// A liblo server thread on a free port of 127.0.0.1.
class OscListener {
 public:
  OscListener();
  ~OscListener();
  OscListener(const OscListener&) = delete;
  OscListener& operator=(const OscListener&) = delete;

  bool ok() const { return server_ != nullptr; }
  std::uint16_t port() const { return port_; }
  std::vector<Arrival> arrivals() const;
  // Waits (at most `timeout`) until `count` messages have arrived.
  std::vector<Arrival> wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  void record(Arrival a);
  friend struct ListenerAccess;
  void* server_ = nullptr;
  std::uint16_t port_ = 0;
  mutable std::mutex lock_;
  std::vector<Arrival> arrivals_;
};

}  // namespace tamrix::oscpeer
