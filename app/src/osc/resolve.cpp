// Destinations of OSC messages: literal addresses, the local host, and the host cache filled
// by background lookups.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "osc/osc.hpp"
#include "platform/host.hpp"
#include "platform/threads.hpp"
#include "platform/udp_socket.hpp"
#include "text/text.hpp"

namespace tamrix::osc {

namespace {

using Key = std::pair<std::string, std::uint16_t>;
using Clock = std::chrono::steady_clock;

struct CacheEntry {
  std::optional<Destination> addr;  // none: the lookup failed
  Clock::time_point at;
};

bool start_default_thread(std::function<void()> body) {
  return platform::start_thread(dns_thread_name, platform::ThreadClass::inherited, std::move(body));
}

Destination v4(in_addr addr, std::uint16_t port) {
  Destination d;
  auto* sa = reinterpret_cast<sockaddr_in*>(&d.addr);
  sa->sin_family = AF_INET;
  sa->sin_addr = addr;
  sa->sin_port = htons(port);
  d.len = sizeof(sockaddr_in);
  return d;
}

std::optional<Destination> literal(const std::string& host, std::uint16_t port) {
  Destination d;
  d.len = platform::ip_socket_address(host, port, d.addr);
  if (d.len == 0) return std::nullopt;
  return d;
}

}  // namespace

std::string Destination::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* sa = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &sa->sin_addr, buf, sizeof buf);
    return std::string(buf) + ":" + std::to_string(ntohs(sa->sin_port));
  }
  if (addr.ss_family == AF_INET6) {
    const auto* sa = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &sa->sin6_addr, buf, sizeof buf);
    return "[" + std::string(buf) + "]:" + std::to_string(ntohs(sa->sin6_port));
  }
  return {};
}

std::optional<Destination> system_lookup(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return std::nullopt;
  std::optional<Destination> result;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    result = v4(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, port);
    break;
  }
  ::freeaddrinfo(found);
  return result;
}

// The host cache and the lookups in flight, shared with the lookup threads.
struct Output::Hosts {
  explicit Hosts(ResolverHooks h) : hooks(std::move(h)) {}
  const ResolverHooks hooks;
  mutable std::mutex lock;  // the cache and the marks
  std::map<Key, CacheEntry, std::less<>> entries;
  std::set<Key, std::less<>> pending;

  // Starts a lookup of (host, port), the host already trimmed, unless one is in flight.
  static void look_up_in_background(const std::shared_ptr<Hosts>& self, const std::string& host,
                                    std::uint16_t port);
  // The body of one "tmx-dns" thread: looks the host up, stores the result, clears the mark.
  void run_lookup(const std::string& host, std::uint16_t port);
};

Output::Output(ResolverHooks hooks) : hosts_(std::make_shared<Hosts>(std::move(hooks))) {}

bool Output::lookup_pending(std::string_view host, std::uint16_t port) const {
  std::lock_guard hold(hosts_->lock);
  return hosts_->pending.contains(Key{std::string(host), port});
}

std::optional<Destination> Output::resolve(std::string_view host_text, std::uint16_t port) {
  if (port == 0) return std::nullopt;
  const std::string host(text::trim(host_text));
  if (auto lit = literal(host, port)) return lit;
  if (host.empty() || text::iequals_ascii(host, "localhost"))
    return v4(in_addr{htonl(INADDR_LOOPBACK)}, port);

  bool look_up = false;
  std::optional<Destination> found;
  {
    std::lock_guard hold(hosts_->lock);
    auto it = hosts_->entries.find(Key{host, port});
    if (it == hosts_->entries.end()) {
      look_up = true;
    } else if (it->second.addr) {
      found = it->second.addr;
    } else {
      const std::chrono::duration<double> age = Clock::now() - it->second.at;
      look_up = age.count() > lookup_retry_seconds;
    }
  }
  if (look_up) Hosts::look_up_in_background(hosts_, host, port);
  return found;
}

void Output::Hosts::look_up_in_background(const std::shared_ptr<Hosts>& self, const std::string& host,
                                          std::uint16_t port) {
  {
    std::lock_guard hold(self->lock);
    if (!self->pending.insert(Key{host, port}).second) return;
  }
  auto body = [self, host, port] { self->run_lookup(host, port); };
  const bool started = self->hooks.start_thread ? self->hooks.start_thread(body) : start_default_thread(body);
  if (!started) {
    // No lookup runs, so no key may stay marked: a later send tries again.
    std::lock_guard hold(self->lock);
    self->pending.erase(Key{host, port});
  }
}

void Output::Hosts::run_lookup(const std::string& host, std::uint16_t port) {
  std::optional<Destination> result = hooks.lookup ? hooks.lookup(host, port) : system_lookup(host, port);
  if (!result) std::fprintf(stderr, "[Tamrix] cannot find the computer \"%s\"\n", host.c_str());
  // Stored with the mark cleared under one lock, so whoever finds no mark finds the result.
  std::lock_guard hold(lock);
  entries.insert_or_assign(Key{host, port}, CacheEntry{std::move(result), Clock::now()});
  pending.erase(Key{host, port});
}

}  // namespace tamrix::osc
