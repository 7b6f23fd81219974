/*
 * Turns a stream of send results into lines for changes only, by keeping the destinations that are
 * failing in a set. The locked wrapper feeds that set, mirrors whether it holds anything in an
 * atomic flag, and prints after unlocking. Link datagrams go through one process-wide instance,
 * created at first use.
 */
#include "osc/send_watch.hpp"

#include <atomic>
#include <mutex>

#include "storage/atomic_write.hpp"
#include "storage/files.hpp"

namespace tamrix::osc {

std::string destination_text(std::string_view host, std::uint16_t port) {
  std::string out;
  // A colon in the host marks it as an IPv6 literal: ::1 with port 9000 becomes [::1]:9000.
  const bool v6 = host.find(':') != std::string_view::npos;
  if (v6) out += '[';
  out += host;
  if (v6) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

std::optional<std::string> SendWatch::note(std::string_view host, std::uint16_t port, bool sent,
                                           std::string_view why) {
  const std::string key = destination_text(host, port);
  if (sent) {
    auto it = failing_.find(key);
    if (it == failing_.end()) return std::nullopt;
    failing_.erase(it);
    return what_ + " to " + key + " is sent again";
  }
  // The insert reports false when the destination is already failing, so repeats stay silent even
  // if the reason has changed.
  if (!failing_.insert(key).second) return std::nullopt;
  std::string line = what_ + " to " + key + " is not sent (";
  line += why;
  line += ")";
  return line;
}

bool SendWatch::failing(std::string_view host, std::uint16_t port) const {
  return failing_.contains(destination_text(host, port));
}

std::string send_failure_text(int err, long sent, std::size_t size) {
  if (sent < 0) return storage::io_error_text(storage::IoError::from_errno(err));
  return std::to_string(sent) + " of " + std::to_string(size) + " bytes sent";
}

void WatchedSends::note(std::string_view host, std::uint16_t port, bool sent, std::string_view why) {
  if (sent && !any_failing_.load(std::memory_order_acquire)) return;
  std::optional<std::string> line;
  {
    std::lock_guard hold(lock_);
    line = watch_.note(host, port, sent, why);
    // Updated under the same lock as the set, so the two agree whenever the lock is free.
    any_failing_.store(watch_.any_failing(), std::memory_order_release);
  }
  // Printed outside the lock: standard error may be slow.
  if (line) storage::diagnostic(*line);
}

namespace {
WatchedSends& link_watched() {
  static WatchedSends w("Tovalic link");
  return w;
}
}  // namespace

void watch_link_send(std::uint16_t port, bool sent, std::string_view why) {
  link_watched().note("127.0.0.1", port, sent, why);
}

}  // namespace tamrix::osc
