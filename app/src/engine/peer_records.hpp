#pragma once
// Records that the engine holds but whose readers and operations belong to the
// recorder link and the show clock: only their data and starting values live here,
// so the engine can be built before those modules.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tamrix::engine {

// The running show position estimated from the recorder's clock reports. Times
// are engine seconds, positions recorder frames.
struct ShowClock {
  std::optional<double> ms;  // the recorder's timestamp of the last report
  std::string src;           // clock source of the last report ("ltc" = linear timecode)
  std::vector<std::pair<double, double>> samples;  // (arrival time, implied offset)
  std::optional<std::string> folder;
  double fps = 30.0;
  double last_t = -1.0e9;  // so that every freshness and link test fails until the first report
  double last_pos = 0.0;
  double anchor_t = 0.0;
  double anchor_pos = 0.0;
  std::uint64_t resyncs = 0;
  double age = 0.0;
  bool running = false;
};

struct TcRec {
  bool armed = false;
  bool midi = false;
  bool osc = false;
};

struct TcLtc {
  bool reading = false;
};

struct TcFolder {
  std::string id;
  std::string name;
};

struct TcMusic {
  std::string id;
  std::optional<std::string> folderId;
  std::optional<std::string> musicId;
  std::string name;
  std::optional<std::string> audio;
  std::string mime;
  double startFrame = 0.0;
  double durationFrames = 0.0;
  double audioOffset = 0.0;
  double audioDuration = 0.0;
};

struct TcOut {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
};

struct TcMsg {
  std::string address;
  std::vector<nlohmann::json> args;
  std::vector<TcOut> targets;
};

struct TcCue {
  std::string id;
  std::string name;
  std::string color;
  std::string mode;
  std::string address;
  std::optional<std::string> folderId;
  std::optional<std::string> midiKey;
  bool enabled = false;
  std::optional<TcMsg> down;
  std::optional<TcMsg> up;
};

// The recorder's project as last loaded. The engine starts with the empty project.
struct TcState {
  std::string app;
  double fps = 0.0;
  std::string project;
  std::optional<std::string> activeFolderId;
  std::optional<std::string> playingFolderId;
  TcRec rec;
  TcLtc ltc;
  std::vector<TcFolder> folders;
  std::vector<TcMusic> music;
  std::vector<TcCue> cues;
  std::vector<TcOut> outs;
};

}  // namespace tamrix::engine
