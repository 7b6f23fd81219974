#pragma once
// The records the engine holds and its threads pass between them: song-table
// entries, presses, the press plan and its jobs, the link status, the press log
// and the jobs of the analysis worker. Plain data; their builders live elsewhere.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "documents/song_doc.hpp"
#include "records/analysis.hpp"
#include "records/enums.hpp"
#include "pressplan/pressplan.hpp"
#include "records/osc_arg.hpp"
#include "records/osc_message.hpp"
#include "rules/press.hpp"

namespace tamrix::engine {

// Where a song's stem split stands, as the page is told it.
enum class StemsState : std::uint8_t { none, queued, working, ready, error };
// Where a loaded song's analysis stands.
enum class SongState : std::uint8_t { analyzing, ready, error, no_audio };

}  // namespace tamrix::engine

namespace tamrix {
template <>
struct EnumNames<engine::StemsState> {
  static constexpr std::array<std::string_view, 5> names{"none", "queued", "working", "ready", "error"};
};
template <>
struct EnumNames<engine::SongState> {
  static constexpr std::array<std::string_view, 4> names{"analyzing", "ready", "error", "no audio"};
};
}  // namespace tamrix

namespace tamrix::engine {

// One computed press of a pad (JSON key "ti" for its slot); made by the press rules.
using Press = rules::Press;

using PressList = std::shared_ptr<const std::vector<Press>>;

// A state, its progress and an error text: the stem split's status per song.
struct StemsStatus {
  StemsState state = StemsState::none;
  float progress = 0.0f;
  std::string error;
  bool operator==(const StemsStatus&) const = default;
};

// One loaded song, the value of the song table.
struct SongEntry {
  SongDoc doc;
  SongState state = SongState::analyzing;
  std::string error;
  float progress = 0.0f;
  std::vector<PressList> presses;  // one list per pad, in pad order; empty until computed
  std::string mime;
  std::shared_ptr<const Analysis> analysis;                // absent until analysed
  std::shared_ptr<const std::vector<std::uint8_t>> audio;  // kept only for recorder music
};

// One OSC message to send (records/osc_message.hpp).
using ::tamrix::OscMessage;

// The float part of a float-mode press.
struct FloatRamp {
  std::vector<OscMessage> targets;
  float from = 1.0f;
  float to = 0.0f;
  bool operator==(const FloatRamp&) const = default;
};

// What one planned press does. Immutable once built; shared.
struct PressJob {
  std::string key;  // MIDI key text, may be empty
  std::vector<OscMessage> down;
  std::vector<OscMessage> up;
  std::string label;
  std::string pad;
  std::string color;
  std::optional<FloatRamp> ramp;
  std::uint32_t hold_ms = 0;
  std::uint8_t velocity = 127;
  bool operator==(const PressJob&) const = default;
};

struct PlanEntry {
  std::string song;
  std::shared_ptr<const PressJob> job;
  double at = 0.0;  // plan units: recorder frames, or milliseconds in a preview plan
  double t = 0.0;   // song seconds
  pressplan::PressOrigin kind = pressplan::PressOrigin::pad;
};

// The immutable press plan; replaced whole by each rebuild.
struct Plan {
  std::vector<PlanEntry> entries;
  std::optional<std::string> folder;
  double scale = 0.0;  // plan units per second
  bool preview = false;
};

// The link status with the recorder.
struct LinkState {
  std::string tcVer;
  std::uint64_t sv = 0;
  std::uint64_t svLoaded = 0;  // the largest value means "load the project again"
  std::uint16_t http = 0;      // 0: unknown
  bool linked = false;
  bool operator==(const LinkState&) const = default;
};

// One fired press, in the order of its JSON keys.
struct PressLogEntry {
  std::uint64_t ms = 0;
  std::string song;
  std::string pad;
  std::string label;
  std::string color;
  double frame = 0.0;
  double tSong = 0.0;
  double lateMs = 0.0;
  bool rec = false;
  bool live = false;
  bool operator==(const PressLogEntry&) const = default;
};

inline constexpr std::size_t press_log_capacity = 300;
using PressLog = std::deque<PressLogEntry>;

// The local preview player.
struct PreviewState {
  std::string hash;
  double t = 0.0;
  double start = 0.0;
  double from = 0.0;
  bool playing = false;
  bool fire = false;
  bool operator==(const PreviewState&) const = default;
};

// Jobs of the analysis worker.
struct AnalyzeJob {
  std::string hash;
  bool force = false;
  bool operator==(const AnalyzeJob&) const = default;
};
struct ApplyStemsJob {
  std::string hash;
  bool operator==(const ApplyStemsJob&) const = default;
};
struct RecorderAudioJob {
  std::string id;
  std::string name;
  std::string mime;
  bool operator==(const RecorderAudioJob&) const = default;
};
using AnalysisJob = std::variant<AnalyzeJob, ApplyStemsJob, RecorderAudioJob>;

}  // namespace tamrix::engine
