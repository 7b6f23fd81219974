#include "midi/learn.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

#include "midi/rt_client.hpp"
#include "platform/clock.hpp"
#include "platform/udp_socket.hpp"
#include "storage/files.hpp"
#include "text/text.hpp"
#include "text/utf8.hpp"
#include "platform/threads.hpp"

namespace tamrix::midi {

namespace {

constexpr std::uint8_t named_datagram_mark = 0x40;  // "@"
constexpr std::size_t max_midi_bytes = 3;
constexpr auto udp_receive_wait = std::chrono::milliseconds(100);
// A period that begins right after another may find the old period's socket still bound
// for one more receive wait; the bind is tried again for this long.
constexpr auto udp_bind_patience = std::chrono::seconds(2);
constexpr auto udp_bind_retry = std::chrono::milliseconds(10);

constexpr std::string_view learn_thread_name = "tmx-midi-learn";

}  // namespace

std::optional<TestPacket> decode_test_datagram(std::span<const std::uint8_t> datagram) {
  TestPacket packet;
  std::span<const std::uint8_t> midi = datagram;
  if (datagram.size() >= 2 && datagram[0] == named_datagram_mark) {
    const auto zero = std::find(datagram.begin() + 1, datagram.end(), std::uint8_t{0});
    if (zero == datagram.end()) return std::nullopt;
    const auto name_start = static_cast<std::size_t>(1);
    const auto name_end = static_cast<std::size_t>(zero - datagram.begin());
    packet.source = text::lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(datagram.data()) + name_start, name_end - name_start));
    midi = datagram.subspan(name_end + 1);
  } else {
    packet.source = std::string(udp_source_name);
  }
  if (midi.empty()) return std::nullopt;
  midi = midi.first(std::min(midi.size(), max_midi_bytes));
  packet.bytes.assign(midi.begin(), midi.end());
  return packet;
}

std::optional<std::uint16_t> test_udp_port(const char* value) {
  if (value == nullptr) return std::nullopt;
  const std::string_view v(value);
  // Only the number itself: blanks around it make the text unreadable like any other character.
  if (v.empty() || text::trim(v) != v) return std::nullopt;
  return text::parse_port(v);
}

// One open source: its client with the input port. What the callback reads lives with the
// client (its callback data), so a client let go of late still finds it.
struct LearnInput {
  struct Route {
    std::weak_ptr<MidiLearn::State> state;
    std::string source;
    std::uint64_t generation;
  };
  std::uint64_t generation = 0;
  RtClientPtr<RtMidiIn> client;
};

struct MidiLearn::State : std::enable_shared_from_this<MidiLearn::State> {
  explicit State(Config c) : config(std::move(c)) {}

  Config config;
  std::atomic<std::uint64_t> generation{0};
  // The generation of the running period, 0 when none runs. Whoever ends a period swaps its
  // own generation for 0, so exactly one ender wins, and an ender of an older period can
  // never end a newer one.
  std::atomic<std::uint64_t> active_generation{0};
  std::atomic<unsigned> seconds{learn_seconds};
  std::atomic<platform::Shell*> shell{nullptr};

  std::mutex inputs_lock;
  std::vector<LearnInput> inputs;

  std::mutex skip_lock;
  std::string last_skipped;

  // The flags of the waiting timeouts, raised when a period ends early.
  std::mutex wake_lock;
  std::vector<std::shared_ptr<std::atomic<bool>>> waiting_timeouts;

  // Starts `body` on a detached thread; false (with the system's text in `why`) when no thread
  // could be started.
  bool spawn(platform::ThreadBody body, std::string* why = nullptr) {
    return config.start_thread(learn_thread_name, platform::ThreadClass::inherited, std::move(body), why);
  }

  void emit(std::string_view name, const json::Value& payload) {
    if (platform::Shell* s = shell.load(std::memory_order_acquire)) s->emit(name, payload);
  }

  void wake_waiters() {
    std::lock_guard hold(wake_lock);
    for (const auto& flag : waiting_timeouts) flag->store(true, std::memory_order_relaxed);
  }

  // Ends the period of `g` when it still runs; true for the one caller that ended it.
  bool end_period(std::uint64_t g) {
    std::uint64_t expected = g;
    if (g == 0 || !active_generation.compare_exchange_strong(expected, 0, std::memory_order_acq_rel))
      return false;
    wake_waiters();
    return true;
  }

  // Disposes of the inputs of every period up to `up_to`.
  void stop_inputs(std::uint64_t up_to) {
    std::vector<LearnInput> closing;
    {
      std::lock_guard hold(inputs_lock);
      for (auto it = inputs.begin(); it != inputs.end();) {
        if (it->generation <= up_to) {
          closing.push_back(std::move(*it));
          it = inputs.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Each client closes its port and leaves the MIDI system on a bounded call.
    for (LearnInput& input : closing) config.calls->dispose(std::move(input.client));
  }

  static void on_message(double, std::vector<unsigned char>* message, void* data) {
    if (message == nullptr || data == nullptr) return;
    const auto* route = static_cast<const LearnInput::Route*>(data);
    if (const std::shared_ptr<State> state = route->state.lock())
      state->on_midi(route->source, *message, route->generation);
  }

  void on_midi(std::string_view source, std::span<const std::uint8_t> bytes, std::uint64_t g) {
    if (g == 0 || active_generation.load(std::memory_order_acquire) != g) return;
    // Read anew for every message, so a preset changed in Resolume applies at once.
    const resfiles::ResolumeMidiMap map = config.read_map();
    std::optional<LearnOutcome> outcome = examine_packet(map, source, bytes);
    if (!outcome) return;
    if (outcome->ends) {
      if (!end_period(g)) return;
      emit("midi-learned", outcome->result);
      // The inputs go on a thread of their own: a callback cannot close its own client. Without
      // one they stay open, hearing nothing for the ended period, until the next `midi_learn`.
      std::string why;
      if (!spawn([self = shared_from_this(), g] { self->stop_inputs(g); }, &why))
        storage::diagnostic(platform::thread_refused_text(
            learn_thread_name, why, "the MIDI learn inputs stay open until learning is asked again"));
      return;
    }
    bool report = false;
    {
      std::lock_guard hold(skip_lock);
      if (outcome->name != last_skipped) {
        last_skipped = outcome->name;
        report = true;
      }
    }
    if (report) emit("midi-learn-skip", skip_value(*outcome));
  }

  // The sources to listen to, each on a client and input port of its own. A source whose
  // client does not answer ends the opening: the system is then not answering anyone.
  std::vector<std::string> open_inputs(std::uint64_t g) {
    MidiCalls& calls = *config.calls;
    std::vector<std::string> names;
    {
      // The listing client lives only for the listing.
      auto lister = make_rt_client<RtMidiIn>(calls, config.systems, learn_client_name);
      if (!lister) return {};
      auto listed = client_port_names(calls, *lister);
      calls.dispose(std::move(*lister));
      if (!listed) return {};
      names = std::move(*listed);
    }
    std::vector<std::string> ports;
    for (const std::string& name : names) {
      // The program's own sources ("Tamrix") are never listened to.
      if (name.empty() || text::lower_ascii(name).find("tamrix") != std::string::npos) continue;
      auto client = make_rt_client<RtMidiIn>(calls, config.systems, learn_client_name);
      if (!client) {
        if (client.error() == CallFault::no_answer) break;
        continue;
      }
      auto route = std::make_shared<LearnInput::Route>(LearnInput::Route{weak_from_this(), name, g});
      LearnInput::Route* data = route.get();
      (*client)->callback_data = std::move(route);
      auto opened = client_call<bool>(calls, *client, [name, data](RtMidiIn& rt) {
        // The source as this client sees it: the first of that exact name.
        std::optional<unsigned> index;
        const unsigned count = rt.getPortCount();
        for (unsigned i = 0; i < count && !index; ++i)
          if (rt.getPortName(i) == name) index = i;
        if (!index) return false;
        rt.setCallback(&State::on_message, data);
        rt.openPort(*index, std::string(learn_port_name));
        return true;
      });
      if (!opened || !*opened) {
        calls.dispose(std::move(*client));
        if (!opened && opened.error() == CallFault::no_answer) break;
        continue;
      }
      ports.push_back(name);
      std::lock_guard hold(inputs_lock);
      inputs.push_back(LearnInput{g, std::move(*client)});
    }
    return ports;
  }

  void run_timeout(unsigned secs, std::uint64_t g) {
    platform::Clock& clock = *config.clock;
    const auto moved_on = [&] { return generation.load() != g || active_generation.load() != g; };
    const auto deadline = clock.now() + std::chrono::seconds(std::max(secs, 1u));
    auto woken = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard hold(wake_lock);
      waiting_timeouts.push_back(woken);
    }
    // Looked at after the flag is listed, so an end that came before cannot be missed. A flag
    // raised while this period still runs is lowered and the wait goes on.
    while (!moved_on() && !clock.wait_until(deadline, woken.get())) {
      std::lock_guard hold(wake_lock);
      woken->store(false, std::memory_order_relaxed);
    }
    {
      std::lock_guard hold(wake_lock);
      std::erase(waiting_timeouts, woken);
    }
    if (moved_on()) return;
    if (!end_period(g)) return;
    stop_inputs(g);
    json::Value timeout = json::Value::object();
    timeout["timeout"] = true;
    emit("midi-learned", timeout);
  }

  // The test input's socket, bound to 127.0.0.1 at `port` before the reply names it, so that
  // a datagram sent right after the reply waits in the socket for the input's thread. The
  // previous period's input lets go of the port within one receive wait; the bind is tried
  // again meanwhile, on the real clock, as the main thread waits here.
  std::optional<platform::UdpSocket> bind_test_input(std::uint16_t port) {
    auto socket = platform::UdpSocket::create();
    int error = socket ? 0 : socket.error();
    if (socket) {
      platform::Clock& real = platform::steady_clock();
      const auto bind_deadline = real.now() + udp_bind_patience;
      for (;;) {
        error = socket->bind(platform::UdpAddress::loopback, port);
        if (error != EADDRINUSE || real.now() >= bind_deadline) break;
        real.wait_for(udp_bind_retry, nullptr);
      }
      if (error == 0)
        error = socket->set_receive_timeout(
            std::chrono::duration_cast<std::chrono::microseconds>(udp_receive_wait));
      if (error == 0) return std::move(*socket);
    }
    storage::diagnostic("the MIDI learn test input cannot listen on 127.0.0.1:" + std::to_string(port) +
                        " (" + std::string(std::strerror(error)) + ")");
    return std::nullopt;
  }

  void run_udp_input(const platform::UdpSocket& socket, unsigned secs, std::uint64_t g) {
    platform::Clock& clock = *config.clock;
    const auto deadline = clock.now() + std::chrono::seconds(std::max(secs, 1u));
    std::array<std::uint8_t, max_test_datagram> buffer{};
    while (active_generation.load(std::memory_order_acquire) == g && clock.now() < deadline) {
      const ssize_t n = socket.receive(std::span<std::uint8_t>(buffer));
      if (n <= 0) continue;
      const auto packet = decode_test_datagram(std::span(buffer.data(), static_cast<std::size_t>(n)));
      if (packet) on_midi(packet->source, packet->bytes, g);
    }
  }

  json::Value start(platform::Shell& s, bool on) {
    platform::Shell* none = nullptr;
    shell.compare_exchange_strong(none, &s, std::memory_order_acq_rel);

    const std::uint64_t g = generation.fetch_add(1) + 1;
    stop_inputs(std::numeric_limits<std::uint64_t>::max());
    {
      std::lock_guard hold(skip_lock);
      last_skipped.clear();
    }
    active_generation.store(on ? g : 0, std::memory_order_release);
    wake_waiters();  // the previous period's timeout ends here, without an event
    if (!on) {
      json::Value off = json::Value::object();
      off["on"] = false;
      return off;
    }

    std::vector<std::string> ports = open_inputs(g);
    const unsigned secs = seconds.load();
    // Every input the reply lists already listens when it is sent.
    if (const auto udp = test_udp_port(std::getenv(udp_port_variable))) {
      if (std::optional<platform::UdpSocket> socket = bind_test_input(*udp)) {
        std::string why;
        if (spawn([self = shared_from_this(), secs, g,
                   socket = std::move(*socket)] { self->run_udp_input(socket, secs, g); },
                  &why))
          ports.emplace_back(udp_source_name);
        else
          storage::diagnostic(
              platform::thread_refused_text(learn_thread_name, why, "MIDI learn has no UDP test input"));
      }
    }
    // Without its timer the period would never end: it ends at once, with an error result.
    std::string why;
    if (!spawn([self = shared_from_this(), secs, g] { self->run_timeout(secs, g); }, &why)) {
      end_period(g);
      stop_inputs(g);
      json::Value result = json::Value::object();
      result["error"] =
          platform::thread_refused_text(learn_thread_name, why, "MIDI learn cannot time its wait");
      result["msgs"] = json::Value::array();
      emit("midi-learned", result);
      json::Value off = json::Value::object();
      off["on"] = false;
      return off;
    }

    const resfiles::ResolumeMidiMap map = config.read_map();
    std::vector<std::string> missing;
    for (const resolume::MidiShortcut& sc : map.shortcuts) {
      if (sc.device.empty() || std::find(missing.begin(), missing.end(), sc.device) != missing.end())
        continue;
      const bool reached = std::any_of(ports.begin(), ports.end(),
                                       [&](const std::string& p) { return port_names_match(sc.device, p); });
      if (!reached) missing.push_back(sc.device);
    }
    json::Value reply = json::Value::object();
    reply["app"] = map.app;
    reply["error"] = map.error ? json::Value(*map.error) : json::Value(nullptr);
    reply["mapped"] = map.shortcuts.size();
    reply["missing"] = missing;
    reply["on"] = true;
    reply["ports"] = ports;
    reply["preset"] = map.preset;
    return reply;
  }
};

MidiLearn::MidiLearn() : MidiLearn(Config{}) {}

MidiLearn::MidiLearn(Config config) : state_(std::make_shared<State>(std::move(config))) {}

MidiLearn::~MidiLearn() {
  state_->generation.fetch_add(1);
  state_->active_generation.store(0);
  state_->wake_waiters();
  state_->stop_inputs(std::numeric_limits<std::uint64_t>::max());
}

json::Value MidiLearn::start(platform::Shell& shell, bool on) { return state_->start(shell, on); }

void MidiLearn::on_midi(std::string_view source, std::span<const std::uint8_t> bytes,
                        std::uint64_t generation) {
  state_->on_midi(source, bytes, generation);
}

void MidiLearn::stop_inputs() { state_->stop_inputs(std::numeric_limits<std::uint64_t>::max()); }

void MidiLearn::set_period_seconds(unsigned seconds) { state_->seconds.store(std::max(seconds, 1u)); }

std::uint64_t MidiLearn::generation() const { return state_->generation.load(); }

bool MidiLearn::active() const { return state_->active_generation.load() != 0; }

}  // namespace tamrix::midi
