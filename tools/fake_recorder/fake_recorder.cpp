/*
 * Plays the recorder's end of the link on loopback. One thread owns the receiving side of the UDP
 * link, where it sends clock datagrams and logs what arrives, and an HTTP server answers for the
 * state, the pads and the audio. Tests steer both through the setters; the script, the project,
 * the faults and the logs are shared under mutex_, and changed_ wakes tests that wait on a log as
 * well as HTTP replies that are being held. The clock never ticks: its position is worked out from
 * an anchor and a rate whenever it is asked for.
 */
#include "fake_recorder/fake_recorder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <httplib.h>

#include "test_support/http_serve.hpp"

#include <algorithm>
#include <cmath>

namespace tamrix::fake {

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 lets the kernel pick a free port, which getsockname then reads back into `port`. The
// caller owns the returned descriptor; on failure it is -1 and `port` is left unchanged.
int bind_loopback_udp(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

std::string kind_of(const std::string& bytes) {
  // With exceptions off, text that is not JSON yields a discarded value, which is not an object,
  // so garbage ends as an empty kind instead of an exception on the link thread.
  const nlohmann::json v = nlohmann::json::parse(bytes, nullptr, false);
  if (!v.is_object()) return {};
  auto it = v.find("t");
  if (it == v.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// Counts from the steady clock's epoch, not from the call of start(), and keeps the fraction of a
// millisecond.
double ms_since_start(SteadyTime t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

}  // namespace

FakeRecorder::FakeRecorder() = default;

// A std::thread destroyed while still joinable ends the process, so the threads are joined here at
// the latest.
FakeRecorder::~FakeRecorder() { stop(); }

// Can be called again, since it stops the earlier run first. The logs, the peer and the script
// settings carry over. After a failure the sockets already opened stay in the members until the
// next stop() closes them.
std::expected<void, std::string> FakeRecorder::start(RecorderOptions options) {
  stop();
  options_ = std::move(options);
  udp_fd_ = bind_loopback_udp(udp_port_);
  std::uint16_t other_port = 0;
  other_fd_ = bind_loopback_udp(other_port);
  if (udp_fd_ < 0 || other_fd_ < 0) return std::unexpected(std::string("fake recorder: cannot bind UDP"));
  if (auto http = listen_http(0); !http) return http;
  {
    std::lock_guard hold(mutex_);
    link_stop_ = false;
    // A clock set running before start() begins to move from its anchor position at this moment,
    // so the time spent waiting for start() does not count.
    anchor_t_ = Clock::now();
  }
  // Started last, because the loop uses udp_fd_ without taking the lock.
  link_thread_ = std::thread([this] { link_loop(); });
  return {};
}

// Harmless when nothing was started and when called twice. The link thread is joined before its
// socket is closed, so it never polls a descriptor that is gone; it notices link_stop_ after a
// poll of at most 10 ms.
void FakeRecorder::stop() {
  {
    std::lock_guard hold(mutex_);
    link_stop_ = true;
  }
  if (link_thread_.joinable()) link_thread_.join();
  shut_http();
  if (udp_fd_ >= 0) ::close(udp_fd_);
  if (other_fd_ >= 0) ::close(other_fd_);
  udp_fd_ = other_fd_ = -1;
}

// ---------------------------------------------------------------- clock script

double FakeRecorder::position_locked(SteadyTime t) const {
  // The caller holds mutex_. While the clock is stopped the anchor position is the answer for
  // every instant.
  if (!running_) return anchor_pos_;
  // With an anchor of 100 at 30 fps, an instant half a second after the anchor gives 100 + 0.5 *
  // 30 = 115. Nothing is rounded to whole frames.
  return anchor_pos_ + std::chrono::duration<double>(t - anchor_t_).count() * fps_;
}

double FakeRecorder::position_at(SteadyTime t) const {
  std::lock_guard hold(mutex_);
  return position_locked(t);
}

void FakeRecorder::run(double pos, double fps) {
  std::lock_guard hold(mutex_);
  running_ = true;
  anchor_pos_ = pos;
  anchor_t_ = Clock::now();
  fps_ = fps;
}

void FakeRecorder::stop_clock() {
  std::lock_guard hold(mutex_);
  const SteadyTime now = Clock::now();
  // Must come before running_ is cleared: once it is false, position_locked returns the old anchor
  // and the frames run since then would be lost.
  anchor_pos_ = position_locked(now);
  anchor_t_ = now;
  running_ = false;
}

// Only the anchor moves; running_ and fps_ stay, so a running clock goes on from `pos` at the same
// rate.
void FakeRecorder::jump(double pos) {
  std::lock_guard hold(mutex_);
  anchor_pos_ = pos;
  anchor_t_ = Clock::now();
}

void FakeRecorder::set_fps(double fps) {
  std::lock_guard hold(mutex_);
  const SteadyTime now = Clock::now();
  // Settles the position at the old rate before the new one applies. Ten seconds from 0 at 30 fps
  // is 300; changing to 60 without this step would make it leap to 600.
  anchor_pos_ = position_locked(now);
  anchor_t_ = now;
  fps_ = fps;
}

// Without a value the "folder" key is missing from clk altogether; it is not sent as null.
void FakeRecorder::set_folder(std::optional<std::string> folder) {
  std::lock_guard hold(mutex_);
  folder_ = std::move(folder);
}

void FakeRecorder::set_src(std::optional<std::string> src) {
  std::lock_guard hold(mutex_);
  src_ = std::move(src);
}

void FakeRecorder::set_age_ms(double age_ms) {
  std::lock_guard hold(mutex_);
  age_ms_ = age_ms;
}

void FakeRecorder::set_clock_silent(bool silent) {
  std::lock_guard hold(mutex_);
  clock_silent_ = silent;
}

void FakeRecorder::set_silent(bool silent) {
  std::lock_guard hold(mutex_);
  silent_ = silent;
}

// ---------------------------------------------------------------- project

void FakeRecorder::set_project(nlohmann::json project) { set_state_text(project.dump()); }

// The text and its version change under one lock, so a clk never announces the new version while
// "/state" still serves the old text. The text is not checked, and even an identical one raises
// sv_.
void FakeRecorder::set_state_text(std::string raw) {
  std::lock_guard hold(mutex_);
  state_text_ = std::move(raw);
  ++sv_;
}

std::uint64_t FakeRecorder::sv() const {
  std::lock_guard hold(mutex_);
  return sv_;
}

// Sets the announced version without touching the text, so the two can be made to disagree or the
// version to go backwards.
void FakeRecorder::set_sv(std::uint64_t sv) {
  std::lock_guard hold(mutex_);
  sv_ = sv;
}

// Adds or replaces the bytes for this id and leaves sv_ alone.
void FakeRecorder::set_audio(const std::string& id, std::string bytes) {
  std::lock_guard hold(mutex_);
  audio_[id] = std::move(bytes);
}

// ---------------------------------------------------------------- UDP link

bool FakeRecorder::send_to_peer(int fd, std::string_view bytes) {
  std::optional<std::uint16_t> peer;
  {
    // The port is copied so that the send itself runs without the lock.
    std::lock_guard hold(mutex_);
    peer = peer_port_;
  }
  // There is no peer before the first hello or after its bye, and the descriptor is -1 when the
  // recorder is stopped.
  if (!peer || fd < 0) return false;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(*peer);
  return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(bytes.size());
}

bool FakeRecorder::send_raw(std::string_view bytes) { return send_to_peer(udp_fd_, bytes); }

// Goes to the same peer, but its source port differs from udp_port().
bool FakeRecorder::send_raw_from_other_port(std::string_view bytes) { return send_to_peer(other_fd_, bytes); }

std::optional<std::uint16_t> FakeRecorder::peer_port() const {
  std::lock_guard hold(mutex_);
  return peer_port_;
}

// The caller holds mutex_, as sv_ may change at any time.
std::string FakeRecorder::welcome_text_locked() const {
  return nlohmann::json{{"http", http_port_}, {"sv", sv_}, {"t", "welcome"}, {"ver", options_.version}}
      .dump();
}

// The caller holds mutex_ and has checked that peer_port_ is set, since it is dereferenced here
// unchecked. All values of one datagram belong to the same instant `now`.
void FakeRecorder::send_clk_locked(SteadyTime now) {
  nlohmann::json clk = {{"age", age_ms_},  {"fps", fps_}, {"pos", position_locked(now)},
                        {"run", running_}, {"sv", sv_},   {"t", "clk"}};
  if (folder_) clk["folder"] = *folder_;
  if (src_) clk["src"] = *src_;
  if (options_.send_ms) clk["ms"] = ms_since_start(now);
  const std::string text = clk.dump();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(*peer_port_);
  // Only datagrams the socket accepted are counted; a failed send is dropped without a retry.
  if (::sendto(udp_fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) > 0)
    ++clk_sent_;
}

// Each round sends a clk if one is due, waits briefly for a datagram, then logs and answers it.
// The lock is held for the shared state only, not during the poll, the receive or the parsing.
void FakeRecorder::link_loop() {
  // Larger than any UDP payload over IPv4, so no datagram is cut short.
  std::vector<char> buffer(65536);
  SteadyTime next_clk = Clock::now();
  for (;;) {
    {
      std::lock_guard hold(mutex_);
      if (link_stop_) return;
      const SteadyTime now = Clock::now();
      if (now >= next_clk) {
        if (peer_port_ && !silent_ && !clock_silent_) send_clk_locked(now);
        // Counted from now and not from the missed time, so a late wake-up costs one delayed clk
        // instead of a burst of them. It also advances while silent, which keeps the schedule
        // going.
        next_clk = now + options_.clk_interval;
      }
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_clk - Clock::now());
    pollfd p{udp_fd_, POLLIN, 0};
    // The lower bound matters because a negative timeout makes poll wait for ever; the upper one
    // keeps the loop looking at link_stop_. A remainder below one millisecond becomes 0, so the
    // loop polls again until the clk is due.
    const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(wait.count(), 0, 10)));
    if (ready <= 0) continue;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n =
        ::recvfrom(udp_fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
    // Taken straight after the receive, so that parsing and waiting for the lock do not add to the
    // logged time.
    const SteadyTime at = Clock::now();
    if (n < 0) continue;
    ReceivedDatagram d{std::string(buffer.data(), static_cast<std::size_t>(n)), {}, ntohs(from.sin_port), at};
    d.kind = kind_of(d.bytes);
    std::string reply;
    {
      std::lock_guard hold(mutex_);
      if (d.kind == "hello") {
        // The latest hello wins: a client that comes back on another port replaces the earlier
        // peer. This happens even while silent, when only the welcome is held back.
        peer_port_ = d.from_port;
        if (options_.welcome && !silent_) reply = welcome_text_locked();
      } else if (d.kind == "bye" && peer_port_ == d.from_port) {
        // A late bye from a port that has since been replaced does not drop the current peer.
        peer_port_.reset();
      }
      // Moved into the log last, because the kind and the port are still read above.
      datagrams_.push_back(std::move(d));
    }
    changed_.notify_all();
    // Sent after the hello is logged, so a client that has its welcome can rely on the hello being
    // in datagrams().
    if (!reply.empty())
      ::sendto(udp_fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

std::uint64_t FakeRecorder::clk_sent() const {
  std::lock_guard hold(mutex_);
  return clk_sent_;
}

// ---------------------------------------------------------------- HTTP

std::expected<void, std::string> FakeRecorder::listen_http(std::uint16_t port) {
  auto server = std::make_unique<httplib::Server>();
  install_routes(*server);
  // One request per connection, so no idle kept-alive connection is left to hold up the shutdown.
  server->set_keep_alive_max_count(1);
  auto bound = test_support::serve_on_loopback(*server, port, http_thread_);
  if (!bound) return std::unexpected("fake recorder: HTTP: " + bound.error());
  // The port and the server are stored only after a successful bind. The port outlives the server,
  // so the same one can be taken again when the refused fault is lifted.
  http_port_ = *bound;
  server_ = std::move(server);
  return {};
}

// Releases the held handlers first, then stops the server and joins its thread; the other way
// round, the join would wait for a stalled reply. stopping_ stays set until the join is over, so a
// request that slips in meanwhile is not held either.
void FakeRecorder::shut_http() {
  {
    std::lock_guard hold(mutex_);
    ++release_epoch_;
    stopping_ = true;
  }
  changed_.notify_all();
  if (server_) server_->stop();
  if (http_thread_.joinable()) http_thread_.join();
  server_.reset();
  std::lock_guard hold(mutex_);
  stopping_ = false;
}

// Every call releases the replies held at that moment, even when the fault stays the same.
// Entering `refused` closes the HTTP port; leaving it listens again on the same port.
void FakeRecorder::set_http_fault(HttpFault fault) {
  HttpFault before;
  {
    std::lock_guard hold(mutex_);
    before = fault_;
    fault_ = fault;
    ++release_epoch_;
  }
  changed_.notify_all();
  // Runs without the lock, because shut_http takes it itself and joins handlers that need it.
  if (fault == HttpFault::refused && before != HttpFault::refused) {
    shut_http();
  } else if (before == HttpFault::refused && fault != HttpFault::refused && http_port_ != 0) {
    (void)listen_http(http_port_);
  }
}

void FakeRecorder::set_http_delay(std::chrono::milliseconds delay) {
  std::lock_guard hold(mutex_);
  http_delay_ = delay;
}

void FakeRecorder::set_http_status(int status) {
  std::lock_guard hold(mutex_);
  http_status_ = status;
}

void FakeRecorder::install_routes(httplib::Server& server) {
  // Logs the request, applies the fault, then answers with `answer` (under the lock).
  auto serve = [this](const httplib::Request& req, httplib::Response& res, auto&& answer) {
    // Held while the request is logged and answered, which is why the answers below read members
    // directly and must not lock again. The two waits let it go while they sleep.
    std::unique_lock hold(mutex_);
    requests_.push_back(ReceivedRequest{req.method, req.target, req.path, req.body,
                                        req.get_header_value("X-TAMRIX") == "1", Clock::now()});
    changed_.notify_all();
    // The epoch at arrival is remembered, so only a release that comes later ends the wait.
    const std::uint64_t epoch = release_epoch_;
    const auto released = [&] { return stopping_ || release_epoch_ != epoch; };
    switch (fault_) {
      case HttpFault::stalled:
        changed_.wait(hold, released);
        res.status = 503;
        return;
      case HttpFault::slow:
        // Returns after the delay or at an early release; either way the request then gets its
        // normal answer.
        changed_.wait_for(hold, http_delay_, released);
        break;
      case HttpFault::http_error:
        res.status = http_status_;
        res.set_content("fake recorder error", "text/plain");
        return;
      default:
        break;
    }
    // Checked after the fault, so a stalled or failing recorder treats requests without the header
    // like the others. A refused request is already in the log with tamrix_header false.
    if (req.get_header_value("X-TAMRIX") != "1") {
      res.status = 403;
      res.set_content("missing X-TAMRIX", "text/plain");
      return;
    }
    answer(req, res);
  };

  server.Get("/state", [this, serve](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(state_text_, "application/json");
    });
  });
  server.Post("/pads", [this, serve](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, [this](const httplib::Request& q, httplib::Response& r) {
      // The body is kept byte for byte and is not parsed, so broken JSON also gets the ok reply.
      pads_.push_back(q.body);
      r.set_content("{\"ok\":true}", "application/json");
    });
  });
  // The pattern takes everything after the prefix, so an id may itself contain slashes.
  server.Get(R"(/audio/(.+))", [this, serve](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, [this](const httplib::Request& q, httplib::Response& r) {
      auto it = audio_.find(q.matches[1]);
      if (it == audio_.end()) {
        r.status = 404;
        r.set_content("no such audio", "text/plain");
        return;
      }
      r.set_content(it->second, "application/octet-stream");
    });
  });
}

// ---------------------------------------------------------------- log

std::vector<ReceivedDatagram> FakeRecorder::datagrams() const {
  std::lock_guard hold(mutex_);
  return datagrams_;
}

std::vector<ReceivedDatagram> FakeRecorder::datagrams_of(std::string_view kind) const {
  std::lock_guard hold(mutex_);
  std::vector<ReceivedDatagram> out;
  for (const auto& d : datagrams_)
    if (d.kind == kind) out.push_back(d);
  return out;
}

// Looks at the whole log, so datagrams that came before the call count too. To wait for a new one,
// pass the number already there plus one. False means the limit passed first.
bool FakeRecorder::wait_for_datagrams(std::string_view kind, std::size_t count,
                                      std::chrono::milliseconds limit) const {
  std::unique_lock hold(mutex_);
  return changed_.wait_for(hold, limit, [&] {
    return static_cast<std::size_t>(std::count_if(datagrams_.begin(), datagrams_.end(),
                                                  [&](const auto& d) { return d.kind == kind; })) >= count;
  });
}

std::vector<std::string> FakeRecorder::pads() const {
  std::lock_guard hold(mutex_);
  return pads_;
}

std::vector<ReceivedRequest> FakeRecorder::requests() const {
  std::lock_guard hold(mutex_);
  return requests_;
}

std::vector<ReceivedRequest> FakeRecorder::requests_for(std::string_view prefix) const {
  std::lock_guard hold(mutex_);
  std::vector<ReceivedRequest> out;
  // Compares the decoded path by prefix, so "/audio/" collects the requests for every id.
  for (const auto& r : requests_)
    if (std::string_view(r.path).starts_with(prefix)) out.push_back(r);
  return out;
}

bool FakeRecorder::wait_for_requests(std::string_view prefix, std::size_t count,
                                     std::chrono::milliseconds limit) const {
  // Requests are logged before their fault applies, so this returns even while the reply is
  // stalled.
  std::unique_lock hold(mutex_);
  return changed_.wait_for(hold, limit, [&] {
    return static_cast<std::size_t>(std::count_if(requests_.begin(), requests_.end(), [&](const auto& r) {
             return std::string_view(r.path).starts_with(prefix);
           })) >= count;
  });
}

}  // namespace tamrix::fake
