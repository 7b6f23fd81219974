#pragma once
// A fake Resolume web server on 127.0.0.1 for tests. It answers
//   GET "/api/v1/composition"             the current composition document,
//   GET "/api/v1/product"                 the product record,
//   GET/PUT "/api/v1/parameter/by-id/<id>" one parameter object of the composition
//                                          (PUT merges {"value": ...} into it),
// and can be switched into one fault at a time. Every request that reaches it is
// logged with its arrival and completion times.
// With its OSC input started it also plays the composition: OSC messages on 127.0.0.1
// connect and clear clips, connect columns, select decks, layers, clips and columns and set
// parameter values, so reads that follow a press see what Resolume would show.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}
namespace tamrix::resparam {
class ParamIndex;
}

namespace tamrix::fake {

enum class Fault {
  none,
  refused,            // nothing listens on the port (connections are refused)
  slow,               // each reply waits `delay` before it is sent
  stalled,            // the request is read and nothing is ever answered
  stalled_body,       // headers and the first bytes of the body, then nothing
  http_error,         // every reply has status `http_status` and a short text body
  broken_json,        // a web page instead of JSON
  not_utf8,           // JSON with a byte that is not UTF-8
  oversized,          // a body of `oversize_bytes` announced with Content-Length
  oversized_chunked,  // the same body without a length (chunked)
};

// Faults of the composition's values, beside the transport faults.
enum class ValueFault {
  none,
  frozen,    // OSC messages change nothing
  drifting,  // every read finds each fader moved on by a fiftieth of its range
};

struct LoggedRequest {
  std::string method;
  std::string path;
  std::chrono::steady_clock::time_point arrived;
  std::chrono::steady_clock::time_point finished;  // when the handler returned
};

// The reply of "/api/v1/product".
nlohmann::json make_product(int major = 7, int minor = 20, int micro = 1);

// Serves the generated composition of tools/compositions until another is set.
class FakeResolume {
 public:
  FakeResolume();
  ~FakeResolume();  // stops
  FakeResolume(const FakeResolume&) = delete;
  FakeResolume& operator=(const FakeResolume&) = delete;

  // Binds 127.0.0.1 on a free port (or `port` when not 0) and serves on a thread of its own.
  std::expected<void, std::string> start(std::uint16_t port = 0);
  // Stops serving and releases stalled requests. Safe to call twice.
  void stop();
  std::uint16_t port() const { return port_; }

  void set_composition(nlohmann::json doc);
  nlohmann::json composition() const;
  void set_product(nlohmann::json product);

  // Switching to `refused` stops listening; switching away from it listens again
  // on the same port. Switching away from a stall releases the stalled requests.
  void set_fault(Fault fault);
  Fault fault() const;
  void set_delay(std::chrono::milliseconds delay);
  // Ends the wait of every reply held back now (by `slow` or a stall); later requests
  // are held again while the fault lasts.
  void release_held();
  void set_http_status(int status);
  void set_oversize_bytes(std::uint64_t bytes);

  // Starts the OSC input on 127.0.0.1 (a free port when 0); its port, or the error.
  std::expected<std::uint16_t, std::string> start_osc(std::uint16_t port = 0);
  std::uint16_t osc_port() const { return osc_port_; }
  // The addresses of the OSC messages received, in order of arrival.
  std::vector<std::string> osc_log() const;
  // Waits until `count` OSC messages have arrived, or `limit` has passed.
  bool wait_for_osc(std::size_t count, std::chrono::milliseconds limit) const;
  void set_value_fault(ValueFault fault);
  // Off: the by-id route answers 404, as an older Resolume does.
  void set_by_id(bool on);
  // Applies one OSC message as Resolume would (also what the OSC input does).
  void apply_osc(const std::string& address, std::optional<double> first_arg);

  std::vector<LoggedRequest> requests() const;
  std::vector<LoggedRequest> requests_for(const std::string& path) const;
  void clear_log();
  // Waits until `count` requests for `path` have arrived, or `limit` has passed.
  bool wait_for_requests(const std::string& path, std::size_t count, std::chrono::milliseconds limit) const;

 private:
  void install_routes(httplib::Server& server);
  std::expected<void, std::string> listen_on(std::uint16_t port);
  void shut_server();
  // Waits while the current fault is a stall and the server runs; true when released by a change.
  void wait_while_stalled();
  void run_osc_input();
  void stop_osc();
  void drift_locked();
  void apply_locked(const std::string& address, std::optional<double> x);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  nlohmann::json composition_;
  nlohmann::json product_;
  Fault fault_ = Fault::none;
  std::chrono::milliseconds delay_{400};
  int http_status_ = 500;
  std::uint64_t oversize_bytes_ = 200'000'001;
  std::uint64_t stall_epoch_ = 0;  // raised whenever stalled requests must give up
  bool stopping_ = false;          // set while the server shuts: no request may stall then
  std::vector<LoggedRequest> log_;

  ValueFault value_fault_ = ValueFault::none;
  bool by_id_ = true;
  std::vector<std::string> osc_log_;
  std::shared_ptr<const resparam::ParamIndex> index_;  // of the composition's addresses
  int osc_fd_ = -1;
  int osc_wake_[2] = {-1, -1};
  std::thread osc_thread_;
  std::uint16_t osc_port_ = 0;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

}  // namespace tamrix::fake
