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

#include "show/show_clock.hpp"

namespace tamrix::engine {

// The show clock lives in the core's show module; the engine holds it under its lock.
using ShowClock = show::ShowClock;
using show::pos_at;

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
