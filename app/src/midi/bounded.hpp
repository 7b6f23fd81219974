#pragma once
// Calls into the MIDI library, each on a thread of its own and waited for a bounded time. The
// MIDI systems can block for good: a JACK client that stopped answering its server holds up
// every activation and close of the others, and a JACK metadata database left locked by a
// killed process holds up every client open. A call that has not returned within the bound
// is abandoned: its thread is left to finish on its own, whatever it used (its client, its
// result) is released by that thread and never touched again by anyone else, and until it
// has returned every further call fails at once, since the system is plainly not answering.
//
// Whatever a call reads or writes must be owned by the call itself (captured by value or
// through a shared pointer): an abandoned call may run on long after its caller gave up.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrix::midi {

// How long one call may take. Opening a client of a working system takes a few tens of
// milliseconds, a few hundred on a loaded machine.
inline constexpr std::chrono::milliseconds default_call_bound{1000};

inline constexpr std::string_view no_answer_text = "MIDI unavailable: the MIDI system does not answer";

enum class CallFault {
  failed,     // the call returned without a result, or threw
  no_answer,  // the call did not return in time, or an earlier one still has not
};

class MidiCalls {
 public:
  explicit MidiCalls(std::chrono::milliseconds bound = default_call_bound);
  MidiCalls(const MidiCalls&) = delete;
  MidiCalls& operator=(const MidiCalls&) = delete;

  // Runs `call` on a thread of its own and waits for it at most the bound. True when it
  // returned in time (an exception it threw counts as returned); false when it did not, when
  // no thread could be started, or when an earlier call is still out (then `call` never runs).
  bool run(std::function<void()> call);

  // `call`'s result; `no_answer` as for `run`, `failed` when it threw or gave nothing.
  template <class R, class Fn>
  std::expected<R, CallFault> get(Fn call) {
    auto slot = std::make_shared<std::optional<R>>();
    const bool returned = run([slot, call = std::move(call)]() mutable { slot->emplace(call()); });
    if (!returned) return std::unexpected(CallFault::no_answer);
    if (!*slot) return std::unexpected(CallFault::failed);
    return std::move(**slot);
  }

  // Lets go of `object` (a client, or what a client's callback reads) without ever
  // destroying it on the caller's thread: its destructor runs on a bounded call, or, while
  // a call is out, on that call's thread once it has returned.
  void dispose(std::shared_ptr<void> object);

  // False while a call that ran out of time has not returned.
  bool answering() const;
  // How many calls ran out of time since this object was made.
  std::size_t abandoned_count() const;
  // Waits (at most `limit`) until no call is out; true when none is.
  bool wait_answering(std::chrono::milliseconds limit) const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::chrono::milliseconds bound_;
};

// The program's calls into its MIDI library, shared by the output and by MIDI learn: the
// library's state is the process's, so one stuck call stands for all of them.
const std::shared_ptr<MidiCalls>& program_midi_calls();

}  // namespace tamrix::midi
