#pragma once
// A song's presses: the shift of the bars, the presses of each pad and the press
// lists' JSON. The plan (engine/plan.hpp) comes in with this header, since every caller
// that rebuilds presses goes on to rebuild the plan; the cue-document push that follows is
// link/cue_push.hpp.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "engine/plan.hpp"
#include "json/json.hpp"
#include "pressplan/pressplan.hpp"

namespace tamrix::engine {

// The analysis with its bars moved by `shift` beats: the beat at index i gets
// k = i - shift, bar floor(k / b) and n (k mod b) + 1, b = max(beatsPerBar, 1).
// A shift of 0 gives the analysis itself.
using pressplan::shifted_analysis;

// One array per press list: {"manual", "s", "t", "ti"} per press.
json::Value presses_to_value(const std::vector<PressList>& presses);

// Recomputes a loaded, analysed song's presses from its pads (on the analysis with
// its downbeat shift), one list per pad, empty for a disabled pad; then rebuilds the
// plan and marks the snapshot stale. An unknown song or one without analysis keeps
// its lists and nothing else happens. The caller must not hold the song-table lock.
void rebuild_presses(Engine& engine, std::string_view hash);

}  // namespace tamrix::engine
