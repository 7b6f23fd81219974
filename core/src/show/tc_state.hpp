#pragma once
// The recorder's open project as it serves it on "/state": the records that hold it in memory
// and the reader that turns the parsed JSON into them. The reader takes whatever a version of
// the recorder may send: it removes null-valued keys, reads the value strictly, and when
// anything at all is wrong reads it again leniently, key by key. It never fails.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/open_kind.hpp"

namespace tamrix::show {

// How a cue presses: a "hold" cue is released with its up message; any other text (the empty
// one included) is a one-shot cue, kept as read.
enum class CueMode : std::uint8_t { hold, float_, other };

}  // namespace tamrix::show

namespace tamrix {
template <>
struct EnumNames<show::CueMode> {
  static constexpr std::array<std::string_view, 2> names{"hold", "float"};
};
}  // namespace tamrix

namespace tamrix::show {

struct TcRec {
  bool armed = false;
  bool midi = false;
  bool osc = false;
  bool operator==(const TcRec&) const = default;
};

struct TcLtc {
  bool reading = false;
  bool operator==(const TcLtc&) const = default;
};

struct TcFolder {
  std::string id;
  std::string name;
  bool operator==(const TcFolder&) const = default;
};

// One placement of an audio clip on the recorder's timeline.
struct TcMusic {
  std::string id;
  std::optional<std::string> folderId;
  std::optional<std::string> musicId;
  std::string name;
  std::optional<std::string> audio;  // id on the recorder's "/audio/" path; none: never analysed
  std::string mime;
  double startFrame = 0.0;
  double durationFrames = 0.0;
  double audioOffset = 0.0;  // the second of the song that plays at startFrame
  double audioDuration = 0.0;
  bool operator==(const TcMusic&) const = default;
};

// One OSC output of the recorder.
struct TcOut {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const TcOut&) const = default;
};

// One OSC message of a cue.
struct TcMsg {
  std::string address;
  std::vector<nlohmann::json> args;
  std::vector<TcOut> targets;  // empty: the default OSC destination
  bool operator==(const TcMsg&) const = default;
};

struct TcCue {
  std::string id;
  std::string name;
  std::string color;
  OpenKind<CueMode> mode;
  std::string address;
  std::optional<std::string> folderId;
  std::optional<std::string> midiKey;
  bool enabled = false;
  std::optional<TcMsg> down;
  std::optional<TcMsg> up;
  bool operator==(const TcCue&) const = default;
};

// The recorder's project. The engine starts with the empty project.
struct TcState {
  std::string app;
  double fps = 0.0;  // 0 from a strict read without "fps"; 30 from a lenient read
  std::string project;
  std::optional<std::string> activeFolderId;
  std::optional<std::string> playingFolderId;
  TcRec rec;
  TcLtc ltc;
  std::vector<TcFolder> folders;
  std::vector<TcMusic> music;
  std::vector<TcCue> cues;
  std::vector<TcOut> outs;
  bool operator==(const TcState&) const = default;
};

// The frame rate a lenient read gives when the project names none it can use.
inline constexpr double lenient_fps = 30.0;

// Reads the project; `value` loses its null-valued keys on the way. Never fails.
TcState tc_state_from_value(nlohmann::json& value);

// The strict read alone (after the nulls are gone), with the reader's error text.
std::expected<TcState, std::string> tc_state_strict(const nlohmann::json& value);

// Removes every null-valued key of every object inside `value`, at any depth. Null elements of
// arrays stay.
void remove_nulls(nlohmann::json& value);

// An output's port from any JSON value: a number, or a string holding one (white space around
// it allowed); finite and 1..65535 gives it truncated toward zero, anything else 0.
std::uint16_t tc_port_from_value(const nlohmann::json& value);

}  // namespace tamrix::show
