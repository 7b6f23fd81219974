#pragma once
// Sending OSC messages: each message becomes one UDP datagram from one process-wide IPv4
// socket. Destinations come from a literal address, the local-host rule or the host cache;
// a host name not yet in the cache is looked up on a short thread "tmx-dns" and messages
// to it are dropped until that lookup has succeeded, so a send never waits on the network.
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/osc_message.hpp"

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

// Sends one message; true when the datagram was handed to the network stack.
bool osc_send(const OscMessage& message);

// The sender socket, opened on first use (bound to 0.0.0.0, port chosen by the system);
// -1 when that failed, for the rest of the run.
int osc_socket();

// Where to send now, or none (port 0, an unknown or unresolved host). Starts a background
// lookup for a host name that is not cached, or whose failure is older than the retry time.
std::optional<Destination> resolve_target_addr(std::string_view host, std::uint16_t port);

// Starts a lookup of (host, port), the host already trimmed, unless one is in flight.
void resolve_in_background(const std::string& host, std::uint16_t port);

// The body of one "tmx-dns" thread: looks the host up, stores the result, clears the mark.
void run_host_resolver(const std::string& host, std::uint16_t port);

// Each message with its arguments replaced by one float: v held to 0..1 (NaN kept, sent as
// null, which goes out as float 0.0).
std::vector<OscMessage> float_args_for_targets(const std::vector<OscMessage>& messages, float v);

// ---- Seams for tests. ----
struct ResolverHooks {
  // The blocking lookup: the first IPv4 address of (host, port) in the resolver's order.
  std::function<std::optional<Destination>(const std::string& host, std::uint16_t port)> lookup;
  // Starts `body` on a new detached thread; false when no thread could be started.
  std::function<bool(std::function<void()> body)> start_thread;
};
// Replaces the hooks; an empty member stands for the system's own. Returns the hooks before.
ResolverHooks set_resolver_hooks(ResolverHooks hooks);
// The system resolver behind the default lookup hook.
std::optional<Destination> system_lookup(const std::string& host, std::uint16_t port);
// True while a lookup of (host, port) is marked as in flight.
bool lookup_pending(std::string_view host, std::uint16_t port);

}  // namespace tamrix::osc
