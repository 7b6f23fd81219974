#pragma once
// The application settings, stored as "settings.json".
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "records/enums.hpp"
#include "json/json.hpp"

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

std::size_t settings_field_index(std::string_view key);
std::string_view settings_expecting();
std::string_view resolume_cfg_expecting();
std::string_view bpm_sync_expecting();

// Readers: the bytes of "settings.json" (positioned errors), a JSON value (the settings command).
std::expected<Settings, std::string> settings_from_text(std::string_view text);
std::expected<Settings, std::string> settings_from_value(json::Value value);
std::expected<Settings, std::string> settings_from_value_ref(const json::Value& value);
std::expected<ResolumeCfg, std::string> resolume_cfg_from_text(std::string_view text);
std::expected<ResolumeCfg, std::string> resolume_cfg_from_value(json::Value value);
std::expected<BpmSync, std::string> bpm_sync_from_text(std::string_view text);
std::expected<BpmSync, std::string> bpm_sync_from_value(json::Value value);

// Compact text, keys in declaration order (the file form).
void write_settings_json(std::string& out, const Settings& s);
std::string write_settings_json(const Settings& s);
void write_resolume_cfg(std::string& out, const ResolumeCfg& r);
void write_bpm_sync(std::string& out, const BpmSync& b);
void write_keys(std::string& out, const std::map<std::string, std::string>& keys);
void write_show_lanes(std::string& out, const std::vector<std::string>& lanes);

// JSON values (keys in byte order).
json::Value settings_to_value(const Settings& s);
json::Value resolume_cfg_to_value(const ResolumeCfg& r);
json::Value bpm_sync_to_value(const BpmSync& b);

}  // namespace tamrix
