#pragma once
// The link socket: one UDP socket on 127.0.0.1 at a port the system chooses, with a 100 ms
// receive timeout. The link thread is its only reader; the press reports and the exit handler
// send through it too. The process keeps it in one slot.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/udp_socket.hpp"

namespace tamrix::link {

inline constexpr int receive_timeout_ms = 100;

struct Received {
  std::size_t size = 0;
  bool loopback = false;  // sent from 127.x.x.x or ::1
  std::uint16_t port = 0;
};

class LinkSocket {
 public:
  // A socket bound to 127.0.0.1 at a free port, with a 100 ms receive timeout when the
  // system allows one; the system's error text when it cannot be bound.
  static std::expected<std::shared_ptr<LinkSocket>, std::string> open();
  ~LinkSocket();
  LinkSocket(const LinkSocket&) = delete;
  LinkSocket& operator=(const LinkSocket&) = delete;

  std::uint16_t port() const { return port_; }
  // Sends one datagram to 127.0.0.1 at `port`; false on a send error. The result goes to the
  // send watch of the recorder link, which prints a line when sends start failing and another
  // when they work again.
  bool send_to(std::uint16_t port, std::string_view bytes) const;
  // Sends one datagram to 127.0.0.1 at the recorder's port as it is now.
  bool send_to_recorder(std::string_view bytes) const;
  // Waits at most the receive timeout for one datagram; nothing on a timeout or an error.
  // A datagram longer than the buffer is cut to it.
  std::optional<Received> receive(std::span<char> buffer) const;

 private:
  LinkSocket(platform::UdpSocket socket, std::uint16_t port) : socket_(std::move(socket)), port_(port) {}
  platform::UdpSocket socket_;
  std::uint16_t port_;
};

// The process-wide slot of the link socket (empty until start-up opens it).
void set_link_socket(std::shared_ptr<LinkSocket> socket);
std::shared_ptr<LinkSocket> link_socket();

// Sends {"t":"bye"} through the link socket, when there is one. False when nothing was sent.
bool send_bye();

}  // namespace tamrix::link
