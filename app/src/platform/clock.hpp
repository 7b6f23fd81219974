#pragma once
// The time source of code that waits or measures time. Loops (the Resolume watcher, the
// recorder link, the event pump) read the time and sleep through a `Clock`, so tests hand
// them a `ManualClock` and move time forward step by step instead of sleeping. The firing
// loop's accuracy is measured on the real clock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

namespace tamrix::platform {

using SteadyTime = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime now() const = 0;
  // Blocks until `deadline` by this clock has come or `stop` (when given) is raised.
  // True when the deadline came, false when stopped first.
  virtual bool wait_until(SteadyTime deadline, const std::atomic<bool>* stop) = 0;
  bool wait_for(std::chrono::nanoseconds pause, const std::atomic<bool>* stop) {
    return wait_until(now() + pause, stop);
  }
};

// The process's real steady clock. A raised stop flag ends a wait within 20 ms.
Clock& steady_clock();

// The calendar time, for dates written into file names and reports only; never for
// measuring or waiting.
std::chrono::system_clock::time_point wall_clock_now();

// A clock that moves only when a test moves it. Waits end when `advance` or `set` reaches
// their deadline, or when their stop flag is raised (looked at every few milliseconds).
class ManualClock final : public Clock {
 public:
  explicit ManualClock(SteadyTime start = SteadyTime{} + std::chrono::hours(1)) : now_(start) {}

  SteadyTime now() const override;
  bool wait_until(SteadyTime deadline, const std::atomic<bool>* stop) override;

  // Both only move the time forward: a step back is ignored, as a steady clock never
  // goes back.
  void advance(std::chrono::nanoseconds by);
  void set(SteadyTime to);

  // How many waits have begun since the clock was made. Tests wait for a loop to block
  // before they move time, so every step is seen.
  std::uint64_t waits_begun() const;
  // Waits (on the real clock, at most `timeout`) until `waits_begun() >= count`.
  bool wait_for_waits(std::uint64_t count, std::chrono::milliseconds timeout) const;
  // How many waits are blocked right now.
  std::uint64_t waiting() const;
  // The earliest deadline among the blocked waits; nothing when none is blocked. Lets a
  // test read the exact length of the pause a loop has begun.
  std::optional<SteadyTime> next_deadline() const;

 private:
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  SteadyTime now_;
  std::uint64_t waits_begun_ = 0;
  std::multiset<SteadyTime> deadlines_;  // one per blocked wait
};

}  // namespace tamrix::platform
