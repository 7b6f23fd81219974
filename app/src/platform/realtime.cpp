#include "platform/realtime.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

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

}  // namespace tamrix::platform
