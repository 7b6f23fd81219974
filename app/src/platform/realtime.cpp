#include "platform/realtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <cerrno>
#include <thread>

namespace tamrix::platform {

namespace {

// A modest real-time priority: above every normal thread, below the system's own.
constexpr int kTimingPriority = 10;
// Timer slack lets the kernel merge wake-ups; one microsecond keeps sleeps close to asked.
constexpr unsigned long kTimerSlackNs = 1000;

}  // namespace

void request_timing_priority() {
  sched_param param{};
  param.sched_priority = kTimingPriority;
  (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
  (void)::prctl(PR_SET_TIMERSLACK, kTimerSlackNs, 0, 0, 0);
}

bool this_thread_is_real_time() {
  int policy = 0;
  sched_param param{};
  if (::pthread_getschedparam(::pthread_self(), &policy, &param) != 0) return false;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

void sleep_until_steady(std::chrono::steady_clock::time_point deadline) {
#if defined(__linux__)
  // The steady clock reads CLOCK_MONOTONIC here.
  const auto since = deadline.time_since_epoch();
  if (since.count() < 0) return;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(secs.count());
  at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count());
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {}
#else
  std::this_thread::sleep_until(deadline);
#endif
}

}  // namespace tamrix::platform
