#pragma once
// The recorder link, the thread "tmx-link": the only reader of the link socket. Each round it
// says hello every half second, takes at most one datagram (waiting at most 100 ms), feeds the
// show clock from "clk", notes the recorder's HTTP port and state version from "welcome",
// installs the projects the state fetch brings, decides whether the link is up, and starts a
// fetch when the recorder announces a version not loaded yet.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "engine/channel.hpp"
#include "engine/engine.hpp"
#include "link/datagrams.hpp"
#include "link/link_socket.hpp"
#include "link/state_fetch.hpp"
#include "platform/clock.hpp"

namespace tamrix::link {

inline constexpr const char* link_thread_name = "tmx-link";
inline constexpr double hello_interval = 0.5;   // seconds between hellos
inline constexpr double link_timeout = 2.0;     // the link is up while the last report is younger
inline constexpr double welcome_refresh = 1.0;  // a welcome this long after the last report refreshes it
inline constexpr double fetch_retry = 1.5;      // after a failed load, the next starts no earlier
inline constexpr std::uint64_t reload_sv = UINT64_MAX;  // `svLoaded` that makes the project load again

class LinkRunner {
 public:
  LinkRunner(std::shared_ptr<engine::Engine> engine, std::shared_ptr<LinkSocket> socket, std::string hello,
             platform::Clock& clock, StateFetchStarter start_fetch = start_state_fetch);

  // One round of the link.
  void round();
  bool fetch_in_flight() const { return in_flight_; }

 private:
  double now() const;
  void handle(std::size_t size);
  void handle_clk(const ClkReport& clk);
  void handle_welcome(const Welcome& welcome);
  void drain_results();
  void install(LoadedProject project);
  bool update_link_status();
  void maybe_fetch(bool linked);

  std::shared_ptr<engine::Engine> engine_;
  std::shared_ptr<LinkSocket> socket_;
  std::string hello_;
  platform::Clock& clock_;
  StateFetchStarter start_fetch_;

  double last_hello_;
  bool linked_ = false;
  bool in_flight_ = false;
  double next_fetch_ = 0.0;
  std::unique_ptr<std::array<char, 65536>> buffer_;
  // The fetch threads' results; the runner keeps one sender to copy for each fetch.
  std::pair<engine::Sender<StateFetchResult>, engine::Receiver<StateFetchResult>> results_;
};

// The body of "tmx-link": rounds until `stop` (when given) is raised; never returns otherwise.
void run_link(std::shared_ptr<engine::Engine> engine, std::shared_ptr<LinkSocket> socket, std::string hello,
              platform::Clock& clock, const std::atomic<bool>* stop = nullptr);

// Start-up step: opens the link socket, keeps it in the process slot and starts "tmx-link".
// Without a socket there is no link thread, and "[Tamrix] link socket: {error}" goes to
// standard error. False when either could not be made.
bool start_link(std::shared_ptr<engine::Engine> engine, std::string hello);

}  // namespace tamrix::link
