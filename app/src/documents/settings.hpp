#pragma once
// The application settings, stored as "settings.json" (documents/settings_json.hpp reads and
// writes them).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "records/enums.hpp"

namespace tamrix {

struct ResolumeCfg {
  std::string host = "127.0.0.1";
  std::uint16_t restPort = 8080;  // web API
  std::uint16_t oscPort = 7000;   // OSC input
  bool oscFromTc = true;          // follow the recorder's OSC output for this host
  bool operator==(const ResolumeCfg&) const = default;
};

struct BpmSync {
  bool on = false;
  std::uint32_t everyBars = 4;  // resync every max(everyBars, 1) bars
  bool operator==(const BpmSync&) const = default;
};

struct Settings {
  std::uint32_t version = 2;
  std::string lang = "vi";
  bool arm = true;
  ArmWhen when = ArmWhen::rec;
  bool liveOsc = true;
  double latencyMs = 0.0;
  bool midiOut = true;
  std::string midiPort;  // empty: the program's own virtual source
  ResolumeCfg resolume;
  BpmSync bpmSync;
  std::map<std::string, std::string> keys;  // "hash/pad/target" -> "n:CH:NOTE", ordered by key
  std::string lastSong;
  std::vector<std::string> showLanes{"kick", "snare", "clap", "hat"};
  bool previewFire = false;
  bool previewOsc = true;
  bool previewClick = true;
  bool listenPads = true;
  bool operator==(const Settings&) const = default;
};

Settings default_settings();

}  // namespace tamrix
