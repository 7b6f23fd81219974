/*
 * Sends OSC messages over UDP on loopback and records those that come in. Each send builds a liblo
 * message, serialises it and hands the bytes to a plain socket. Received messages reach a callback
 * on liblo's own thread, which appends them to a list under a lock, and readers take copies of
 * that list under the same lock.
 */
#include "osc_peer/osc_peer.hpp"

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <thread>

namespace tamrix::oscpeer {

namespace {

double number_of(const json::Value& v) { return v.is_number() ? v.get<double>() : 0.0; }

}  // namespace

struct ListenerAccess {
  static int on_message(const char* path, const char* types, lo_arg** argv, int argc, lo_message,
                        void* self) {
    // The time is taken before the lock is sought, so waiting for a reader does not delay the
    // stamp.
    Arrival a{std::chrono::steady_clock::now(), path, types, 0.0};
    if (argc > 0 && types[0] == 'f') a.first = argv[0]->f;
    if (argc > 0 && types[0] == 'i') a.first = argv[0]->i;
    static_cast<OscListener*>(self)->record(std::move(a));
    return 0;
  }
};

OscWire::OscWire() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {}

OscWire::~OscWire() {
  if (fd_ >= 0) ::close(fd_);
}

bool OscWire::send(const OscMessage& message) const {
  if (fd_ < 0 || message.port == 0) return false;
  lo_message m = lo_message_new();
  for (const OscArg& a : message.args) {
    // A float or int argument whose value is not a number goes out as 0; a string argument holding
    // the number 12 goes out as the text "12".
    if (a.type == OscArgKind::float_)
      lo_message_add_float(m, static_cast<float>(number_of(a.value)));
    else if (a.type == OscArgKind::int_)
      lo_message_add_int32(m, static_cast<std::int32_t>(number_of(a.value)));
    else if (a.type == OscArgKind::bool_)
      (a.value.is_boolean() && a.value.get<bool>()) ? lo_message_add_true(m) : lo_message_add_false(m);
    else
      lo_message_add_string(
          m, a.value.is_string() ? a.value.get<std::string>().c_str() : a.value.dump().c_str());
  }
  std::size_t size = 0;
  // With no buffer given, liblo allocates one, which must be freed here after sending.
  void* bytes = lo_message_serialise(m, message.address.c_str(), nullptr, &size);
  lo_message_free(m);
  if (!bytes) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(message.port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto sent = ::sendto(fd_, bytes, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  std::free(bytes);
  return sent == static_cast<ssize_t>(size);
}

OscListener::OscListener() {
  lo_server_thread st = lo_server_thread_new_with_proto(nullptr, LO_UDP, nullptr);
  if (!st) return;
  // Null path and types match every message. Registered before the thread starts, so no early
  // arrival is missed.
  lo_server_thread_add_method(st, nullptr, nullptr, &ListenerAccess::on_message, this);
  port_ = static_cast<std::uint16_t>(lo_server_thread_get_port(st));
  lo_server_thread_start(st);
  server_ = st;
}

OscListener::~OscListener() {
  // Stops the thread while the lock and list it uses still exist.
  if (server_) lo_server_thread_free(static_cast<lo_server_thread>(server_));
}

void OscListener::record(Arrival a) {
  std::lock_guard hold(lock_);
  arrivals_.push_back(std::move(a));
}

std::vector<Arrival> OscListener::arrivals() const {
  std::lock_guard hold(lock_);
  return arrivals_;
}

std::vector<Arrival> OscListener::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    {
      std::lock_guard hold(lock_);
      // On timeout the result may hold fewer than count arrivals.
      if (arrivals_.size() >= count || std::chrono::steady_clock::now() >= deadline) return arrivals_;
    }
    // Sleeps with the lock released, so the callback can record.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace tamrix::oscpeer
