#pragma once
// Timing help for the one thread that must keep time closely (the firing loop).
#include <chrono>

namespace tamrix::platform {

// Asks for a real-time scheduling policy and a small timer slack for the calling thread.
// Best effort: without the privilege the thread keeps its class and nothing is reported, so
// callers must keep time without it too.
void request_timing_priority();

// Whether the calling thread runs under a real-time scheduling policy.
bool this_thread_is_real_time();

// Sleeps until the steady clock reaches `deadline`, asked of the system as an absolute time,
// so that time lost between reading the clock and going to sleep does not lengthen the sleep.
void sleep_until_steady(std::chrono::steady_clock::time_point deadline);

}  // namespace tamrix::platform
