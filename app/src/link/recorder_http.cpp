/*
 * Builds request targets and runs single GET and POST exchanges with the recorder over
 * cpp-httplib, turning each failure into an error text. Both requests go through run_request,
 * which makes a client for that one call and catches exceptions. Two layers of failure come back:
 * the outer expected for an exception, the inner httplib::Result for a transport error, so callers
 * check the outer one first.
 */
#include "link/recorder_http.hpp"

#include <httplib.h>

#include <exception>

namespace tamrix::link {

namespace {

// '/' and '%' are not accepted, so in an id they become %2F and %25: a slash cannot start a new
// path segment, and a percent sign cannot be read as an escape.
bool is_pchar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':  // sub-delims
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

// The waits quoted in the text come from `t`, so it must be the same timeouts the request ran
// with.
std::string failure_text(httplib::Error error, std::uint16_t port, const RecorderTimeouts& t) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  switch (error) {
    case httplib::Error::Connection:
      return "cannot connect to " + base + " (connection refused)";
    case httplib::Error::ConnectionTimeout:
      return "connecting to " + base + " timed out after " + std::to_string(t.connect.count()) + " ms";
    case httplib::Error::Read:
      return "no data from " + base + " for " + std::to_string(t.read.count()) +
             " ms or the connection closed";
    case httplib::Error::Write:
      return "error sending the request to " + base;
    default:
      return "request to " + base + " failed: " + httplib::to_string(error);
  }
}

}  // namespace

std::expected<std::string, std::string> audio_target(std::string_view id) {
  constexpr char hex[] = "0123456789ABCDEF";
  std::string target = "/audio/";
  for (char ch : id) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would pass as
    // below 0x20 and be refused as control characters.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return std::unexpected(std::string("the audio id holds a control character"));
    if (is_pchar(c)) {
      target += ch;
    } else {
      target += '%';
      // High half first, then low: byte 0xC3 gives hex[12] and hex[3], so "%C3".
      target += hex[c >> 4];
      target += hex[c & 0xF];
    }
  }
  return target;
}

namespace {

// Runs `request` on a client for 127.0.0.1 at `port` with the recorder's timeouts and no
// keep-alive. An exception of the HTTP library is its failure text.
template <class Request>
std::expected<httplib::Result, std::string> run_request(std::uint16_t port, const RecorderTimeouts& timeouts,
                                                        Request request) {
  // The callbacks of `request` run inside this block too, so a failed allocation while the body
  // grows also becomes an error text.
  try {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(std::chrono::duration_cast<std::chrono::microseconds>(timeouts.connect));
    client.set_read_timeout(std::chrono::duration_cast<std::chrono::microseconds>(timeouts.read));
    client.set_keep_alive(false);
    return request(client);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("request failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("request failed"));
  }
}

}  // namespace

std::expected<std::string, std::string> recorder_get(std::uint16_t port, std::string_view target,
                                                     std::size_t max_body, const RecorderTimeouts& timeouts) {
  std::string body;
  int status = 0;
  bool cut = false;
  auto result = run_request(port, timeouts, [&](httplib::Client& client) {
    client.set_url_encode(false);  // the target is sent exactly as built
    const httplib::Headers headers{{"X-TAMRIX", "1"}};
    return client.Get(
        std::string(target), headers,
        [&](const httplib::Response& response) {
          status = response.status;
          return status >= 200 && status < 300;  // any other status fails; its body is not wanted
        },
        [&](const char* data, std::size_t length) {
          // The body is always shorter than max_body here, or max_body is 0, so this cannot wrap.
          // With max_body 10 and 6 bytes held, room is 4: a chunk of 5 adds 4 bytes and stops the
          // read, and so does a chunk of exactly 4.
          const std::size_t room = max_body - body.size();
          if (length >= room) {
            body.append(data, room);
            cut = true;
            return false;  // the rest is not read
          }
          body.append(data, length);
          return true;
        });
  });
  if (!result) return std::unexpected(std::move(result.error()));
  // Checked before the library's error, because a callback that returns false makes the library
  // report a cancelled request, which would hide the HTTP status. A status of 0 means no response
  // reached the callback.
  if (status != 0 && (status < 200 || status >= 300))
    return std::unexpected("HTTP " + std::to_string(status));
  // Stopping at the limit is a success here, although the library's result holds an error.
  if (cut) return body;
  if (!*result) return std::unexpected(failure_text(result->error(), port, timeouts));
  return body;
}

std::expected<void, std::string> recorder_post(std::uint16_t port, std::string_view target,
                                               std::string_view body, std::string_view content_type,
                                               const RecorderTimeouts& timeouts) {
  auto result = run_request(port, timeouts, [&](httplib::Client& client) {
    const httplib::Headers headers{{"X-TAMRIX", "1"}};
    return client.Post(std::string(target), headers, body.data(), body.size(), std::string(content_type));
  });
  if (!result) return std::unexpected(std::move(result.error()));
  // Must come before the status is read: a failed result holds no response to look into.
  if (!*result) return std::unexpected(failure_text(result->error(), port, timeouts));
  if ((*result)->status < 200 || (*result)->status >= 300)
    return std::unexpected("HTTP " + std::to_string((*result)->status));
  return {};
}

}  // namespace tamrix::link
