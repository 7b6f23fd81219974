#pragma once
// Trying one target from the pad editor: its press messages go out now, its MIDI note sounds
// when the MIDI output is on, and after the hold its release messages (or, for a float pad, a
// ramp and then the release) follow on a short thread of its own. It builds its messages like
// a planned press, but goes through neither the firing loop, the press log nor the recorder.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/song_doc.hpp"
#include "documents/target.hpp"
#include "engine/engine.hpp"
#include "engine/records.hpp"
#include "fire/outputs.hpp"
#include "json/json.hpp"
#include "platform/clock.hpp"

namespace tamrix::fire {

// Without a pad and without a hold of the caller's, a target is released after this.
inline constexpr std::uint32_t test_hold_ms = 60;
// The velocity of a tried note (the plan's presses use 127).
inline constexpr std::uint8_t test_velocity = 100;
// The pace of a tried float ramp.
inline constexpr std::uint32_t test_ramp_step_ms = 33;

struct TestPress {
  Target target;
  std::optional<std::uint32_t> flash_ms;
  std::optional<Pad> pad;
};

// What a release thread without a pad does after its hold.
struct ReleaseAfterHold {
  std::vector<engine::OscMessage> up;
  std::string key;
  std::uint32_t hold_ms = 0;
  platform::Clock* clock = &platform::steady_clock();  // what the hold waits on
};

// What a release thread with a pad does: ramp (when the job has one) over the hold, release.
struct FloatRampRelease {
  std::vector<engine::OscMessage> up;
  std::string key;
  std::optional<engine::FloatRamp> ramp;
  std::uint32_t hold_ms = 0;
  platform::Clock* clock = &platform::steady_clock();  // what the hold and the ramp's steps wait on
};

// The reply's "error" when the press's MIDI note did not leave.
inline constexpr std::string_view note_not_sent_text = "the MIDI note was not sent";

// Presses the target and starts its release thread. Reply {"osc": [...], "sent": n}: one
// object {address, host, port} per press message, with "args" too when a pad was given; "sent"
// counts the press messages that left. A note that did not leave adds "error".
json::Value test_target_body(engine::Engine& engine, const TestPress& press, const FireOutputs& out);

// The two release threads' bodies; true when every ramp value, up message and note-off left.
bool run_release_after_hold(const ReleaseAfterHold& release, const FireOutputs& out);
bool run_float_ramp(const FloatRampRelease& release, const FireOutputs& out);

}  // namespace tamrix::fire
