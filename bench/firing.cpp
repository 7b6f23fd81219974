// Firing accuracy: the firing loop presses a recorder plan against a running show clock and
// every press is an OSC message, sent by the program's own OSC sender, to a receiver on loopback. The
// lateness of a press is its arrival time at the listener minus the time the show clock says it was due,
// measured at the receiver. Runs at 10, 100 and 1000 presses per second while the analysis works on another
// song on a second thread.
//
// Target: p99 under 1 ms at 1000 presses per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/analyze.hpp"
#include "fire/fire_loop.hpp"
#include "osc/osc.hpp"  // the program's own sender
#include "platform/clock.hpp"
#include "platform/realtime.hpp"
#include "platform/threads.hpp"
#include "signals/signals.hpp"
#include "analysis_job/analyze_options.hpp"

namespace {

using namespace tamrix;
using namespace std::chrono_literals;

constexpr double kFps = 25.0;
constexpr double kLeadIn = 0.5;  // seconds from the start of the clock to the first press

struct Rate {
  int per_second;
  double seconds;
};

// Kernel times are on the real-time clock; this offset brings them to the steady clock. The
// real-time clock is read between two steady readings, and the closest pair of a few tries
// counts: a pair split by a preemption would shift every arrival by as much.
std::chrono::nanoseconds realtime_to_steady() {
  std::chrono::nanoseconds best_offset{}, best_span = std::chrono::nanoseconds::max();
  for (int i = 0; i < 50; ++i) {
    const auto before = std::chrono::steady_clock::now();
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const auto after = std::chrono::steady_clock::now();
    const auto span = std::chrono::duration_cast<std::chrono::nanoseconds>(after - before);
    if (span >= best_span) continue;
    best_span = span;
    const auto steady = before.time_since_epoch() + span / 2;
    best_offset = std::chrono::duration_cast<std::chrono::nanoseconds>(steady) -
                  (std::chrono::seconds(real.tv_sec) + std::chrono::nanoseconds(real.tv_nsec));
  }
  return best_offset;
}

// The receiving end: a UDP socket on loopback whose datagrams carry the kernel's arrival time
// (SO_TIMESTAMPNS), so the receiving thread's own scheduling does not count. Each press is the
// OSC message "/bench" ",i" <index>; the index is its last four bytes.
class Receiver {
 public:
  Receiver() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    const int buffer = 8 << 20;
    (void)::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    const timeval wait{0, 50000};
    (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    offset_ = realtime_to_steady();
    thread_ = std::thread([this] { run(); });
  }
  ~Receiver() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }
  // (index, arrival) of every press so far.
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> arrivals() const {
    std::lock_guard hold(lock_);
    return arrivals_;
  }
  std::size_t wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::size_t n = arrivals().size();
      if (n >= count || std::chrono::steady_clock::now() >= deadline) return n;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  void run() {
    char data[256];
    char control[256];
    while (!stop_.load()) {
      iovec io{data, sizeof data};
      msghdr msg{};
      msg.msg_iov = &io;
      msg.msg_iovlen = 1;
      msg.msg_control = control;
      msg.msg_controllen = sizeof control;
      const ssize_t n = ::recvmsg(fd_, &msg, 0);
      if (n < 4) continue;
      auto arrival = std::chrono::steady_clock::now();
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        arrival = std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec) + offset_));
      }
      const auto* b = reinterpret_cast<const unsigned char*>(data + n - 4);
      const int index = static_cast<int>((std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                                         (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]});
      std::lock_guard hold(lock_);
      arrivals_.emplace_back(index, arrival);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::chrono::nanoseconds offset_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> arrivals_;
};

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Keeps the analysis busy on its own song until stopped; counts the analyses it finished.
void analyse_forever(const std::atomic<bool>& stop, std::atomic<int>& done) {
  platform::name_this_thread("tmx-analysis");
  platform::set_this_thread_class(platform::ThreadClass::utility);
  const signals::StereoSong song = signals::demo_song(60.0, 44100, 128.0);
  decode::MonoAudio mono;
  mono.rate = song.rate;
  mono.samples.resize(song.left.size());
  for (std::size_t i = 0; i < song.left.size(); ++i) mono.samples[i] = 0.5f * (song.left[i] + song.right[i]);
  while (!stop.load()) {
    analysis::AnalyzeOptions options;
    analysis_job::add_process_options(options);
    (void)analysis::analyze(mono, options, {});
    ++done;
  }
}

void run_rate(const Rate& rate, const Receiver& listener) {
  auto engine = engine::make_engine("/nonexistent", default_settings());
  engine->settings.with([](Settings& s) {
    s.when = ArmWhen::play;
    s.midiOut = false;
    s.latencyMs = 0.0;
  });
  engine->link_state.with([](engine::LinkState& l) { l.linked = true; });

  const int count = static_cast<int>(rate.per_second * rate.seconds);
  const std::size_t before = listener.arrivals().size();
  auto plan = std::make_shared<engine::Plan>();
  plan->folder = "bench";
  plan->scale = kFps;
  for (int i = 0; i < count; ++i) {
    auto job = std::make_shared<engine::PressJob>();
    job->pad = "P";
    job->hold_ms = 5;
    job->down.push_back({"127.0.0.1", "/bench", {OscArg{OscArgKind::int_, i}}, listener.port()});
    const double at = kFps * (kLeadIn + static_cast<double>(i) / rate.per_second);
    plan->entries.push_back(engine::PlanEntry{"bench", job, at, 0.0, pressplan::PressOrigin::pad});
  }
  const auto entries = plan->entries;
  engine->plan.set(std::move(plan));
  engine->plan_gen.fetch_add(1);

  const double start = engine->now() + 0.2;
  engine->show_clock.with([&](engine::ShowClock& c) {
    c.running = true;
    c.fps = kFps;
    c.folder = "bench";
    c.anchor_t = start;
    c.anchor_pos = 0.0;
  });

  std::atomic<bool> exit{false}, ack{false}, stop{false}, feeding{true};
  fire::FireOutputs out{[&](const engine::OscMessage& m) { return engine->osc.send(m); },
                        [](std::string_view, bool, std::uint8_t) { return true; }, [](fire::SideMessage) {}};
  // Clock reports as the link would feed them, ten a second.
  std::thread reports([&] {
    while (feeding.load()) {
      const double now = engine->now();
      engine->show_clock.with([&](engine::ShowClock& c) { c.last_t = now; });
      std::this_thread::sleep_for(100ms);
    }
  });
  std::thread firing([&] {
    platform::name_this_thread(fire::fire_thread_name);
    platform::request_timing_priority();
    fire::run_firing(engine, out, platform::steady_clock(), fire::FireFlags{exit, ack}, &stop);
  });

  const auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::duration<double>(rate.seconds + kLeadIn + 3.0));
  (void)listener.wait_for(before + static_cast<std::size_t>(count), timeout);
  const auto arrivals = listener.arrivals();
  stop.store(true);
  feeding.store(false);
  firing.join();
  reports.join();

  std::vector<double> late_ms;
  for (std::size_t k = before; k < arrivals.size(); ++k) {
    const auto i = static_cast<std::size_t>(arrivals[k].first);
    if (i >= entries.size()) continue;
    const double due = start + entries[i].at / kFps;
    const double at = std::chrono::duration<double>(arrivals[k].second - engine->epoch).count();
    late_ms.push_back((at - due) * 1000.0);
  }
  std::printf(
      "%5d presses/s: %5zu of %5d received  p50 %7.3f ms  p99 %7.3f ms  worst %7.3f ms  earliest %7.3f ms\n",
      rate.per_second, late_ms.size(), count, percentile(late_ms, 0.5), percentile(late_ms, 0.99),
      late_ms.empty() ? 0.0 : *std::max_element(late_ms.begin(), late_ms.end()),
      late_ms.empty() ? 0.0 : *std::min_element(late_ms.begin(), late_ms.end()));
}

}  // namespace

int main() {
  Receiver listener;
  if (listener.port() == 0) {
    std::fprintf(stderr, "no receiving socket could be bound\n");
    return 1;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> analyses{0};
  std::thread analysis(analyse_forever, std::cref(stop), std::ref(analyses));
  std::this_thread::sleep_for(500ms);  // the analysis is under way before the first press

  std::printf("firing accuracy: arrival at the OSC listener minus due time (target p99 < 1 ms at 1000/s)\n");
  for (const Rate& r : {Rate{10, 10.0}, Rate{100, 5.0}, Rate{1000, 3.0}}) run_rate(r, listener);

  stop.store(true);
  analysis.join();
  std::printf("analyses of the other song finished meanwhile: %d\n", analyses.load());
  return 0;
}
