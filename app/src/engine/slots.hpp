#pragma once
// Process-wide slots outside the engine state: shared places that a thread or
// command reaches without being handed them. Each is made on first use with its
// empty value, so a reader that comes before start-up finds it empty.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <netinet/in.h>
#include <sys/socket.h>

#include "engine/channel.hpp"
#include "engine/engine.hpp"
#include "engine/locked.hpp"
#include "engine/records.hpp"

namespace tamrix::engine {

// The secret key of one map's hash function, drawn at random when the map is made.
struct HashKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  static HashKey random();
};

// SipHash of the bytes under the key, with `c` rounds per block and `d` final
// rounds; the maps use SipHash-1-3.
std::uint64_t siphash(const HashKey& key, std::string_view bytes, int c = 1, int d = 3);

inline std::uint64_t keyed_hash(const HashKey& key, std::string_view text) { return siphash(key, text); }

// A hash with its own random key per map: without the key nobody can choose map
// keys (host names, song hashes) that all fall into one bucket.
template <class K>
struct SeededHash {
  HashKey key = HashKey::random();
  std::size_t operator()(const K& value) const { return static_cast<std::size_t>(keyed_hash(key, value)); }
};

template <class K, class V>
using KeyedMap = Locked<std::unordered_map<K, V, SeededHash<K>>>;

template <class T>
using SenderSlot = Locked<std::optional<Sender<T>>>;

template <class T>
using HandleSlot = Locked<std::shared_ptr<T>>;

// The three initialisers of the slots' starting values.
template <class K, class V>
std::unique_ptr<KeyedMap<K, V>> new_keyed_map() {
  return std::make_unique<KeyedMap<K, V>>();
}
template <class T>
std::unique_ptr<SenderSlot<T>> empty_sender_slot() {
  return std::make_unique<SenderSlot<T>>();
}
template <class T>
std::unique_ptr<HandleSlot<T>> empty_handle_slot() {
  return std::make_unique<HandleSlot<T>>();
}

// One process-wide instance per tag, made on first use. A tag names the slot's type
// and its initialiser (see the tags below); a module whose record a slot carries
// reaches it as process_slot<Tag>().
template <class Tag>
typename Tag::type& process_slot() {
  static const std::unique_ptr<typename Tag::type> slot = Tag::make();
  return *slot;
}

// (host, port) of an OSC destination.
struct HostKey {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostKey&) const = default;
};

// A resolved OSC destination and when it was resolved (engine seconds).
struct ResolvedHost {
  sockaddr_storage address{};
  socklen_t length = 0;
  double at = 0.0;
};

}  // namespace tamrix::engine

namespace tamrix::engine {
// The host's bytes followed by the port's two bytes (low byte first).
inline std::uint64_t keyed_hash(const HashKey& key, const HostKey& host) {
  std::string bytes = host.host;
  bytes.push_back(static_cast<char>(host.port & 0xff));
  bytes.push_back(static_cast<char>(host.port >> 8));
  return siphash(key, bytes);
}
}  // namespace tamrix::engine

template <>
struct std::hash<tamrix::engine::HostKey> {
  std::size_t operator()(const tamrix::engine::HostKey& key) const noexcept {
    return std::hash<std::string>{}(key.host) * 31u + key.port;
  }
};

namespace tamrix::engine {

// The records carried by these slots belong to the modules that fill them; they
// are named here only by declaration, and a slot is made where it is first used.
}  // namespace tamrix::engine
namespace tamrix::link {
class LinkSocket;
}
namespace tamrix::fire {
struct SideMessage;
}
namespace tamrix::stems {
class StemsHandle;
struct StemsJob;
}  // namespace tamrix::stems
namespace tamrix::engine {

// LINK_SOCKET, STEMS_SLOT, SIDE_SENDER, STEMS_SENDER.
struct LinkSocketTag {
  using type = HandleSlot<link::LinkSocket>;
  static auto make() { return empty_handle_slot<link::LinkSocket>(); }
};
struct StemsSlotTag {
  using type = HandleSlot<stems::StemsHandle>;
  static auto make() { return empty_handle_slot<stems::StemsHandle>(); }
};
struct SideSenderTag {
  using type = SenderSlot<fire::SideMessage>;
  static auto make() { return empty_sender_slot<fire::SideMessage>(); }
};
struct StemsSenderTag {
  using type = SenderSlot<stems::StemsJob>;
  static auto make() { return empty_sender_slot<stems::StemsJob>(); }
};

struct StemsStatusTag {
  using type = KeyedMap<std::string, StemsStatus>;
  static auto make() { return new_keyed_map<std::string, StemsStatus>(); }
};
struct HostCacheTag {
  using type = KeyedMap<HostKey, ResolvedHost>;
  static auto make() { return new_keyed_map<HostKey, ResolvedHost>(); }
};
struct PendingLookupsTag {
  using type = KeyedMap<HostKey, bool>;
  static auto make() { return new_keyed_map<HostKey, bool>(); }
};

// STEMS_STATUS, HostCache, PendingLookups.
inline KeyedMap<std::string, StemsStatus>& stems_status_map() { return process_slot<StemsStatusTag>(); }
inline KeyedMap<HostKey, ResolvedHost>& host_cache() { return process_slot<HostCacheTag>(); }
inline KeyedMap<HostKey, bool>& pending_lookups() { return process_slot<PendingLookupsTag>(); }

// APP_HANDLE: the application handle for the single-instance listener.
OnceCell<AppHandle>& app_handle_cell();

}  // namespace tamrix::engine
