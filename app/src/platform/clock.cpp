#include "platform/clock.hpp"

#include <algorithm>
#include <thread>

namespace tamrix::platform {

namespace {

// How often a waiting thread looks at its stop flag.
constexpr std::chrono::milliseconds kStopLookInterval{20};
constexpr std::chrono::milliseconds kManualStopLookInterval{5};

bool raised(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

class RealClock final : public Clock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }

  bool wait_until(SteadyTime deadline, const std::atomic<bool>* stop) override {
    if (!stop) {
      std::this_thread::sleep_until(deadline);
      return true;
    }
    // The deadline is looked at first, so a wait whose deadline has come reports it
    // even when the flag is raised too, as the manual clock does.
    for (;;) {
      const SteadyTime t = now();
      if (t >= deadline) return true;
      if (raised(stop)) return false;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(deadline - t, kStopLookInterval));
    }
  }
};

}  // namespace

std::chrono::system_clock::time_point wall_clock_now() { return std::chrono::system_clock::now(); }

Clock& steady_clock() {
  static RealClock clock;
  return clock;
}

SteadyTime ManualClock::now() const {
  std::lock_guard guard(lock_);
  return now_;
}

bool ManualClock::wait_until(SteadyTime deadline, const std::atomic<bool>* stop) {
  std::unique_lock guard(lock_);
  ++waits_begun_;
  const auto mine = deadlines_.insert(deadline);
  changed_.notify_all();
  bool reached = true;
  while (now_ < deadline) {
    if (raised(stop)) {
      reached = false;
      break;
    }
    // A stop flag is raised without a notification, so it is looked at every few
    // milliseconds; without one only a move of the time can end the wait.
    if (stop)
      changed_.wait_for(guard, kManualStopLookInterval);
    else
      changed_.wait(guard);
  }
  deadlines_.erase(mine);
  changed_.notify_all();
  return reached;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
  if (by <= std::chrono::nanoseconds::zero()) return;  // a steady clock never goes back
  {
    std::lock_guard guard(lock_);
    now_ += std::chrono::duration_cast<SteadyTime::duration>(by);
  }
  changed_.notify_all();
}

void ManualClock::set(SteadyTime to) {
  {
    std::lock_guard guard(lock_);
    now_ = std::max(now_, to);
  }
  changed_.notify_all();
}

std::uint64_t ManualClock::waits_begun() const {
  std::lock_guard guard(lock_);
  return waits_begun_;
}

bool ManualClock::wait_for_waits(std::uint64_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock guard(lock_);
  return changed_.wait_for(guard, timeout, [&] { return waits_begun_ >= count; });
}

std::uint64_t ManualClock::waiting() const {
  std::lock_guard guard(lock_);
  return deadlines_.size();
}

std::optional<SteadyTime> ManualClock::next_deadline() const {
  std::lock_guard guard(lock_);
  if (deadlines_.empty()) return std::nullopt;
  return *deadlines_.begin();
}

}  // namespace tamrix::platform
