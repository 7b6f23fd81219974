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
    while (!raised(stop)) {
      const SteadyTime t = now();
      if (t >= deadline) return true;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(deadline - t, kStopLookInterval));
    }
    return false;
  }
};

}  // namespace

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
  ++waiting_;
  changed_.notify_all();
  bool reached = true;
  while (now_ < deadline) {
    if (raised(stop)) {
      reached = false;
      break;
    }
    changed_.wait_for(guard, kManualStopLookInterval);
  }
  --waiting_;
  changed_.notify_all();
  return reached;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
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
  return waiting_;
}

}  // namespace tamrix::platform
