/*
 * Stands in for Resolume's HTTP interface and OSC input, both working on one JSON composition.
 * HTTP requests read the document or write single values into it; OSC messages change it the way
 * button presses and fader moves would, so their effect shows in the next HTTP read. The HTTP
 * handlers, the OSC thread and the tests share the document, the logs and the faults under mutex_.
 * changed_ wakes waiting tests and held replies, and a step of stall_epoch_ tells those replies to
 * go on. The two sides start and stop independently.
 */
#include "fake_resolume/fake_resolume.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <lo/lo.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "test_support/http_serve.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "compositions/compositions.hpp"
#include "platform/udp_socket.hpp"
#include "resparam/param_index.hpp"

namespace tamrix::fake {

namespace {

using Clock = std::chrono::steady_clock;
// Oversized bodies are sent in blocks of this size, so their full length is never held in memory.
constexpr std::size_t chunk_bytes = 64 * 1024;

// The parameter object with this id (an object with a "valuetype" member), or null.
nlohmann::json* find_param(nlohmann::json& node, std::int64_t id, int depth = 0) {
  // Bounds the recursion: nodes more than 64 levels down are not searched.
  if (depth > 64) return nullptr;
  if (node.is_object()) {
    auto it = node.find("id");
    // The id alone is not enough; an object with the id but no "valuetype" is passed over and the
    // search goes on inside it. If two parameters share an id, the first one met wins. The pointer
    // leads into the document, so it is valid only while the lock is held.
    if (it != node.end() && it->is_number_integer() && it->get<std::int64_t>() == id &&
        node.contains("valuetype"))
      return &node;
    for (auto& [key, child] : node.items())
      if (auto* found = find_param(child, id, depth + 1)) return found;
  } else if (node.is_array()) {
    for (auto& child : node)
      if (auto* found = find_param(child, id, depth + 1)) return found;
  }
  return nullptr;
}

// Both kinds wait in wait_while_stalled, so set_fault can switch between them without letting
// requests go.
bool is_stall(Fault f) { return f == Fault::stalled || f == Fault::stalled_body; }

// Lower-cases the address and drops empty pieces: "/Composition//Layers/2/" becomes composition,
// layers, 2.
std::vector<std::string> pieces(const std::string& address) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : address) {
    if (c == '/') {
      if (!piece.empty()) out.push_back(std::move(piece));
      // A moved-from string has unspecified content, so it is emptied before the next piece.
      piece.clear();
    } else {
      // tolower is undefined for negative values, which a plain char may hold for bytes above 127.
      piece += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  if (!piece.empty()) out.push_back(std::move(piece));
  return out;
}

// Reads a 1-based position. At most nine digits are allowed, so stoul cannot overflow; "0", "2a"
// and the empty string give nullopt, while "007" gives 7.
std::optional<std::size_t> number_piece(const std::string& s) {
  if (s.empty() || s.size() > 9 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const std::size_t n = std::stoul(s);
  if (n == 0) return std::nullopt;
  return n;
}

// Element n (1-based) of an array member, or null.
nlohmann::json* element(nlohmann::json& parent, std::string_view key, std::size_t n) {
  if (!parent.is_object()) return nullptr;
  auto it = parent.find(key);
  // Positions count from 1, so 0 and anything beyond the size have no element.
  if (it == parent.end() || !it->is_array() || n == 0 || n > it->size()) return nullptr;
  return &(*it)[n - 1];
}

void set_state(nlohmann::json& clip_or_column, bool connected) {
  auto it = clip_or_column.find("connected");
  if (it == clip_or_column.end() || !it->is_object()) return;
  // An empty slot stays empty, so connecting or clearing a whole layer does not turn it into a
  // disconnected clip.
  if ((*it)["value"] == "Empty") return;
  (*it)["value"] = connected ? "Connected" : "Disconnected";
  (*it)["index"] = connected ? 3 : 1;
}

bool is_connected(const nlohmann::json& clip) {
  auto it = clip.find("connected");
  // Index 3 is what set_state writes for a connected clip; higher ones count as connected as well.
  // A clip without the member is not connected.
  return it != clip.end() && it->is_object() && it->value("index", 0) >= 3;
}

bool is_empty_clip(const nlohmann::json& clip) {
  auto it = clip.find("connected");
  return it != clip.end() && it->is_object() && it->value("value", std::string()) == "Empty";
}

// 0 normal, 1 toggle, 2 piano.
int trigger_style(const nlohmann::json& clip) {
  // A missing or malformed trigger style behaves as normal.
  auto it = clip.find("triggerstyle");
  if (it == clip.end() || !it->is_object()) return 0;
  const auto index = it->find("index");
  return index != it->end() && index->is_number_integer() ? index->get<int>() : 0;
}

// Marks element n, counted from 1, and unmarks the others, so at most one is selected. Elements
// without a "selected" object are passed over.
void select_only(nlohmann::json& list, std::size_t n) {
  if (!list.is_array()) return;
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto it = list[i].find("selected");
    if (it != list[i].end() && it->is_object()) (*it)["value"] = i + 1 == n;
  }
}

void connect_clip(nlohmann::json& layer, std::size_t clip) {
  auto it = layer.find("clips");
  if (it == layer.end() || !it->is_array()) return;
  // Connecting one clip disconnects the others of the layer. No element has position 0, so
  // clear_layer passes 0 to disconnect them all.
  for (std::size_t i = 0; i < it->size(); ++i) set_state((*it)[i], i + 1 == clip);
}

void clear_layer(nlohmann::json& layer) { connect_clip(layer, 0); }

// A fader's value from the normalised OSC value, the way Resolume scales its OSC input (a
// speed fader of 0 to 10 on its curve).
double fader_value(const nlohmann::json& node, const std::string& last_piece, double x) {
  x = std::clamp(x, 0.0, 1.0);
  // Without a numeric range there is nothing to scale to, so the clamped input itself is the
  // value.
  if (!node.contains("min") || !node.contains("max") || !node["min"].is_number() || !node["max"].is_number())
    return x;
  const double lo = node["min"].get<double>();
  const double hi = node["max"].get<double>();
  // The curve meets the ends of the range: x = 1 gives 4^(1/log10 4) = 10, x = 0.5 gives about
  // 3.16 and x = 0.25 gives 1. Only a fader named speed with the range 0 to 10 takes it.
  if (lo == 0.0 && hi == 10.0 && last_piece == "speed")
    return x <= 0.0 ? 0.0 : std::pow(4.0 * x, 1.0 / std::log10(4.0));
  // Linear otherwise: from -1 to 1, an input of 0.75 gives 0.5.
  return lo + x * (hi - lo);
}

// Moves every numeric ParamRange down to the depth limit by a fiftieth of its range, taking 0 to 1
// where a bound is missing; 0.5 becomes 0.52.
void drift(nlohmann::json& node, int depth = 0) {
  if (depth > 64) return;
  if (node.is_object()) {
    if (node.value("valuetype", std::string()) == "ParamRange" && node.contains("value") &&
        node["value"].is_number()) {
      const double lo = node.contains("min") && node["min"].is_number() ? node["min"].get<double>() : 0.0;
      const double hi = node.contains("max") && node["max"].is_number() ? node["max"].get<double>() : 1.0;
      double v = node["value"].get<double>() + (hi - lo) / 50.0;
      // Starts again at the minimum, so the value stays in range and does not come to rest at the
      // top.
      if (v > hi) v = lo;
      node["value"] = v;
    }
    for (auto& [key, child] : node.items()) drift(child, depth + 1);
  } else if (node.is_array()) {
    for (auto& child : node) drift(child, depth + 1);
  }
}

}  // namespace

nlohmann::json make_product(int major, int minor, int micro) {
  return nlohmann::json{
      {"name", "Arena"}, {"major", major}, {"minor", minor}, {"micro", micro}, {"revision", 12345}};
}

// Begins with a generated composition, so the server can answer before set_composition is called.
FakeResolume::FakeResolume()
    : composition_(compositions::make_composition(compositions::Spec{})), product_(make_product()) {}

FakeResolume::~FakeResolume() {
  // Both sides have a thread of their own, and each must be joined before the members go.
  stop();
  stop_osc();
}

std::expected<void, std::string> FakeResolume::start(std::uint16_t port) {
  shut_server();
  return listen_on(port);
}

// Shared by start and by set_fault when it lifts `refused`. port_ and server_ change only after a
// successful bind; a failure leaves them as they were.
std::expected<void, std::string> FakeResolume::listen_on(std::uint16_t port) {
  auto server = std::make_unique<httplib::Server>();
  install_routes(*server);
  // One request per connection, so no idle connection is left open to delay the shutdown.
  server->set_keep_alive_max_count(1);
  auto bound = test_support::serve_on_loopback(*server, port, thread_);
  if (!bound) return std::unexpected("fake Resolume: " + bound.error());
  port_ = *bound;
  server_ = std::move(server);
  return {};
}

void FakeResolume::shut_server() {
  {
    std::lock_guard hold(mutex_);
    ++stall_epoch_;
    stopping_ = true;  // a request that arrives from now on must not stall the join below
  }
  changed_.notify_all();
  // Comes after the wake-up, since a handler still held would keep the join below waiting. The
  // server object goes only after the thread that runs it has ended.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
  server_.reset();
  std::lock_guard hold(mutex_);
  // Lowered only after the join, so that the next server can stall requests again.
  stopping_ = false;
}

// Ends the HTTP side only; the OSC input runs on until stop_osc.
void FakeResolume::stop() { shut_server(); }

void FakeResolume::set_composition(nlohmann::json doc) {
  std::lock_guard hold(mutex_);
  composition_ = std::move(doc);
  // The index describes the old document, so it is dropped here and built again by the next OSC
  // message that needs it.
  index_.reset();
}

nlohmann::json FakeResolume::composition() const {
  std::lock_guard hold(mutex_);
  return composition_;
}

void FakeResolume::set_product(nlohmann::json product) {
  std::lock_guard hold(mutex_);
  product_ = std::move(product);
}

void FakeResolume::set_fault(Fault fault) {
  Fault before;
  {
    std::lock_guard hold(mutex_);
    before = fault_;
    fault_ = fault;
    // Held requests are let go only when a stall gives way to something else. A change from
    // `stalled` to `stalled_body` keeps them waiting, and so does setting the same fault again.
    if (is_stall(before) && !is_stall(fault)) ++stall_epoch_;
  }
  changed_.notify_all();
  // Done without the lock, since shut_server takes it itself and waits for handlers that need it.
  // port_ is kept, so lifting the fault brings the server back at the same address.
  if (fault == Fault::refused && before != Fault::refused) {
    shut_server();
  } else if (before == Fault::refused && fault != Fault::refused && port_ != 0) {
    (void)listen_on(port_);
  }
}

Fault FakeResolume::fault() const {
  std::lock_guard hold(mutex_);
  return fault_;
}

// Each request copies the delay when it arrives, so one already waiting keeps its old delay.
void FakeResolume::set_delay(std::chrono::milliseconds delay) {
  std::lock_guard hold(mutex_);
  delay_ = delay;
}

// Lets the stalled and delayed requests of this moment go while the fault stays set, so the next
// request is held again.
void FakeResolume::release_held() {
  {
    std::lock_guard hold(mutex_);
    ++stall_epoch_;
  }
  changed_.notify_all();
}

void FakeResolume::set_http_status(int status) {
  std::lock_guard hold(mutex_);
  http_status_ = status;
}

void FakeResolume::set_oversize_bytes(std::uint64_t bytes) {
  std::lock_guard hold(mutex_);
  oversize_bytes_ = bytes;
}

std::vector<LoggedRequest> FakeResolume::requests() const {
  std::lock_guard hold(mutex_);
  return log_;
}

// Matches the whole path exactly; a prefix finds nothing.
std::vector<LoggedRequest> FakeResolume::requests_for(const std::string& path) const {
  std::lock_guard hold(mutex_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeResolume::clear_log() {
  std::lock_guard hold(mutex_);
  log_.clear();
}

// Counts requests that have arrived, answered or not, including those logged before the call. It
// can therefore be used to learn that a request is now being stalled. False means the limit passed
// first.
bool FakeResolume::wait_for_requests(const std::string& path, std::size_t count,
                                     std::chrono::milliseconds limit) const {
  std::unique_lock hold(mutex_);
  return changed_.wait_for(hold, limit, [&] {
    return static_cast<std::size_t>(std::count_if(
               log_.begin(), log_.end(), [&](const LoggedRequest& r) { return r.path == path; })) >= count;
  });
}

void FakeResolume::wait_while_stalled() {
  std::unique_lock hold(mutex_);
  const std::uint64_t epoch = stall_epoch_;
  // Waits for a change of the epoch and not for a flag, so one release frees everybody waiting
  // without having to be reset afterwards.
  changed_.wait(hold, [&] { return stopping_ || stall_epoch_ != epoch; });
}

void FakeResolume::install_routes(httplib::Server& server) {
  // Logs the request, then answers it with the current fault or with `answer`.
  auto serve = [this](const httplib::Request& req, httplib::Response& res, auto&& answer) {
    std::size_t slot;
    Fault fault;
    std::chrono::milliseconds delay;
    int status;
    std::uint64_t oversize;
    {
      // Everything the request needs is copied under one lock, so a change of the settings
      // half-way does not mix two of them in one reply. The lock is then dropped, and each answer
      // takes it again for itself.
      std::lock_guard hold(mutex_);
      slot = log_.size();
      log_.push_back(LoggedRequest{req.method, req.path, Clock::now(), Clock::now()});
      fault = fault_;
      delay = delay_;
      status = http_status_;
      oversize = oversize_bytes_;
    }
    // Wakes wait_for_requests before the fault is played out, which may take a long time.
    changed_.notify_all();
    auto finish = [&] {
      std::lock_guard hold(mutex_);
      // clear_log may have emptied the log while the request was held, so the slot is checked
      // before use. Bodies from a content provider are sent after the handler returns, so for them
      // this time does not include the transfer.
      if (slot < log_.size()) log_[slot].finished = Clock::now();
    };

    switch (fault) {
      case Fault::stalled:
        wait_while_stalled();
        res.status = 503;
        res.set_content("released", "text/plain");
        break;
      case Fault::stalled_body:
        // Announces 1000 bytes, sends the first 17 and then holds. Once released, the false return
        // breaks off the reply, so the client sees a body shorter than announced.
        res.set_content_provider(1000, "application/json",
                                 [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   if (offset == 0) {
                                     const std::string_view head = "{\"name\":{\"value\":";
                                     sink.write(head.data(), head.size());
                                     return true;
                                   }
                                   wait_while_stalled();
                                   return false;
                                 });
        break;
      case Fault::http_error:
        res.status = status;
        res.set_content("fake Resolume error", "text/plain");
        break;
      case Fault::broken_json:
        res.set_content("<!DOCTYPE html><html><body><h1>Resolume</h1></body></html>", "text/html");
        break;
      case Fault::not_utf8:
        // The byte e9 starts a multi-byte sequence in UTF-8, but a quotation mark follows where a
        // continuation byte must be, so the text is not valid.
        res.set_content(std::string("{\"name\":{\"value\":\"caf\xe9\"}}"), "application/json");
        break;
      case Fault::oversized:
        // The full length is announced up front, so a client can turn the reply down from its
        // headers alone.
        res.set_content_provider(oversize, "application/json",
                                 [oversize](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   static const std::string spaces(chunk_bytes, ' ');
                                   // The last block is cut to what is left: a size of 100000 goes
                                   // out as 65536 and then 34464 bytes.
                                   const std::size_t n = static_cast<std::size_t>(
                                       std::min<std::uint64_t>(chunk_bytes, oversize - offset));
                                   return sink.write(spaces.data(), n);
                                 });
        break;
      case Fault::oversized_chunked: {
        // The provider runs after this handler has returned, so the count of bytes sent lives in
        // shared storage and not on the stack.
        auto sent = std::make_shared<std::uint64_t>(0);
        // No length is announced here, so the client can find out the size only by counting what
        // it receives.
        res.set_chunked_content_provider(
            "application/json", [oversize, sent](std::size_t, httplib::DataSink& sink) {
              static const std::string spaces(chunk_bytes, ' ');
              if (*sent >= oversize) {
                sink.done();
                return true;
              }
              const std::size_t n =
                  static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, oversize - *sent));
              *sent += n;
              return sink.write(spaces.data(), n);
            });
        break;
      }
      case Fault::slow: {
        std::unique_lock hold(mutex_);
        const std::uint64_t epoch = stall_epoch_;
        changed_.wait_for(hold, delay, [&] { return stopping_ || stall_epoch_ != epoch; });
        // The answer locks mutex_ itself, and the mutex is not recursive, so keeping it here would
        // deadlock.
        hold.unlock();
        answer(req, res);
        break;
      }
      case Fault::none:
      // No server listens while this fault is set, but a request accepted just before the shutdown
      // can still get here and is answered normally.
      case Fault::refused:
        answer(req, res);
        break;
    }
    finish();
  };

  server.Get("/api/v1/composition", [this, serve](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard hold(mutex_);
      // Moves the values before they are written out, so under the drifting fault two reads in a
      // row differ.
      drift_locked();
      r.set_content(composition_.dump(), "application/json");
    });
  });
  server.Get("/api/v1/product", [this, serve](const httplib::Request& req, httplib::Response& res) {
    serve(req, res, [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard hold(mutex_);
      r.set_content(product_.dump(), "application/json");
    });
  });
  // Eighteen digits fit in 64 bits, so stoll cannot overflow; a longer id does not match the
  // route.
  server.Get(R"(/api/v1/parameter/by-id/(\d{1,18}))",
             [this, serve](const httplib::Request& req, httplib::Response& res) {
               serve(req, res, [this](const httplib::Request& q, httplib::Response& r) {
                 const std::int64_t id = std::stoll(q.matches[1]);
                 std::lock_guard hold(mutex_);
                 // Reading a single parameter moves all drifting values, not just the one asked
                 // for.
                 drift_locked();
                 // With the switch off every id is answered as not found, even one the composition
                 // contains. Only reading is affected; PUT below does not look at it.
                 if (!by_id_) {
                   r.status = 404;
                   r.set_content("not found", "text/plain");
                 } else if (auto* p = find_param(composition_, id)) {
                   r.set_content(p->dump(), "application/json");
                 } else {
                   r.status = 404;
                   r.set_content("no such parameter", "text/plain");
                 }
               });
             });
  server.Put(R"(/api/v1/parameter/by-id/(\d{1,18}))",
             [this, serve](const httplib::Request& req, httplib::Response& res) {
               serve(req, res, [this](const httplib::Request& q, httplib::Response& r) {
                 const std::int64_t id = std::stoll(q.matches[1]);
                 // Parsed before the lock is taken and without exceptions; text that is not JSON
                 // fails the object test below and gets a 400.
                 const nlohmann::json body = nlohmann::json::parse(q.body, nullptr, false);
                 std::lock_guard hold(mutex_);
                 auto* p = find_param(composition_, id);
                 // The id is checked before the body, so an unknown id gives 404 even with a
                 // broken body.
                 if (!p) {
                   r.status = 404;
                   r.set_content("no such parameter", "text/plain");
                 } else if (!body.is_object() || !body.contains("value")) {
                   r.status = 400;
                   r.set_content("expected {\"value\": ...}", "text/plain");
                 } else {
                   (*p)["value"] = body["value"];
                   // The value was stored as sent, with no check of its type or range, and applies
                   // even when value_fault_ is `frozen`.
                   r.status = 204;
                 }
               });
             });
}

}  // namespace tamrix::fake

namespace tamrix::fake {

// Ends an earlier input first and returns the port actually bound. The thread starts only after
// the socket and the wake pipe are in place, as it polls both.
std::expected<std::uint16_t, std::string> FakeResolume::start_osc(std::uint16_t port) {
  stop_osc();
  auto socket = platform::UdpSocket::create();
  if (!socket) return std::unexpected(std::string("fake Resolume: no UDP socket"));
  const std::uint16_t bound =
      socket->bind(platform::UdpAddress::loopback, port) == 0 ? socket->port() : std::uint16_t{0};
  // The pipe is how stop_osc wakes the thread, whose poll has no timeout.
  if (bound == 0 || ::pipe2(osc_wake_, O_CLOEXEC) != 0)
    return std::unexpected(std::string("fake Resolume: cannot bind the OSC input"));
  // The descriptor now belongs to osc_fd_, and stop_osc closes it.
  osc_fd_ = socket->release();
  osc_port_ = bound;
  osc_thread_ = std::thread([this] { run_osc_input(); });
  return osc_port_;
}

void FakeResolume::stop_osc() {
  if (osc_thread_.joinable()) {
    // One byte in the pipe ends the poll. The thread is joined before the descriptors are closed,
    // so it cannot read from a number that has been given to something else.
    const char byte = 1;
    (void)!::write(osc_wake_[1], &byte, 1);
    osc_thread_.join();
  }
  // Also runs when there is no thread, which tidies up after a start that failed half-way. The -1
  // makes a second call harmless.
  for (int* fd : {&osc_fd_, &osc_wake_[0], &osc_wake_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void FakeResolume::run_osc_input() {
  std::vector<char> buf(65536);
  while (true) {
    pollfd fds[2] = {{osc_fd_, POLLIN, 0}, {osc_wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      // A signal only interrupts the wait; any other error ends the thread.
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so stopping does not wait for datagrams still in the queue;
    // they are dropped.
    if (fds[1].revents != 0) return;
    const ssize_t n = ::recv(osc_fd_, buf.data(), buf.size(), 0);
    if (n <= 0) continue;
    const char* path = lo_get_path(buf.data(), static_cast<ssize_t>(n));
    int result = 0;
    lo_message m = lo_message_deserialise(buf.data(), static_cast<std::size_t>(n), &result);
    // A datagram that cannot be read as one OSC message is skipped and does not appear in the log.
    if (!m || !path) {
      if (m) lo_message_free(m);
      continue;
    }
    // Only the first argument matters. Numbers are widened to double and the types T and F become
    // 1 and 0. With no argument or another type it stays empty; the address is still logged, but
    // nothing counts as pressed or set.
    std::optional<double> first;
    if (lo_message_get_argc(m) > 0) {
      const char type = lo_message_get_types(m)[0];
      lo_arg* a = lo_message_get_argv(m)[0];
      switch (type) {
        case 'i':
          first = a->i;
          break;
        case 'h':
          first = static_cast<double>(a->h);
          break;
        case 'f':
          first = a->f;
          break;
        case 'd':
          first = a->d;
          break;
        case 'T':
          first = 1.0;
          break;
        case 'F':
          first = 0.0;
          break;
        default:
          break;
      }
    }
    // The path points into buf, which the next receive overwrites, so it is copied.
    const std::string address = path;
    lo_message_free(m);
    apply_osc(address, first);
  }
}

std::vector<std::string> FakeResolume::osc_log() const {
  std::lock_guard hold(mutex_);
  return osc_log_;
}

// Counts all messages logged so far, including those before the call.
bool FakeResolume::wait_for_osc(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock hold(mutex_);
  return changed_.wait_for(hold, limit, [&] { return osc_log_.size() >= count; });
}

void FakeResolume::set_value_fault(ValueFault fault) {
  std::lock_guard hold(mutex_);
  value_fault_ = fault;
}

void FakeResolume::set_by_id(bool on) {
  std::lock_guard hold(mutex_);
  by_id_ = on;
}

// The message is logged and applied under one lock, so a test woken by wait_for_osc finds the
// change already in the composition.
void FakeResolume::apply_osc(const std::string& address, std::optional<double> first_arg) {
  {
    std::lock_guard hold(mutex_);
    osc_log_.push_back(address);
    // When frozen, messages still reach the log but change nothing, as if the values were stuck.
    if (value_fault_ != ValueFault::frozen) apply_locked(address, first_arg);
  }
  changed_.notify_all();
}

void FakeResolume::drift_locked() {
  if (value_fault_ == ValueFault::drifting) drift(composition_);
}

// The caller holds mutex_. The button addresses are tried first and each returns when matched, so
// they never reach the parameter lookup at the end.
void FakeResolume::apply_locked(const std::string& address, std::optional<double> x) {
  const std::vector<std::string> p = pieces(address);
  if (p.size() < 2 || p[0] != "composition") return;
  // A button press is a first argument of at least 0.5; a smaller one is a release. Without an
  // argument it is neither.
  const bool press = x && *x >= 0.5;
  const auto n2 = p.size() > 2 ? number_piece(p[2]) : std::nullopt;
  // Clips, layers, columns and decks: what their buttons do.
  if (p.size() == 6 && p[1] == "layers" && p[3] == "clips" && p[5] == "connect" && n2) {
    nlohmann::json* layer = element(composition_, "layers", *n2);
    const auto m = number_piece(p[4]);
    nlohmann::json* clip = layer && m ? element(*layer, "clips", *m) : nullptr;
    // Pressing an empty slot does nothing; in particular, the clip playing in that layer stays
    // connected.
    if (!clip || is_empty_clip(*clip)) return;
    const int style = trigger_style(*clip);
    if (press) {
      // A toggle clip that is already on is switched off by a second press. In any other case a
      // press connects the clip and disconnects its neighbours.
      if (style == 1 && is_connected(*clip))
        set_state(*clip, false);
      else
        connect_clip(*layer, *m);
    } else if (x && style == 2) {
      // Only a piano clip reacts to the release; the other styles stay as the press left them.
      set_state(*clip, false);
    }
    return;
  }
  if (p.size() == 4 && p[1] == "layers" && p[3] == "clear" && n2) {
    if (nlohmann::json* layer = element(composition_, "layers", *n2); layer && press) clear_layer(*layer);
    return;
  }
  if (p.size() == 4 && p[1] == "columns" && p[3] == "connect" && n2) {
    if (!press || !element(composition_, "columns", *n2)) return;
    // A layer whose slot in this column is empty or missing keeps the clip it is playing.
    for (auto& layer : composition_["layers"])
      if (auto* clip = element(layer, "clips", *n2); clip && !is_empty_clip(*clip)) connect_clip(layer, *n2);
    auto& columns = composition_["columns"];
    // The columns are marked whatever the layers did, so exactly the pressed one can end up
    // connected.
    for (std::size_t i = 0; i < columns.size(); ++i) set_state(columns[i], i + 1 == *n2);
    return;
  }
  if (p.size() == 4 && p[3] == "select" && n2 && (p[1] == "decks" || p[1] == "layers" || p[1] == "columns")) {
    // The selection is exclusive within the list, and an index beyond its end leaves the old
    // selection alone.
    if (press && element(composition_, p[1], *n2)) select_only(composition_[p[1]], *n2);
    return;
  }
  if (p.size() == 6 && p[1] == "layers" && p[3] == "clips" && p[5] == "select" && n2) {
    nlohmann::json* layer = element(composition_, "layers", *n2);
    const auto m = number_piece(p[4]);
    // Exclusive within this layer only; the selection in other layers is not touched.
    if (press && layer && m && element(*layer, "clips", *m)) select_only((*layer)["clips"], *m);
    return;
  }
  // Any other parameter of the composition takes the value.
  if (!x) return;
  // Built at the first message that needs it and kept until set_composition, since indexing the
  // whole document for each fader step would be wasteful.
  if (!index_) index_ = std::make_shared<resparam::ParamIndex>(resparam::index_composition(composition_));
  const auto param = index_->find(address);
  // An address that is unknown or has no id is ignored; its message is in the log all the same.
  if (!param || !param->id) return;
  nlohmann::json* node = find_param(composition_, *param->id);
  if (!node) return;
  const std::string type = node->value("valuetype", std::string());
  if (type == "ParamBoolean") {
    (*node)["value"] = *x >= 0.5;
  } else if (type == "ParamRange") {
    (*node)["value"] = fader_value(*node, p.back(), *x);
  } else if (type == "ParamChoice" || type == "ParamState") {
    const auto options = node->find("options");
    // Besides having nothing to choose from, an empty list would make size() - 1 below wrap round.
    if (options == node->end() || !options->is_array() || options->empty()) return;
    // The argument is an option's index, not a value from 0 to 1. It is rounded and kept in range:
    // with four options 2.6 and 9 both give 3, and -1 gives 0. The index and the option's text are
    // then set together so that they agree.
    const auto i =
        static_cast<std::size_t>(std::clamp(std::lround(*x), 0L, static_cast<long>(options->size() - 1)));
    (*node)["index"] = i;
    (*node)["value"] = (*options)[i];
  }
}

}  // namespace tamrix::fake
