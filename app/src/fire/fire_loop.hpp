#pragma once
// The firing loop, the thread "tmx-fire": watches the press plan against the show position
// (the recorder's show clock in frames, or the local preview in milliseconds) and presses each
// entry when it falls due: OSC down messages first, then MIDI notes, press reports and log
// entries through the side queue. Pressed entries stay held until their release. Everything is
// polled: each pass reads the engine, decides whether firing is allowed, waits precisely for
// the next due entry (short sleeps, then a busy-wait for the last stretch) and fires.
//
// Start-up calls `start_firing` once, after `start_fire_side`. At exit the exit handler calls
// `request_fire_exit_and_wait`: the loop releases every held press, reports the releases and
// acknowledges, then idles until the process ends.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "fire/held.hpp"
#include "fire/outputs.hpp"
#include "platform/clock.hpp"

namespace tamrix::fire {

inline constexpr const char* fire_thread_name = "tmx-fire";
inline constexpr std::size_t batch_limit = 64;
inline constexpr const char* tempo_address = "/composition/tempocontroller/tempo";

// The process-wide exit request (raised by the exit handler) and the loop's acknowledgement.
std::atomic<bool>& exit_request();
std::atomic<bool>& fire_exit_ack();

struct FireFlags {
  std::atomic<bool>& exit;
  std::atomic<bool>& ack;
};
FireFlags process_fire_flags();

// Whether the trace lines are on: the variable TAMRIX_TRACE is present, whatever its value.
bool trace_wanted(const char* value);

// A recently fired entry: its fire time (engine seconds), its `at` and its identity text.
struct FiredMark {
  double t = 0.0;
  double at = 0.0;
  std::string text;
};

class FireLoop {
 public:
  // `clock` gives the time and does the waiting: the real steady clock in the program, a
  // scripted one in tests (then the last stretch before a press waits on it too).
  FireLoop(std::shared_ptr<engine::Engine> engine, FireOutputs outputs, platform::Clock& clock,
           FireFlags flags, bool trace);

  // One pass of the loop.
  void pass();

  const HeldPresses& held() const { return held_; }
  std::size_t cursor() const { return cursor_; }
  bool firing() const { return was_firing_; }
  double spin() const { return spin_; }

 private:
  struct View;  // what one pass read from the engine
  struct BatchItem {
    std::string text;
    bool skipped = false;
    bool send = false;
    bool report = false;
    bool left = true;  // every output the press sent was handed to the system
    double late = 0.0;
  };

  double engine_now() const;
  double sleep_secs(double t);
  void spin_until(double t);
  void record_oversleep(double over, double now);
  void spin_update();
  bool read_view(View& v, double tc);
  void restart(View& v, bool jumped);
  void tempo_catch_up(const View& v);
  void re_press(const View& v);
  void wait_or_fire(View& v, double tc);
  void fire(View& v);
  void push_mark(double t, const engine::PlanEntry& e, std::string text);
  void log_entry(const engine::PlanEntry& e, double t, double late_s, bool rec, bool live);

  std::shared_ptr<engine::Engine> engine_;
  FireOutputs out_;
  platform::Clock& clock_;
  const bool real_clock_;
  const bool real_time_;  // the thread got a real-time policy: see spin_until
  FireFlags flags_;
  const bool trace_;

  std::uint64_t last_gen_ = UINT64_MAX;
  double last_pos_;
  std::uint64_t last_jump_key_ = 0;
  bool was_firing_ = false;
  std::size_t cursor_ = 0;
  HeldPresses held_;
  std::deque<FiredMark> marks_;
  std::vector<BatchItem> batch_;
  bool repress_pending_ = false;
  double chase_from_ = 0.0;
  double spin_ = 0.002;
  double spin_threshold_ = 0.0025;
  double max_oversleep_ = 0.0;
  double decay_timer_;
  // Trace timing of the pass's steps.
  platform::SteadyTime step_mark_{};
  void trace_step(const char* name);
};

// Runs passes forever (tests: until `stop` is raised).
void run_firing(std::shared_ptr<engine::Engine> engine, FireOutputs outputs, platform::Clock& clock,
                FireFlags flags, const std::atomic<bool>* stop = nullptr);

// Start-up: starts the detached thread "tmx-fire" on the real clock with the process-wide
// flags, asking for real-time scheduling (best effort). False when the thread could not start.
bool start_firing(std::shared_ptr<engine::Engine> engine, FireOutputs outputs);

inline constexpr std::chrono::milliseconds fire_ack_limit{300};

// Waits, checking every 2 ms, until the firing loop acknowledges the exit request or `limit`
// has passed; returns at once when no firing loop runs. True when acknowledged.
bool wait_for_fire_ack(std::chrono::milliseconds limit = fire_ack_limit,
                       platform::Clock& clock = platform::steady_clock());

// The exit handler's side: raises the exit request and waits for the loop's acknowledgement
// in 2 ms steps for at most `limit`, then `grace` more so the releases leave. True when the
// loop acknowledged.
bool request_fire_exit_and_wait(std::chrono::milliseconds limit = fire_ack_limit,
                                std::chrono::milliseconds grace = std::chrono::milliseconds(20),
                                platform::Clock& clock = platform::steady_clock());

}  // namespace tamrix::fire
