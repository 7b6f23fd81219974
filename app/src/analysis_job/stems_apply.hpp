#pragma once
// Refining a song's analysis with its separated stems: the apply-stems step that reads the
// song's "vocals" and "bass" stems and puts the refined analysis in place.
#include <string_view>

#include "engine/engine.hpp"
#include "json/json.hpp"

namespace tamrix::analysis_job {

inline constexpr std::string_view kAnalysisEvent = "analysis";

// Emits "analysis" with the payload when the application handle is set.
void emit_analysis(engine::Engine& engine, const json::Value& payload);

// When the song has an analysis without stems hits and a stems file, refines the analysis with
// the "vocals" and (when readable) "bass" tracks, stores it, puts it in place unless the song's
// analysis changed meanwhile, rebuilds the presses, pushes the cues and emits "analysis".
// Stops silently otherwise.
void analyze_with_stems(engine::Engine& engine, std::string_view hash);

}  // namespace tamrix::analysis_job
