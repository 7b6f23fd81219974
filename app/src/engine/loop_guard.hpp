#pragma once
// Keeps a long-lived loop going through a failure of one of its passes. A show must go on: a
// pass that throws is logged as one "[Tamrix] " line the first time its kind of failure is
// seen (the same failure again is not logged again), the loop pauses briefly so that a pass
// failing at once every time does not spin, and the next pass runs.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <exception>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"

namespace tamrix::engine {

class LoopGuard {
 public:
  // Kinds of failure remembered; past this many, further new kinds are still logged.
  static constexpr std::size_t kinds_kept = 64;
  static constexpr std::chrono::milliseconds pause_after_failure{10};

  // `loop`: the loop's name as its lines show it; `out`: where the lines go; `clock`: what
  // the pause after a failure waits on.
  explicit LoopGuard(std::string_view loop, std::FILE* out = stderr,
                     platform::Clock& clock = platform::steady_clock())
      : loop_(loop), out_(out), clock_(clock) {}

  // Runs one pass; false when it failed.
  template <class Fn>
  bool pass(Fn&& fn) noexcept {
    try {
      std::forward<Fn>(fn)();
      return true;
    } catch (const std::exception& e) {
      failed(e.what());
    } catch (...) {
      failed("unknown failure");
    }
    return false;
  }

  std::size_t failures() const { return failures_; }

 private:
  void failed(const char* what) noexcept {
    ++failures_;
    try {
      const std::string kind = what != nullptr ? what : "unknown failure";
      if (!kinds_.contains(kind)) {
        if (kinds_.size() < kinds_kept) kinds_.insert(kind);
        std::fprintf(out_, "[Tamrix] %s: %s (going on)\n", loop_.c_str(), kind.c_str());
        std::fflush(out_);
      }
    } catch (...) {
      // No memory left for the text: the pass is still over and the loop goes on.
    }
    clock_.wait_for(pause_after_failure, nullptr);
  }

  std::string loop_;
  std::FILE* out_;
  platform::Clock& clock_;
  std::set<std::string> kinds_;
  std::size_t failures_ = 0;
};

}  // namespace tamrix::engine
