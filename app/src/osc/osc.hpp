#pragma once
// Sending OSC messages: each message becomes one UDP datagram from the program's one IPv4
// sender socket, kept by the program's OSC output. Destinations come from a literal address,
// the local-host rule or the output's host cache; a host name not yet in the cache is looked up
// on a short thread "tmx-dns" and messages to it are dropped until that lookup has succeeded,
// so a send never waits on the network.
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "osc/send_watch.hpp"
#include "records/osc_message.hpp"

namespace tamrix::platform {
class UdpSocket;
}  // namespace tamrix::platform

namespace tamrix::osc {

using ::tamrix::OscMessage;

// A socket address ready for sendto: IPv4, or IPv6 from a literal IPv6 host.
struct Destination {
  sockaddr_storage addr{};
  socklen_t len = 0;
  // "a.b.c.d:port" or "[v6]:port", for tests and messages.
  std::string text() const;
};

inline constexpr const char* dns_thread_name = "tmx-dns";
// A failed lookup is tried again once it is older than this.
inline constexpr double lookup_retry_seconds = 5.0;

// The OSC 1.0 bytes of one message (never a bundle), arguments converted by their type text.
std::vector<std::uint8_t> encode_message(const OscMessage& message);

// The message with its OSC bytes encoded now, so that sending it encodes nothing.
OscMessage with_bytes(OscMessage message);
// The same for each message of a list that has no bytes yet.
void encode_all(std::vector<OscMessage>& messages);

// Each message with its arguments replaced by one float: v held to 0..1 (NaN kept, sent as
// null, which goes out as float 0.0).
std::vector<OscMessage> float_args_for_targets(const std::vector<OscMessage>& messages, float v);

// How host names are looked up; an empty member stands for the system's own.
struct ResolverHooks {
  // The blocking lookup: the first IPv4 address of (host, port) in the resolver's order.
  std::function<std::optional<Destination>(const std::string& host, std::uint16_t port)> lookup;
  // Starts `body` on a new detached thread; false when no thread could be started.
  std::function<bool(std::function<void()> body)> start_thread;
};

// The system resolver behind the default lookup hook.
std::optional<Destination> system_lookup(const std::string& host, std::uint16_t port);

// The program's OSC output: the sender socket, the watch of its send results, the host cache
// and the lookups in flight. The lookup threads share the cache, so it lives as long as the
// last of them.
class Output {
 public:
  explicit Output(ResolverHooks hooks = {});
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Sends one message; true when the datagram was handed to the network stack.
  bool send(const OscMessage& message);

  // The sender socket, opened on first use (bound to 0.0.0.0, port chosen by the system);
  // -1 when that failed, for the rest of the output's life.
  int socket();

  // Where to send now, or none (port 0, an unknown or unresolved host). Starts a background
  // lookup for a host name that is not cached, or whose failure is older than the retry time.
  std::optional<Destination> resolve(std::string_view host, std::uint16_t port);

  // True while a lookup of (host, port) is marked as in flight.
  bool lookup_pending(std::string_view host, std::uint16_t port) const;

  ~Output();

  struct Hosts;

 private:
  std::shared_ptr<Hosts> hosts_;
  std::once_flag socket_once_;
  std::unique_ptr<platform::UdpSocket> socket_;  // null: it could not be opened
  WatchedSends watch_{"OSC"};
};

}  // namespace tamrix::osc
