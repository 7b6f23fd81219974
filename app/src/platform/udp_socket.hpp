#pragma once
// The program's UDP sockets: one owner type that opens every socket close-on-exec (a child
// process never inherits one) and sends without raising SIGPIPE, so no caller sets either.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

namespace tamrix::platform {

enum class UdpAddress {
  loopback,  // 127.0.0.1
  any,       // 0.0.0.0
};

class UdpSocket {
 public:
  // An unbound IPv4 socket, or the system's error number.
  static std::expected<UdpSocket, int> create();
  // A socket bound to `address` at `port` (0: the system chooses), or the error number of the
  // step that failed.
  static std::expected<UdpSocket, int> open(UdpAddress address, std::uint16_t port);

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket();

  // Binds the socket; 0, or the error number.
  int bind(UdpAddress address, std::uint16_t port) const;
  // The bound port; 0 when it cannot be read.
  std::uint16_t port() const;
  // Receives wait at most `wait` (rounded down to whole microseconds); 0, or the error number.
  int set_receive_timeout(std::chrono::microseconds wait) const;

  // Sends one datagram: the byte count sent, or -1 with errno set.
  ssize_t send_to(std::span<const std::uint8_t> bytes, const sockaddr* to, socklen_t to_len) const;
  // Sends one datagram to 127.0.0.1 at `port`.
  ssize_t send_to_loopback(std::uint16_t port, std::string_view bytes) const;
  // Receives one datagram into `buffer` (cut to it): the byte count, or -1 with errno set.
  ssize_t receive(std::span<char> buffer) const;
  ssize_t receive(std::span<std::uint8_t> buffer) const;
  // The same with the sender's address.
  ssize_t receive_from(std::span<char> buffer, sockaddr_storage& from, socklen_t& from_len) const;

  int fd() const { return fd_; }
  // Gives the descriptor up to the caller, who closes it; this socket owns none afterwards.
  int release() { return std::exchange(fd_, -1); }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace tamrix::platform
