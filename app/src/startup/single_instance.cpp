#include "startup/single_instance.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/threads.hpp"
#include "platform/udp_socket.hpp"
#include "platform/unique_fd.hpp"
#include "storage/files.hpp"

namespace tamrix::startup {

namespace {

constexpr int probe_rounds = 4;
constexpr std::chrono::milliseconds probe_wait{150};
constexpr std::size_t receive_buffer_bytes = 64;
constexpr std::chrono::milliseconds listener_pause{200};
constexpr std::string_view no_listener_consequence = "a later start of Tamrix will not find this one";

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket bound to 127.0.0.1 at `port`, or an empty owner. The lock socket is held as a plain
// descriptor for the life of the process.
platform::UniqueFd bound_udp_socket(std::uint16_t port) {
  auto socket = platform::UdpSocket::open(platform::UdpAddress::loopback, port);
  return socket ? platform::UniqueFd(socket->release()) : platform::UniqueFd();
}

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

// The lock socket, held for the life of the process; holding it marks the first instance.
platform::UniqueFd lock_socket;
std::mutex lock_socket_guard;

[[noreturn]] void run_show_listener(int fd, std::function<void()> bring_forward, platform::Clock& clock) {
  char buffer[receive_buffer_bytes];
  for (;;) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) {
      clock.wait_for(listener_pause, nullptr);
      continue;
    }
    if (from.sin_family != AF_INET ||
        !is_show_request(ntohl(from.sin_addr.s_addr),
                         std::string_view(buffer, static_cast<std::size_t>(got))))
      continue;
    // An answer that does not leave is asked for again: the asking start tries several rounds.
    (void)::sendto(fd, here_answer.data(), here_answer.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                   len);
    if (bring_forward) bring_forward();
  }
}

void warn_unlocked(std::uint16_t port) {
  std::fprintf(stderr, "[Tamrix] UDP port %u is used by another app: running without the one-Tamrix check\n",
               static_cast<unsigned>(port));
}

// Asks the holder of the port; true when it answered "tamrix:here".
bool probe_holder(std::uint16_t port, platform::Clock& clock) {
  auto socket = platform::UdpSocket::open(platform::UdpAddress::loopback, 0);
  if (!socket) return false;
  const int fd = socket->fd();
  // Connected to the lock port: only datagrams from 127.0.0.1 at that port are taken.
  const sockaddr_in target = loopback(port);
  timeval wait{};
  wait.tv_usec = static_cast<suseconds_t>(std::chrono::microseconds(probe_wait).count());
  const bool ready = ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0 &&
                     ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
  bool answered = false;
  for (int round = 0; ready && !answered && round < probe_rounds; ++round) {
    // A request that does not leave gets no answer: the round then counts as unanswered.
    (void)::send(fd, show_request.data(), show_request.size(), 0);
    char buffer[receive_buffer_bytes];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      // A refused send (nobody there yet) shows up here at once: wait out the round.
      clock.wait_for(probe_wait, nullptr);
      continue;
    }
    answered = got > 0 && std::string_view(buffer, static_cast<std::size_t>(got)) == here_answer;
  }
  return answered;
}

}  // namespace

std::uint16_t lock_port_from(const char* value) {
  if (value == nullptr) return default_lock_port;
  std::string_view text(value);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return default_lock_port;
  std::uint32_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return default_lock_port;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    if (n > 65535) return default_lock_port;
  }
  return static_cast<std::uint16_t>(n);
}

std::uint16_t lock_port() { return lock_port_from(std::getenv("TAMRIX_LOCK_PORT")); }

bool is_show_request(std::uint32_t sender_ip, std::string_view bytes) {
  return (sender_ip >> 24) == 127 && bytes == show_request;
}

InstanceRole claim_single_instance(std::uint16_t port, std::function<void()> bring_forward,
                                   std::uint16_t* bound_port, platform::Clock& clock,
                                   const platform::ThreadStarter& start_thread) {
  platform::UniqueFd fd = bound_udp_socket(port);
  if (fd) {
    int held = -1;
    {
      std::lock_guard hold(lock_socket_guard);
      // A second claim in the same process keeps the socket already held; its own closes here.
      if (!lock_socket) lock_socket = std::move(fd);
      held = lock_socket.get();
    }
    if (bound_port != nullptr) *bound_port = port_of(held);
    // The listener reads its own descriptor, so the held socket itself is never read. The
    // thread owns that descriptor; when no thread starts, it closes with the thread's body.
    // Without a listener the lock stays held, but a later start finds nobody answering.
    platform::UniqueFd listener(::fcntl(held, F_DUPFD_CLOEXEC, 0));
    if (!listener) {
      storage::diagnostic("the one-Tamrix check cannot listen (" + std::string(std::strerror(errno)) +
                          "): " + std::string(no_listener_consequence));
      return InstanceRole::holder;
    }
    std::string why;
    if (!start_thread(
            listener_thread_name, platform::ThreadClass::inherited,
            [listener = std::move(listener), bring_forward = std::move(bring_forward), &clock]() mutable {
              run_show_listener(listener.get(), std::move(bring_forward), clock);
            },
            &why))
      storage::diagnostic(platform::thread_refused_text(listener_thread_name, why, no_listener_consequence));
    return InstanceRole::holder;
  }
  if (probe_holder(port, clock)) {
    std::fputs("Tamrix is already running\n", stderr);
    return InstanceRole::already_running;
  }
  warn_unlocked(port);
  return InstanceRole::unlocked;
}

}  // namespace tamrix::startup
