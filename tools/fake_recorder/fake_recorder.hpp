#pragma once
// A fake Tovalic recorder on 127.0.0.1 for tests, written from the link's protocol.
//
// UDP: one socket, the recorder's link port. A "hello" makes the sender the peer and is
// answered with a "welcome" {http, sv, t, ver}; while the clock script says so, "clk"
// datagrams {age, folder, fps, ms, pos, run, src, sv, t} go to the peer from the same socket
// every `clk_interval`. "press" and "bye" are logged ("bye" forgets the peer).
// HTTP: GET "/state" (the project, or raw text), POST "/pads" (kept), GET "/audio/<id>" (the
// registered bytes). Requests without the header "X-TAMRIX: 1" are refused with 403.
// Every datagram and request that reaches it is logged with its receive time.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace tamrix::fake {

using SteadyTime = std::chrono::steady_clock::time_point;

enum class HttpFault {
  none,
  refused,     // nothing listens on the HTTP port
  slow,        // each reply waits `http_delay` first
  stalled,     // the request is read and never answered (until the fault changes or stop)
  http_error,  // every reply has status `http_status`
};

struct ReceivedDatagram {
  std::string bytes;
  std::string kind;  // its "t" when it is a JSON object with a text "t", else empty
  std::uint16_t from_port = 0;
  SteadyTime at;
};

struct ReceivedRequest {
  std::string method;
  std::string target;  // as sent, before any decoding
  std::string path;    // decoded by the server
  std::string body;
  bool tamrix_header = false;  // "X-TAMRIX: 1" was present
  SteadyTime at;
};

struct RecorderOptions {
  std::string version = "3.2.0";
  std::chrono::microseconds clk_interval{std::chrono::milliseconds(40)};
  bool welcome = true;  // answer hellos
  bool send_ms = true;  // put the recorder timestamp "ms" in clk
};

class FakeRecorder {
 public:
  FakeRecorder();
  ~FakeRecorder();  // stops
  FakeRecorder(const FakeRecorder&) = delete;
  FakeRecorder& operator=(const FakeRecorder&) = delete;

  // Binds the UDP link port and the HTTP port on 127.0.0.1, both chosen free, and serves.
  std::expected<void, std::string> start(RecorderOptions options = {});
  void stop();
  std::uint16_t udp_port() const { return udp_port_; }
  std::uint16_t http_port() const { return http_port_; }

  // ---- The clock script. Positions are frames; times are the real steady clock. ----
  void run(double pos, double fps);  // runs from `pos` now
  void stop_clock();                 // holds the position reached
  void jump(double pos);             // keeps running or stopped
  void set_fps(double fps);          // the position stays continuous
  void set_folder(std::optional<std::string> folder);
  void set_src(std::optional<std::string> src);  // none: the key is left out
  void set_age_ms(double age_ms);
  // The clock's true position at an instant.
  double position_at(SteadyTime t) const;
  // Stops sending clk while true (the link then goes down); hellos are still logged.
  void set_clock_silent(bool silent);
  // Sends nothing at all (no welcome, no clk) while true.
  void set_silent(bool silent);

  // ---- The project. Each change announces a new state version. ----
  void set_project(nlohmann::json project);
  void set_state_text(std::string raw);  // served as is, for broken bodies
  std::uint64_t sv() const;
  void set_sv(std::uint64_t sv);
  void set_audio(const std::string& id, std::string bytes);

  // ---- HTTP faults. ----
  void set_http_fault(HttpFault fault);
  void set_http_delay(std::chrono::milliseconds delay);
  void set_http_status(int status);

  // ---- Raw datagrams, for garbage and floods. ----
  // From the link port to the peer (false when no hello arrived yet or the send failed).
  bool send_raw(std::string_view bytes);
  // The same from a socket of another port.
  bool send_raw_from_other_port(std::string_view bytes);
  std::optional<std::uint16_t> peer_port() const;

  // ---- The log. ----
  std::vector<ReceivedDatagram> datagrams() const;
  std::vector<ReceivedDatagram> datagrams_of(std::string_view kind) const;
  bool wait_for_datagrams(std::string_view kind, std::size_t count, std::chrono::milliseconds limit) const;
  std::vector<ReceivedRequest> requests() const;
  std::vector<ReceivedRequest> requests_for(std::string_view path_prefix) const;
  bool wait_for_requests(std::string_view path_prefix, std::size_t count,
                         std::chrono::milliseconds limit) const;
  // The bodies posted to "/pads", in arrival order.
  std::vector<std::string> pads() const;
  // How many clk datagrams went out.
  std::uint64_t clk_sent() const;

 private:
  void link_loop();
  void send_clk_locked(SteadyTime now);
  bool send_to_peer(int fd, std::string_view bytes);
  std::string welcome_text_locked() const;
  void install_routes(httplib::Server& server);
  std::expected<void, std::string> listen_http(std::uint16_t port);
  void shut_http();
  double position_locked(SteadyTime t) const;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  RecorderOptions options_;

  // Clock script.
  bool running_ = false;
  double anchor_pos_ = 0.0;
  SteadyTime anchor_t_{};
  double fps_ = 30.0;
  std::optional<std::string> folder_;
  std::optional<std::string> src_ = "clock";
  double age_ms_ = 0.0;
  bool clock_silent_ = false;
  bool silent_ = false;
  std::uint64_t clk_sent_ = 0;

  // Project.
  std::string state_text_ = "{}";
  std::uint64_t sv_ = 1;
  std::map<std::string, std::string> audio_;
  std::vector<std::string> pads_;

  // HTTP.
  HttpFault fault_ = HttpFault::none;
  std::chrono::milliseconds http_delay_{300};
  int http_status_ = 500;
  std::uint64_t release_epoch_ = 0;
  bool stopping_ = false;

  std::vector<ReceivedDatagram> datagrams_;
  std::vector<ReceivedRequest> requests_;

  int udp_fd_ = -1;
  int other_fd_ = -1;
  std::optional<std::uint16_t> peer_port_;
  std::uint16_t udp_port_ = 0;
  bool link_stop_ = false;
  std::thread link_thread_;

  std::unique_ptr<httplib::Server> server_;
  std::thread http_thread_;
  std::uint16_t http_port_ = 0;
};

}  // namespace tamrix::fake
