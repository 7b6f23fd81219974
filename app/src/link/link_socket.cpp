#include "link/link_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "link/datagrams.hpp"

namespace tamrix::link {

namespace {

std::mutex slot_lock;
std::shared_ptr<LinkSocket> slot;

std::string os_error() { return std::strerror(errno); }

}  // namespace

std::expected<std::shared_ptr<LinkSocket>, std::string> LinkSocket::open() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(os_error());
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::string error = os_error();
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  // Without the timeout a receive waits for the next datagram; the link still works.
  timeval timeout{0, receive_timeout_ms * 1000};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return std::shared_ptr<LinkSocket>(new LinkSocket(fd, ntohs(a.sin_port)));
}

LinkSocket::~LinkSocket() { ::close(fd_); }

bool LinkSocket::send_to(std::uint16_t port, std::string_view bytes) const {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

bool LinkSocket::send_to_recorder(std::string_view bytes) const { return send_to(tc_port(), bytes); }

std::optional<Received> LinkSocket::receive(std::span<char> buffer) const {
  sockaddr_storage from{};
  socklen_t len = sizeof from;
  const ssize_t n =
      ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) return std::nullopt;
  Received r;
  r.size = static_cast<std::size_t>(n);
  if (from.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(from);
    r.loopback = (ntohl(v4.sin_addr.s_addr) >> 24) == 127;
    r.port = ntohs(v4.sin_port);
  } else if (from.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(from);
    r.loopback = IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    r.port = ntohs(v6.sin6_port);
  }
  return r;
}

void set_link_socket(std::shared_ptr<LinkSocket> socket) {
  std::lock_guard hold(slot_lock);
  slot = std::move(socket);
}

std::shared_ptr<LinkSocket> link_socket() {
  std::lock_guard hold(slot_lock);
  return slot;
}

bool send_bye() {
  const std::shared_ptr<LinkSocket> socket = link_socket();
  return socket && socket->send_to_recorder(bye_text);
}

}  // namespace tamrix::link
