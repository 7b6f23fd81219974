#pragma once
// The press plan: every press of the songs placed in the recorder's current folder (or of the
// previewed song) on one timeline, with the job each press runs, sorted by time. A rebuild makes
// a new plan from the engine's parts and swaps it in whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.hpp"
#include "engine/records.hpp"
#include "pressplan/pressplan.hpp"

namespace tamrix::engine {

// Builds and stores a new plan, then advances `plan_gen`. Never fails.
void engine_rebuild(Engine& engine);

// The folder playing now: the clock's, else the project's playing folder, else its active one.
std::optional<std::string> current_folder(Engine& engine);

inline constexpr const char* tempo_address = "/composition/tempocontroller/tempo";
inline constexpr const char* resync_address = "/composition/tempocontroller/resync";

OscMessage tempo_resync_msg(std::string_view host, std::uint16_t port, std::int64_t value);

// Plan units per second: 1000 for a preview, else the project's frame rate rounded (at least 1),
// or 30 when the project gives none.
using pressplan::plan_scale;

// The order of plan entries: time (NaN after every number), then MIDI key, then label, by bytes.
// A strict weak order for any values.
bool plan_entry_before(const PlanEntry& a, const PlanEntry& b);

}  // namespace tamrix::engine
