/*
 * Wraps IPv4 datagram sockets in a move-only owner, where a negative descriptor means that nothing
 * is owned. Opening chains creation and binding and hands back the error number of a failed step,
 * while sends and receives pass the system's result through and leave errno to the caller.
 */
#include "platform/udp_socket.hpp"

#include <arpa/inet.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tamrix::platform {

namespace {

// Callers pass the port in host byte order; address and port are turned to network order only
// here.
sockaddr_in ipv4(UdpAddress address, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address == UdpAddress::loopback ? INADDR_LOOPBACK : INADDR_ANY);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

std::expected<UdpSocket, int> UdpSocket::create() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  return UdpSocket(fd);
}

std::expected<UdpSocket, int> UdpSocket::open(UdpAddress address, std::uint16_t port) {
  auto socket = create();
  if (!socket) return socket;
  // On this return `socket` is destroyed and closes its descriptor; the error number was saved
  // before that, so closing cannot change it.
  if (const int err = socket->bind(address, port); err != 0) return std::unexpected(err);
  return socket;
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  // Without this test a self-assignment would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

int UdpSocket::bind(UdpAddress address, std::uint16_t port) const {
  const sockaddr_in a = ipv4(address, port);
  return ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}

std::uint16_t UdpSocket::port() const {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return 0;
  return ntohs(a.sin_port);
}

int UdpSocket::set_receive_timeout(std::chrono::microseconds wait) const {
  // The time is split because tv_usec must stay below one million: 1,500,000 µs becomes 1 s and
  // 500,000 µs.
  const auto us = wait.count() < 0 ? 0 : wait.count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}

ssize_t UdpSocket::send_to(std::span<const std::uint8_t> bytes, const sockaddr* to, socklen_t to_len) const {
  return ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, to, to_len);
}

ssize_t UdpSocket::send_to_loopback(std::uint16_t port, std::string_view bytes) const {
  const sockaddr_in to = ipv4(UdpAddress::loopback, port);
  return ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to);
}

ssize_t UdpSocket::receive(std::span<char> buffer) const {
  return ::recv(fd_, buffer.data(), buffer.size(), 0);
}

ssize_t UdpSocket::receive(std::span<std::uint8_t> buffer) const {
  return ::recv(fd_, buffer.data(), buffer.size(), 0);
}

ssize_t UdpSocket::receive_from(std::span<char> buffer, sockaddr_storage& from, socklen_t& from_len) const {
  // The length goes in as the room available and comes back as the size of the sender's address,
  // so it is set anew before each call.
  from_len = sizeof from;
  return ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
}

}  // namespace tamrix::platform
