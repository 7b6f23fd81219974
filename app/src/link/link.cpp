/*
 * Keeps the recorder link alive by repeating one round: hello, at most one datagram, finished
 * fetches, link status and perhaps a new fetch. The age of the show clock's last_t decides whether
 * the link is up. The announced version sv is compared with svLoaded to decide a fetch, whose
 * result returns through the results_ channel and is installed on the link thread. start_link
 * opens the socket and starts the thread, and run_link owns the LinkRunner there.
 */
#include "link/link.hpp"

#include <cmath>
#include <cstdio>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/loop_guard.hpp"
#include "engine/presses.hpp"
#include "link/cue_push.hpp"
#include "platform/threads.hpp"

namespace tamrix::link {

LinkRunner::LinkRunner(std::shared_ptr<engine::Engine> engine, std::shared_ptr<LinkSocket> socket,
                       std::string hello, platform::Clock& clock, StateFetchStarter start_fetch)
    : engine_(std::move(engine)),
      socket_(std::move(socket)),
      hello_(std::move(hello)),
      clock_(clock),
      start_fetch_(std::move(start_fetch)),
      buffer_(std::make_unique<std::array<char, 65536>>()),
      results_(engine::make_channel<StateFetchResult>()) {
  last_hello_ = now() - 10.0;  // the first hello goes out at once
}

// Seconds since the engine's epoch. The show clock's last_t is set on this same scale, which is
// what lets update_link_status subtract the two.
double LinkRunner::now() const {
  return std::chrono::duration<double>(clock_.now() - engine_->epoch).count();
}

void LinkRunner::round() {
  // Say hello to the recorder every hello interval.
  if (now() - last_hello_ >= hello_interval) {
    (void)socket_->send_to_recorder(hello_);
    // Set whether or not the send worked, so a failed hello waits for the next interval.
    last_hello_ = now();
  }
  // Take at most one datagram.
  if (const std::optional<Received> got = socket_->receive(*buffer_)) {
    // Only the recorder speaks here: a loopback sender at the recorder's port.
    if (got->loopback && got->port == tc_port()) handle(got->size);
  }
  // Install finished project fetches, then update the link status and start a fetch when due.
  drain_results();
  // Results are drained first, so a finished fetch has cleared in_flight_ and updated svLoaded
  // before maybe_fetch looks at them in the same round.
  const bool linked = update_link_status();
  maybe_fetch(linked);
}

void LinkRunner::handle(std::size_t size) {
  // Just the received bytes are parsed; the rest of the buffer may hold an earlier, longer
  // datagram.
  std::optional<RecorderDatagram> datagram = parse_recorder_datagram(std::string_view(buffer_->data(), size));
  if (!datagram) return;
  if (const auto* clk = std::get_if<ClkReport>(&*datagram)) {
    handle_clk(*clk);
  } else {
    handle_welcome(std::get<Welcome>(*datagram));
  }
}

void LinkRunner::handle_clk(const ClkReport& clk) {
  const double t = now();
  bool changed = false;
  bool folder_changed = false;
  // The comparison with the old values happens while the clock is held, and the flags carry its
  // outcome out, so the rebuild runs after the clock is released.
  engine_->show_clock.with([&](engine::ShowClock& c) {
    const bool was_running = c.running;
    const double was_fps = c.fps;
    const std::optional<std::string> was_folder = c.folder;
    c.update_ms(t, clk.run, clk.pos, clk.fps, clk.folder, clk.src, clk.ms, clk.age_ms / 1000.0);
    // A new position alone does not mark the engine dirty; a start, a stop or a new frame rate
    // does.
    changed = c.running != was_running || std::fabs(c.fps - was_fps) > 1e-9;
    folder_changed = c.folder != was_folder;
  });
  if (clk.sv) engine_->link_state.with([&](engine::LinkState& l) { l.sv = *clk.sv; });
  if (folder_changed) engine::engine_rebuild(*engine_);  // the folder decides which music is planned
  if (changed) engine_->mark_dirty();
}

void LinkRunner::handle_welcome(const Welcome& welcome) {
  engine_->link_state.with([&](engine::LinkState& l) {
    // The port and version text are overwritten even when the welcome lacks them, giving 0 and
    // empty, while an absent sv keeps the old one.
    l.http = welcome.http;
    l.tcVer = welcome.ver;
    if (welcome.sv) l.sv = *welcome.sv;
  });
  const double t = now();
  // A welcome alone keeps the link up for a while.
  engine_->show_clock.with([&](engine::ShowClock& c) {
    // With last_t at 10.0, a welcome at 10.5 changes nothing, but one at 11.5 moves last_t to 11.5
    // and so holds the link until 13.5.
    if (t - c.last_t > welcome_refresh) c.last_t = t;
  });
}

void LinkRunner::drain_results() {
  while (std::optional<StateFetchResult> result = results_.second.try_recv()) {
    if (auto* error = std::get_if<std::string>(&*result)) {
      std::fprintf(stderr, "[Tamrix] Tovalic /state: %s\n", error->c_str());
      // A failure at 20.0 blocks the next fetch until 21.5. A successful load sets no such pause.
      next_fetch_ = now() + fetch_retry;
      in_flight_ = false;
    } else {
      install(std::move(std::get<LoadedProject>(*result)));
      in_flight_ = false;
    }
  }
}

// The jobs are collected before the state is moved into the engine, because they are read from its
// music list.
void LinkRunner::install(LoadedProject project) {
  const auto known = engine_->tc_audio_hashes.copy();
  std::vector<engine::AnalysisJob> jobs;
  std::unordered_set<std::string> queued;
  for (const show::TcMusic& m : project.state.music) {
    // The insert stands last, so a hash is queued once even if several music entries share it, and
    // known hashes are skipped.
    if (!m.audio || known.contains(*m.audio) || !queued.insert(*m.audio).second) continue;
    jobs.emplace_back(engine::RecorderAudioJob{*m.audio, m.name, m.mime});
  }
  engine_->tc_state.set(std::move(project.state));
  // If the recorder announced version 8 while version 7 was loading, svLoaded becomes 7, still
  // differs from sv, and another fetch follows.
  engine_->link_state.with([&](engine::LinkState& l) { l.svLoaded = project.sv; });
  for (engine::AnalysisJob& job : jobs) engine::submit_job(*engine_, std::move(job));
  engine::engine_rebuild(*engine_);
  engine_->mark_dirty();
}

bool LinkRunner::update_link_status() {
  const double t = now();
  const double last_t = engine_->show_clock.with([](const engine::ShowClock& c) { return c.last_t; });
  // An age of exactly 2.0 seconds already counts as down.
  const bool linked = t - last_t < link_timeout;
  // Stored before spawn_cue_push below, which reads this flag and does nothing while it is false.
  engine_->link_state.with([&](engine::LinkState& l) { l.linked = linked; });
  if (linked != linked_) {
    linked_ = linked;
    engine_->mark_dirty();
    if (linked) {
      // No longer equal to the announced version, so the project is loaded again after a reconnect
      // even if its version did not change.
      engine_->link_state.with([](engine::LinkState& l) { l.svLoaded = reload_sv; });
      link::spawn_cue_push(*engine_);
    } else {
      // Without reports the show cannot be followed, so the clock is stopped before the rebuild
      // that uses it.
      engine_->show_clock.with([](engine::ShowClock& c) { c.running = false; });
      engine::engine_rebuild(*engine_);
    }
  }
  return linked;
}

void LinkRunner::maybe_fetch(bool linked) {
  // One snapshot, so the version and the port handed to the fetch belong together.
  const engine::LinkState l = engine_->link_state.copy();
  if (!linked || l.http == 0 || l.sv == l.svLoaded || in_flight_ || now() < next_fetch_) return;
  // One fetch at a time: this stays set until drain_results takes the result or the start fails.
  in_flight_ = true;
  if (!start_fetch_(results_.first, l.sv, l.http)) {
    // No thread for the fetch: a later round tries again, not before the retry pause.
    in_flight_ = false;
    next_fetch_ = now() + fetch_retry;
  }
}

// A raised stop is noticed between rounds, so the current round still finishes.
void run_link(std::shared_ptr<engine::Engine> engine, std::shared_ptr<LinkSocket> socket, std::string hello,
              platform::Clock& clock, const std::atomic<bool>* stop) {
  LinkRunner runner(std::move(engine), std::move(socket), std::move(hello), clock);
  engine::LoopGuard guard(link_thread_name, stderr, clock);
  while (stop == nullptr || !stop->load(std::memory_order_acquire)) (void)guard.pass([&] { runner.round(); });
}

bool start_link(std::shared_ptr<engine::Engine> engine, std::string hello) {
  auto socket = LinkSocket::open();
  if (!socket) {
    std::fprintf(stderr, "[Tamrix] link socket: %s\n", socket.error().c_str());
    return false;
  }
  // The slot is filled before the thread starts. It stays filled if the thread is refused and this
  // returns false.
  set_link_socket(*socket);
  return platform::start_thread(
      link_thread_name, platform::ThreadClass::inherited,
      [engine = std::move(engine), socket = *socket, hello = std::move(hello)]() mutable {
        run_link(std::move(engine), std::move(socket), std::move(hello), platform::steady_clock());
      });
}

}  // namespace tamrix::link
