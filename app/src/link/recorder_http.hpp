#pragma once
// Requests of the program to the recorder's local HTTP server: a new client for each, at
// 127.0.0.1, connect timeout 800 ms, read timeout 20 s (each wait for data), no limit on the
// whole exchange, the header "X-TAMRIX: 1". A status outside 2xx fails like a broken
// connection, with the text "HTTP {status}".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tamrix::link {

inline constexpr std::chrono::milliseconds recorder_connect_timeout{800};
inline constexpr std::chrono::milliseconds recorder_read_timeout{20000};

struct RecorderTimeouts {
  std::chrono::milliseconds connect = recorder_connect_timeout;
  std::chrono::milliseconds read = recorder_read_timeout;
};

// GET `target` (sent byte for byte as given); the body's first `max_body` bytes, anything
// beyond not read.
std::expected<std::string, std::string> recorder_get(std::uint16_t port, std::string_view target,
                                                     std::size_t max_body,
                                                     const RecorderTimeouts& timeouts = {});

// POST `body` as `content_type` to `target`; the answer's body is not read. Fails like
// recorder_get.
std::expected<void, std::string> recorder_post(std::uint16_t port, std::string_view target,
                                               std::string_view body, std::string_view content_type,
                                               const RecorderTimeouts& timeouts = {});

// "/audio/" followed by the id percent-encoded as one path segment: every byte outside the
// path characters of RFC 3986 (unreserved, sub-delims, ":" and "@") as %XX. Nothing for an id
// that holds a control character.
std::expected<std::string, std::string> audio_target(std::string_view id);

}  // namespace tamrix::link
