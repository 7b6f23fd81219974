#pragma once
// Refining a song's analysis with its separated stems: reading one track of the song's stems
// file as samples, and the apply-stems step that puts the refined analysis in place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine.hpp"
#include "json/json.hpp"

namespace tamrix::analysis_job {

inline constexpr std::string_view kAnalysisEvent = "analysis";
inline constexpr std::string_view kStemsMagic = "TMXSTEM1";
inline constexpr std::size_t kStemsHeadBytes = 4096;
inline constexpr std::uint32_t kMaxStemTracks = 64;

struct StemTrackEntry {
  std::string name;
  std::uint64_t start = 0;  // byte offsets in the file; end exclusive
  std::uint64_t end = 0;
};

struct StemsHeader {
  std::uint32_t frames = 0;
  std::uint32_t rate = 0;
  std::vector<StemTrackEntry> entries;
};

// Checks the head of a stems file (its first bytes) against the file's length; nothing when the
// file is not acceptable (bad magic, too many tracks, names outside the head or not UTF-8, data
// beyond the end).
std::optional<StemsHeader> stems_header(std::span<const std::uint8_t> head, std::uint64_t file_length);

struct StemSamples {
  std::uint32_t rate = 0;
  std::vector<float> samples;  // v / 32768
};

// One track of the song's stems file as samples. Errors: "not split yet", "bad stems file",
// "no track <name>", "bad track", or the system's text of a failed read. A successful read
// marks the file as recently used (its modification time).
std::expected<StemSamples, std::string> read_stem_samples(const std::filesystem::path& data_dir,
                                                          std::string_view hash, std::string_view name);

// Emits "analysis" with the payload when the application handle is set.
void emit_analysis(engine::Engine& engine, const json::Value& payload);

// When the song has an analysis without stems hits and a stems file, refines the analysis with
// the "vocals" and (when readable) "bass" tracks, stores it, puts it in place unless the song's
// analysis changed meanwhile, rebuilds the presses, pushes the cues and emits "analysis".
// Stops silently otherwise.
void analyze_with_stems(engine::Engine& engine, std::string_view hash);

}  // namespace tamrix::analysis_job
