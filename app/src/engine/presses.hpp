#pragma once
// A song's presses, the press plan and the cue-document push, as far as the engine
// holds them: the computation of presses from the rules, the planner and the
// recorder push join these functions when their modules exist.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "records/json.hpp"

namespace tamrix::engine {

// The analysis with its bars moved by `shift` beats: the beat at index i gets
// k = i - shift, bar floor(k / b) and n (k mod b) + 1, b = max(beatsPerBar, 1).
// A shift of 0 gives the analysis itself.
std::shared_ptr<const Analysis> shifted_analysis(const std::shared_ptr<const Analysis>& analysis,
                                                 std::int32_t shift);

// One array per press list: {"manual", "s", "t", "ti"} per press.
json::Value presses_to_value(const std::vector<PressList>& presses);

// Recomputes the presses of a loaded, analysed song, rebuilds the plan and marks
// the snapshot stale. The caller must not hold the song-table lock.
void rebuild_presses(Engine& engine, std::string_view hash);

// Replaces the plan whole and advances the plan generation.
void engine_rebuild(Engine& engine);

// Pushes the cue document to the recorder when the link is up and its HTTP port known.
void spawn_cue_push(Engine& engine);

}  // namespace tamrix::engine
