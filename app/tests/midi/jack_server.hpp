#pragma once
// A JACK server of its own for a test program: `jackd` with the dummy backend under a name
// no other run uses, found by this process's JACK clients through JACK_DEFAULT_SERVER, and
// stopped by its pid. Plus a JACK client with one MIDI input port that keeps every event it
// receives, in arrival order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "midi/bounded.hpp"

extern char** environ;

namespace tamrix::midi::test {

// Calls into the MIDI library for tests of what the calls do, not of how long they may take:
// a bound no loaded machine reaches, so no call of theirs is ever abandoned.
inline std::shared_ptr<MidiCalls> patient_calls() {
  return std::make_shared<MidiCalls>(std::chrono::seconds(60));
}

inline void quiet_jack_messages() {
  jack_set_error_function(+[](const char*) {});
  jack_set_info_function(+[](const char*) {});
}

class JackServer {
 public:
  // Starts the server and waits (at most 10 s) until a client can reach it.
  JackServer() {
    quiet_jack_messages();
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    const std::string jackd = find_jackd();
    if (jackd.empty()) return;
    // JACK keeps a registry of at most eight servers and frees the entry of a server that died
    // without ending cleanly (one killed below, say) only when a server of the same name starts
    // again. The test servers therefore take their names from a small set, the first one no
    // live server holds, so a killed server's entry is taken back by a later run.
    for (int slot = 0; slot < name_slots && !running_; ++slot) {
      name_ = "tmx-test-" + std::to_string(slot);
      ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
      if (reachable()) continue;  // another run's server
      start(jackd);
    }
  }

  ~JackServer() { stop(); }
  JackServer(const JackServer&) = delete;
  JackServer& operator=(const JackServer&) = delete;

  bool running() const { return running_; }

 private:
  static constexpr int name_slots = 6;

  // Whether a client can reach the server JACK_DEFAULT_SERVER names.
  static bool reachable() {
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("tmx-probe", JackNoStartServer, &status);
    if (probe == nullptr) return false;
    jack_client_close(probe);
    return true;
  }

  void start(const std::string& jackd) {
    std::vector<std::string> args{jackd, "-n", name_, "-d", "dummy", "-r", "48000", "-p", "1024"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int rc = ::posix_spawn(&pid_, jackd.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // A server that ended (its name taken after all, or the registry full) is not ours.
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      if (reachable()) {
        // A server that loses the name to another run's one ends at once; a client reaching
        // that other server meanwhile must not be taken for ours.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          return;
        }
        running_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    // Bounded: a server that does not end within 20 s is killed.
    for (int i = 0; i < 400; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  static std::string find_jackd() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
      const std::filesystem::path p = std::filesystem::path(dir) / "jackd";
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
    return {};
  }

  std::string name_;
  pid_t pid_ = -1;
  bool running_ = false;
};

// A fixture whose suite shares one JACK server, since starting one takes a moment. A test
// that needs it skips itself when `server_running()` is false.
template <class Base = ::testing::Test>
class JackSuite : public Base {
 protected:
  using Base::Base;
  static void SetUpTestSuite() { server_ = new JackServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static bool server_running() { return server_ != nullptr && server_->running(); }

 private:
  static inline JackServer* server_ = nullptr;
};

// A JACK client "tmx-sink" with the MIDI input port "in".
class MidiSink {
 public:
  MidiSink() {
    jack_status_t status{};
    client_ = jack_client_open("tmx-sink", JackNoStartServer, &status);
    if (!client_) return;
    port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback(client_, &MidiSink::process, this);
    jack_activate(client_);
  }
  ~MidiSink() {
    if (client_) jack_client_close(client_);
  }
  MidiSink(const MidiSink&) = delete;
  MidiSink& operator=(const MidiSink&) = delete;

  bool ok() const { return client_ && port_; }
  jack_client_t* client() const { return client_; }
  std::string port_name() const { return jack_port_name(port_); }

  // Waits (at most `timeout`) until something is connected to the input port. The server
  // takes a new connection into its graph at the start of a later cycle, and a message sent
  // before that goes nowhere; on a loaded machine that can be many milliseconds after
  // jack_connect returned, so a test waits for it before it sends.
  bool wait_connected(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (jack_port_connected(port_) <= 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Waits (at most `timeout`) until `count` messages have arrived; gives every one so far.
  std::vector<std::vector<std::uint8_t>> wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      {
        std::lock_guard hold(lock_);
        if (messages_.size() >= count || std::chrono::steady_clock::now() >= deadline) return messages_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto* sink = static_cast<MidiSink*>(self);
    void* buffer = jack_port_get_buffer(sink->port_, frames);
    const jack_nframes_t n = jack_midi_get_event_count(buffer);
    std::lock_guard hold(sink->lock_);
    for (jack_nframes_t i = 0; i < n; ++i) {
      jack_midi_event_t event;
      if (jack_midi_event_get(&event, buffer, i) == 0)
        sink->messages_.emplace_back(event.buffer, event.buffer + event.size);
    }
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::mutex lock_;
  std::vector<std::vector<std::uint8_t>> messages_;
};

// A JACK client with the MIDI output port "out": a MIDI source whose messages go out, one per
// process cycle, in the order they were given.
class MidiSource {
 public:
  explicit MidiSource(const std::string& name = "tmx-source") {
    jack_status_t status{};
    client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!client_) return;
    port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &MidiSource::process, this);
    jack_activate(client_);
  }
  ~MidiSource() {
    if (client_) jack_client_close(client_);
  }
  MidiSource(const MidiSource&) = delete;
  MidiSource& operator=(const MidiSource&) = delete;

  bool ok() const { return client_ && port_; }
  jack_client_t* client() const { return client_; }
  std::string port_name() const { return jack_port_name(port_); }

  void send(std::vector<std::uint8_t> message) {
    std::lock_guard hold(lock_);
    queue_.push_back(std::move(message));
  }

 private:
  static int process(jack_nframes_t frames, void* self) {
    auto* source = static_cast<MidiSource*>(self);
    void* buffer = jack_port_get_buffer(source->port_, frames);
    jack_midi_clear_buffer(buffer);
    std::unique_lock hold(source->lock_, std::try_to_lock);
    if (!hold || source->queue_.empty()) return 0;
    const std::vector<std::uint8_t>& m = source->queue_.front();
    jack_midi_event_write(buffer, 0, m.data(), m.size());
    source->queue_.erase(source->queue_.begin());
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* port_ = nullptr;
  std::mutex lock_;
  std::vector<std::vector<std::uint8_t>> queue_;
};

// Whether a JACK client of that exact name exists, asked through `client`.
inline bool jack_client_exists(jack_client_t* client, const std::string& name) {
  char* uuid = jack_get_uuid_for_client_name(client, name.c_str());
  if (!uuid) return false;
  jack_free(uuid);
  return true;
}

// How many clients named `base`, or `base` with the suffix JACK gives a later client of the
// same name ("-01" to "-99"), exist.
inline std::size_t jack_clients_named(jack_client_t* client, const std::string& base) {
  std::size_t n = jack_client_exists(client, base) ? 1 : 0;
  for (int i = 1; i <= 99; ++i) {
    const std::string suffix = (i < 10 ? "-0" : "-") + std::to_string(i);
    if (jack_client_exists(client, base + suffix)) ++n;
  }
  return n;
}

}  // namespace tamrix::midi::test
