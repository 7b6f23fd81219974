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
#include "text/text.hpp"

namespace tamrix::osc {

namespace {

using Key = std::pair<std::string, std::uint16_t>;
using Clock = std::chrono::steady_clock;

struct CacheEntry {
  std::optional<Destination> addr;  // none: the lookup failed
  Clock::time_point at;
};

struct HostCache {
  std::mutex lock;
  std::map<Key, CacheEntry, std::less<>> entries;
};
HostCache& host_cache() {
  static HostCache cache;
  return cache;
}

struct PendingLookups {
  std::mutex lock;
  std::set<Key, std::less<>> keys;
};
PendingLookups& pending() {
  static PendingLookups set;
  return set;
}

struct Hooks {
  std::mutex lock;
  ResolverHooks hooks;
};
Hooks& hooks() {
  static Hooks h;
  return h;
}

ResolverHooks current_hooks() {
  std::lock_guard hold(hooks().lock);
  return hooks().hooks;
}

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

ResolverHooks set_resolver_hooks(ResolverHooks next) {
  std::lock_guard hold(hooks().lock);
  return std::exchange(hooks().hooks, std::move(next));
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

bool lookup_pending(std::string_view host, std::uint16_t port) {
  std::lock_guard hold(pending().lock);
  return pending().keys.contains(Key{std::string(host), port});
}

std::optional<Destination> resolve_target_addr(std::string_view host_text, std::uint16_t port) {
  if (port == 0) return std::nullopt;
  const std::string host(text::trim(host_text));
  if (auto lit = literal(host, port)) return lit;
  if (host.empty() || text::iequals_ascii(host, "localhost"))
    return v4(in_addr{htonl(INADDR_LOOPBACK)}, port);

  bool look_up = false;
  std::optional<Destination> found;
  {
    HostCache& cache = host_cache();
    std::lock_guard hold(cache.lock);
    auto it = cache.entries.find(Key{host, port});
    if (it == cache.entries.end()) {
      look_up = true;
    } else if (it->second.addr) {
      found = it->second.addr;
    } else {
      const std::chrono::duration<double> age = Clock::now() - it->second.at;
      look_up = age.count() > lookup_retry_seconds;
    }
  }
  if (look_up) resolve_in_background(host, port);
  return found;
}

void resolve_in_background(const std::string& host, std::uint16_t port) {
  {
    std::lock_guard hold(pending().lock);
    if (!pending().keys.insert(Key{host, port}).second) return;
  }
  ResolverHooks h = current_hooks();
  auto body = [host, port] { run_host_resolver(host, port); };
  const bool started = h.start_thread ? h.start_thread(body) : start_default_thread(body);
  if (!started) {
    // No lookup runs, so no key may stay marked: a later send tries again.
    std::lock_guard hold(pending().lock);
    pending().keys.erase(Key{host, port});
  }
}

void run_host_resolver(const std::string& host, std::uint16_t port) {
  ResolverHooks h = current_hooks();
  std::optional<Destination> result = h.lookup ? h.lookup(host, port) : system_lookup(host, port);
  if (!result) std::fprintf(stderr, "[Tamrix] cannot find the computer \"%s\"\n", host.c_str());
  {
    HostCache& cache = host_cache();
    std::lock_guard hold(cache.lock);
    cache.entries.insert_or_assign(Key{host, port}, CacheEntry{std::move(result), Clock::now()});
  }
  // Stored before the mark goes, so whoever finds no mark finds the result.
  std::lock_guard hold(pending().lock);
  pending().keys.erase(Key{host, port});
}

}  // namespace tamrix::osc
