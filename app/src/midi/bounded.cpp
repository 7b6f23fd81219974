#include "midi/bounded.hpp"

#include <condition_variable>
#include <system_error>
#include <thread>

#include "platform/threads.hpp"

namespace tamrix::midi {

namespace {

constexpr const char* call_thread_name = "tmx-midi-call";

// One call and what its caller and its thread share.
struct Call {
  std::function<void()> fn;
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
};

enum class Outcome { returned, abandoned, refused, no_thread };

}  // namespace

struct MidiCalls::Shared {
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  std::size_t out = 0;  // abandoned calls that have not returned yet
  std::size_t abandoned_total = 0;
  // Objects let go of while a call was out; the last such call to return releases them.
  std::vector<std::shared_ptr<void>> orphans;

  // Runs on the thread of an abandoned call once it has returned.
  void call_returned() {
    for (;;) {
      std::vector<std::shared_ptr<void>> releasing;
      {
        std::lock_guard hold(lock);
        if (out > 1 || orphans.empty()) {
          --out;
          changed.notify_all();
          return;
        }
        releasing.swap(orphans);
      }
      // Their destructors may block again; the system counts as not answering meanwhile.
      releasing.clear();
    }
  }

  Outcome run(const std::shared_ptr<Shared>& self, std::function<void()> fn,
              std::chrono::milliseconds bound) {
    {
      std::lock_guard hold(lock);
      if (out > 0) return Outcome::refused;
    }
    auto call = std::make_shared<Call>();
    call->fn = std::move(fn);
    const bool started =
        platform::start_thread(call_thread_name, platform::ThreadClass::inherited, [self, call] {
          try {
            call->fn();
          } catch (...) {
            // A library failure ends this call only; its caller sees no result.
          }
          // What the call holds goes here, on its own thread, before its caller may go on.
          call->fn = nullptr;
          bool abandoned = false;
          {
            std::lock_guard hold(call->lock);
            abandoned = call->abandoned;
            call->done = true;
          }
          call->finished.notify_all();
          if (abandoned) self->call_returned();
        });
    if (!started) return Outcome::no_thread;
    std::unique_lock wait(call->lock);
    if (call->finished.wait_for(wait, bound, [&] { return call->done; })) return Outcome::returned;
    call->abandoned = true;
    // Counted while the call's lock is held, so its thread cannot count itself back first.
    std::lock_guard hold(lock);
    ++out;
    ++abandoned_total;
    changed.notify_all();
    return Outcome::abandoned;
  }
};

MidiCalls::MidiCalls(std::chrono::milliseconds bound) : shared_(std::make_shared<Shared>()), bound_(bound) {}

bool MidiCalls::run(std::function<void()> call) {
  return shared_->run(shared_, std::move(call), bound_) == Outcome::returned;
}

void MidiCalls::dispose(std::shared_ptr<void> object) {
  if (!object) return;
  auto holder = std::make_shared<std::shared_ptr<void>>(std::move(object));
  for (;;) {
    {
      std::lock_guard hold(shared_->lock);
      if (shared_->out > 0) {
        shared_->orphans.push_back(std::move(*holder));
        return;
      }
    }
    switch (shared_->run(
        shared_, [holder] { holder->reset(); }, bound_)) {
      case Outcome::returned:
      case Outcome::abandoned:  // its thread lets go of the object when it returns
        return;
      case Outcome::refused:  // a call ran out of time just now: the object joins the orphans
        continue;
      case Outcome::no_thread:
        // Nowhere to destroy it without risk: it is kept for the life of the process.
        (void)new std::shared_ptr<void>(std::move(*holder));
        return;
    }
  }
}

bool MidiCalls::answering() const {
  std::lock_guard hold(shared_->lock);
  return shared_->out == 0;
}

std::size_t MidiCalls::abandoned_count() const {
  std::lock_guard hold(shared_->lock);
  return shared_->abandoned_total;
}

bool MidiCalls::wait_answering(std::chrono::milliseconds limit) const {
  std::unique_lock hold(shared_->lock);
  return shared_->changed.wait_for(hold, limit, [&] { return shared_->out == 0; });
}

const std::shared_ptr<MidiCalls>& program_midi_calls() {
  // Never destroyed: abandoned calls may still hold on to it while the process ends.
  static const auto* calls = new std::shared_ptr<MidiCalls>(std::make_shared<MidiCalls>());
  return *calls;
}

}  // namespace tamrix::midi
