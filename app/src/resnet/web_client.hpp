#pragma once
// Resolume's web API: one read of the open composition ("/api/v1/composition"),
// stored in the engine, with a status object for the user interface.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "resolume/composition.hpp"
#include "engine/engine.hpp"
#include "platform/clock.hpp"
#include "json/json.hpp"
#include "json/json_tree.hpp"

namespace tamrix::resnet {

inline constexpr std::chrono::milliseconds connect_timeout{700};
inline constexpr std::chrono::milliseconds read_timeout{4000};  // per wait for data, not for the whole body
inline constexpr std::size_t max_body_bytes = 200'000'000;

inline constexpr std::string_view not_utf8_text = "stream did not contain valid UTF-8";

// A Resolume host as the request needs it: `connect` goes to the resolver, `url`
// is its form inside an address (an IPv6 address in brackets).
struct WebHost {
  std::string connect;
  std::string url;
};

// Accepts a host name (letters, digits, "-" and "_" in dot-separated labels of at
// most 63 characters, not all digits in the last label), an IPv4 address, or an
// IPv6 address with or without brackets. `host` is taken trimmed. Anything else
// fails with a text that says what is accepted.
std::expected<WebHost, std::string> web_host(std::string_view host);

// "http://{host}:{port}" with the host in its address form.
std::string base_url(const WebHost& host, std::uint16_t port);

struct FetchLimits {
  std::chrono::milliseconds connect = connect_timeout;
  std::chrono::milliseconds read = read_timeout;
  std::size_t max_body = max_body_bytes;
};

// What one reader of the composition keeps from one read to the next: the reply's text and the
// document parsed from it. The watcher holds one for its whole life, so polling a large
// composition again and again writes into memory already touched instead of fresh pages.
struct ReplyMemory {
  std::string body;
  json::Tree doc;
};

// One GET of `path` on the host and port, read as a JSON document. Failures: the
// transport's description, "HTTP {code}" for a status of 400 or more, the body
// limit, "stream did not contain valid UTF-8", "JSON: {reader's message}".
std::expected<json::Tree, std::string> fetch_json(const WebHost& host, std::uint16_t port,
                                                  std::string_view path, const FetchLimits& limits = {});
// The same read into `memory`: on success its `doc` holds the document (its `body` the reply's
// text); on failure `doc` holds null.
std::expected<void, std::string> fetch_json_into(ReplyMemory& memory, const WebHost& host, std::uint16_t port,
                                                 std::string_view path, const FetchLimits& limits = {});
// The part of that read after the transfer: `memory.body`, the whole reply, checked to be UTF-8
// and read into `memory.doc`. Fails with the last two texts above.
std::expected<void, std::string> read_reply_body(ReplyMemory& memory);

// {"clip", "layer", "layerName", "name"} for the first connected clip of every layer.
json::Value playing_clips_to_value(std::span<const resolume::Layer> layers);

// One read of the composition: stores it in the engine on success, stores the
// status object as the engine's last web result in every case, marks the engine
// dirty, and returns the status object. Blocks for the request, whose time ("ms") is
// taken on `clock`. With `memory`, the reply is read into it (see ReplyMemory).
json::Value resolume_client(engine::Engine& engine, platform::Clock& clock = platform::steady_clock(),
                            ReplyMemory* memory = nullptr);

}  // namespace tamrix::resnet
