/*
 * Turns a message's JSON arguments into OSC bytes with liblo and hands them to the socket as one
 * datagram. Sending first resolves the destination, then makes sure the socket exists, then takes
 * the bytes stored in the message or encodes them on the spot. Encoding ahead therefore moves that
 * cost away from the send, but stored bytes win over the arguments, so the two must match.
 */
#include "osc/osc.hpp"

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "json/json.hpp"
#include "platform/udp_socket.hpp"
#include "osc/send_watch.hpp"

namespace tamrix::osc {

namespace {

using json::Value;

// Only numbers convert: true, text and null all give 0.0, unlike int_of, where true gives 1.
float float_of(const Value& v) {
  if (v.is_number()) return static_cast<float>(v.get<double>());
  return 0.0f;
}

// Toward zero, saturating at the 32-bit bounds; NaN gives 0.
std::int32_t int_of(const Value& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (!v.is_number()) return 0;
  const double d = v.get<double>();
  if (std::isnan(d)) return 0;
  // The bounds are tested before the cast because converting an out-of-range double to an integer
  // is undefined: 1e10 stops here at 2147483647, while -2.9 reaches the cast and becomes -2.
  if (d >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (d <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(d);
}

bool bool_of(const Value& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  return false;
}

// Text is taken as it is, without quotes; any other value goes out as its JSON text.
std::string string_of(const Value& v) {
  if (v.is_string()) return v.get<std::string>();
  return json::dump(v);
}

struct MessageFree {
  void operator()(lo_message m) const { lo_message_free(m); }
};
using MessagePtr = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageFree>;

}  // namespace

std::vector<std::uint8_t> encode_message(const OscMessage& message) {
  MessagePtr m(lo_message_new());
  if (!m) return {};
  for (const OscArg& arg : message.args) {
    switch (arg.type.which()) {
      case OscArgKind::float_:
        lo_message_add_float(m.get(), float_of(arg.value));
        break;
      case OscArgKind::int_:
        lo_message_add_int32(m.get(), int_of(arg.value));
        break;
      case OscArgKind::bool_:
        if (bool_of(arg.value))
          lo_message_add_true(m.get());
        else
          lo_message_add_false(m.get());
        break;
      case OscArgKind::string:
      case OscArgKind::other:
        lo_message_add_string(m.get(), string_of(arg.value).c_str());
        break;
    }
  }
  std::size_t size = 0;
  // Given a null buffer, liblo allocates the result with malloc, so it is copied and released with
  // free; a null result becomes an empty vector, which send refuses.
  void* bytes = lo_message_serialise(m.get(), message.address.c_str(), nullptr, &size);
  if (!bytes) return {};
  const auto* first = static_cast<const std::uint8_t*>(bytes);
  std::vector<std::uint8_t> out(first, first + size);
  std::free(bytes);
  return out;
}

OscMessage with_bytes(OscMessage message) {
  message.bytes = std::make_shared<const std::vector<std::uint8_t>>(encode_message(message));
  return message;
}

void encode_all(std::vector<OscMessage>& messages) {
  for (OscMessage& m : messages)
    if (!m.bytes) m = with_bytes(std::move(m));
}

// Defined here, where UdpSocket is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
Output::~Output() = default;

int Output::socket() {
  std::call_once(socket_once_, [this] {
    auto opened = platform::UdpSocket::open(platform::UdpAddress::any, 0);
    if (opened) socket_ = std::make_unique<platform::UdpSocket>(std::move(*opened));
  });
  return socket_ ? socket_->fd() : -1;
}

bool Output::send(const OscMessage& message) {
  // A destination not resolved yet (or whose lookup failed, which the lookup reports itself) is
  // not a send result: only sends that reach the socket are watched.
  const std::optional<Destination> to = resolve(message.host, message.port);
  if (!to) return false;
  if (socket() < 0) {
    watch_.note(message.host, message.port, false, "no OSC socket");
    return false;
  }
  std::vector<std::uint8_t> encoded;
  if (!message.bytes) encoded = encode_message(message);
  const std::vector<std::uint8_t>& bytes = message.bytes ? *message.bytes : encoded;
  if (bytes.empty()) return false;
  const ssize_t sent = socket_->send_to(bytes, reinterpret_cast<const sockaddr*>(&to->addr), to->len);
  // Saved at once, before the watch or another call can overwrite errno.
  const int err = errno;
  const bool ok = sent == static_cast<ssize_t>(bytes.size());
  watch_.note(message.host, message.port, ok,
              ok ? std::string() : send_failure_text(err, sent, bytes.size()));
  return ok;
}

std::vector<OscMessage> float_args_for_targets(const std::vector<OscMessage>& messages, float v) {
  float x = v;
  if (x < 0.0f) x = 0.0f;
  if (x > 1.0f) x = 1.0f;
  std::vector<OscMessage> out;
  out.reserve(messages.size());
  for (const OscMessage& m : messages) {
    // The encoded bytes of m are left behind, since they hold the previous arguments and send
    // would prefer them.
    out.push_back(OscMessage{m.host, m.address, {OscArg{OscArgKind::float_, json::f32_value(x)}}, m.port});
  }
  return out;
}

}  // namespace tamrix::osc
