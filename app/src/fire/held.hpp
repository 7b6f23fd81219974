#pragma once
// Held presses: a fired press stays held until its release time; meanwhile a float press ramps
// its value, and at the release its up messages, its note-off and a release report go out.
// The list belongs to the firing thread alone.
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "engine/records.hpp"
#include "fire/outputs.hpp"

namespace tamrix::fire {

// Ramp values go out at most this often.
inline constexpr double ramp_interval = 1.0 / 30.0;

struct HeldPress {
  double due = 0.0;         // engine seconds of the release
  double ramp_start = 0.0;  // engine seconds at which the ramp starts
  double ramp_next = 0.0;   // engine seconds of the next ramp value
  double release_at = 0.0;  // plan units of the release: the entry's `at` plus the hold
  std::shared_ptr<const engine::PressJob> job;
  bool ramping = false;       // the job's float ramp is driven
  bool report = false;        // a release report goes to the recorder
  bool send_release = false;  // up messages and the note-off go out at the release
};

// One entry whose hold covers a point: its index, seconds since its press, seconds left.
struct HeldAt {
  std::size_t index = 0;
  double elapsed = 0.0;
  double remaining = 0.0;
  bool operator==(const HeldAt&) const = default;
};

// A job with a float ramp or up messages is held for its own `hold_ms`.
bool holds_by_itself(const engine::PressJob& job);

// The plan entries before `limit` (within the last 60 s before p) that are held at p. A job
// with a ramp or up messages holds for its `hold_ms`; any other for one second, cut short by
// the next press of the same key.
std::vector<HeldAt> held_at(std::span<const engine::PlanEntry> entries, std::size_t limit, double p,
                            double fps);

// The argument list of one ramp value: a float, or null when the value is not finite.
engine::OscMessage ramp_message(const engine::OscMessage& target, float value);

class HeldPresses {
 public:
  HeldPresses(const FireOutputs& outputs, bool trace) : out_(outputs), trace_(trace) {}

  // Holds an entry fired at tf (engine seconds) with the entry's send and report decisions.
  void hold(const engine::PlanEntry& entry, double tf, double fps, bool send, bool report, bool osc_allowed);
  void add(HeldPress press) { list_.push_back(std::move(press)); }

  // The float ramps at `now`: each ramping press sends its value when its next update is due.
  void ramp_update(double now);
  // Releases every press whose `due` has come.
  void due_release(double now, bool midi_out);
  // Releases and removes every press; each release position is lowered to max(r, 0) when r is
  // finite and smaller.
  void release_all(double r, bool midi_out);
  // Releases the first press of the key (not empty), its release position lowered to a.
  void same_key_release(std::string_view key, double a, bool midi_out);
  // Sends the release of one press already taken out of the list. A release that did not
  // leave whole is traced; the send watch and the MIDI output say why.
  void release_held(HeldPress press, bool midi_out);

  // The earliest `due`, +infinity when nothing is held.
  double earliest_due() const;
  bool empty() const { return list_.empty(); }
  const std::vector<HeldPress>& list() const { return list_; }

 private:
  // Removes element i: the last element takes its place.
  HeldPress take(std::size_t i);

  const FireOutputs& out_;
  const bool trace_;
  std::vector<HeldPress> list_;
};

}  // namespace tamrix::fire
