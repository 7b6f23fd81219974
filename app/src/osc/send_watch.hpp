#pragma once
// Watching send results. A press whose datagram does not leave is not silent: the first
// failed send to a destination prints one "[Tamrix] " line, and the first send that works again
// prints another; the sends between them print nothing. OSC datagrams and the recorder link's
// datagrams are watched apart, each line naming which it is.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tamrix::osc {

// "host:port", an IPv6 literal in brackets.
std::string destination_text(std::string_view host, std::uint16_t port);

// Which destinations are failing now. Not locked: WatchedSends keeps one behind a lock.
class SendWatch {
 public:
  // `what` begins each line: "OSC", or the name of the other datagrams watched.
  explicit SendWatch(std::string what = "OSC") : what_(std::move(what)) {}

  // The line to print for this send result (without the "[Tamrix] " prefix), or nothing when
  // the destination stays as it was. `why` names the failure of a send that failed.
  std::optional<std::string> note(std::string_view host, std::uint16_t port, bool sent, std::string_view why);
  bool failing(std::string_view host, std::uint16_t port) const;
  bool any_failing() const { return !failing_.empty(); }

 private:
  std::string what_;
  std::set<std::string, std::less<>> failing_;
};

// The text of a send that failed: the system's error text for `err`, or how many bytes left.
std::string send_failure_text(int err, long sent, std::size_t size);

// A SendWatch behind its lock that prints its lines ("[Tamrix] " first) to standard error.
class WatchedSends {
 public:
  explicit WatchedSends(std::string what) : watch_(std::move(what)) {}
  // Passes one send result to the watch and prints its line, if any.
  void note(std::string_view host, std::uint16_t port, bool sent, std::string_view why);

 private:
  std::mutex lock_;
  SendWatch watch_;
  // Whether any destination is failing, read without the lock: while none is, a send that works
  // has nothing to report and takes no lock.
  std::atomic<bool> any_failing_{false};
};

// The same for one datagram of the recorder link, sent to 127.0.0.1 at `port`; its lines begin
// "Tovalic link".
void watch_link_send(std::uint16_t port, bool sent, std::string_view why);

}  // namespace tamrix::osc
