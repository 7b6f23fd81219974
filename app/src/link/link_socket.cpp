/*
 * Opens a loopback UDP socket, sends and receives single datagrams on it, and keeps one shared
 * instance in a slot guarded by a mutex. send_bye copies the shared pointer out of the slot and
 * sends after the lock is released, so a replacement of the slot meanwhile cannot destroy the
 * socket it is using. The slot is null until set_link_socket fills it.
 */
#include "link/link_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include "link/datagrams.hpp"
#include "osc/send_watch.hpp"

namespace tamrix::link {

namespace {

std::mutex slot_lock;
std::shared_ptr<LinkSocket> slot;

std::string os_error(int err) { return std::strerror(err); }

}  // namespace

std::expected<std::shared_ptr<LinkSocket>, std::string> LinkSocket::open() {
  auto socket = platform::UdpSocket::open(platform::UdpAddress::loopback, 0);
  if (!socket) return std::unexpected(os_error(socket.error()));
  // Cleared first because port() signals failure only by 0; a value left by an earlier call would
  // otherwise be reported as the reason.
  errno = 0;
  const std::uint16_t port = socket->port();
  if (port == 0) return std::unexpected(os_error(errno));
  // Without the timeout a receive waits for the next datagram; the link still works.
  (void)socket->set_receive_timeout(std::chrono::milliseconds(receive_timeout_ms));
  // The constructor is private, which std::make_shared could not call.
  return std::shared_ptr<LinkSocket>(new LinkSocket(std::move(*socket), port));
}

LinkSocket::~LinkSocket() = default;

bool LinkSocket::send_to(std::uint16_t port, std::string_view bytes) const {
  const ssize_t sent = socket_.send_to_loopback(port, bytes);
  // Taken at once, since later calls may overwrite errno.
  const int err = errno;
  // Both -1 and a short count are failures: 10 bytes sent of 12 gives false.
  const bool ok = sent == static_cast<ssize_t>(bytes.size());
  // Every caller goes on whatever the result; the watch says once when the datagrams stop
  // leaving and once when they leave again.
  osc::watch_link_send(port, ok, ok ? std::string() : osc::send_failure_text(err, sent, bytes.size()));
  return ok;
}

bool LinkSocket::send_to_recorder(std::string_view bytes) const { return send_to(tc_port(), bytes); }

std::optional<Received> LinkSocket::receive(std::span<char> buffer) const {
  sockaddr_storage from{};
  socklen_t len = 0;
  const ssize_t n = socket_.receive_from(buffer, from, len);
  // An empty datagram gives n = 0 and is still returned, with size 0.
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
