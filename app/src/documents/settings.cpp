#include "documents/settings.hpp"

#include <array>

#include "records/enum_read.hpp"
#include "json/json_read.hpp"

namespace tamrix {

namespace {
constexpr std::array<std::string_view, 4> resolume_keys{"host", "restPort", "oscPort", "oscFromTc"};
constexpr json::RecordInfo resolume_info{"struct ResolumeCfg", resolume_keys, 0};
constexpr std::array<std::string_view, 2> bpm_sync_keys{"on", "everyBars"};
constexpr json::RecordInfo bpm_sync_info{"struct BpmSync", bpm_sync_keys, 0};
constexpr std::array<std::string_view, 17> settings_keys{
    "version",   "lang",        "arm",        "when",         "liveOsc",   "latencyMs",
    "midiOut",   "midiPort",    "resolume",   "bpmSync",      "keys",      "lastSong",
    "showLanes", "previewFire", "previewOsc", "previewClick", "listenPads"};
constexpr json::RecordInfo settings_info{"struct Settings", settings_keys, 0};

template <class In>
ResolumeCfg read_resolume_cfg(In& in) {
  ResolumeCfg r;
  json::read_record(in, r, resolume_info, [](In& f, ResolumeCfg& x, std::size_t i) {
    switch (i) {
      case 0:
        x.host = json::read_string(f);
        break;
      case 1:
        x.restPort = json::read_u16(f);
        break;
      case 2:
        x.oscPort = json::read_u16(f);
        break;
      default:
        x.oscFromTc = json::read_bool(f);
        break;
    }
  });
  return r;
}

template <class In>
BpmSync read_bpm_sync(In& in) {
  BpmSync b;
  json::read_record(in, b, bpm_sync_info, [](In& f, BpmSync& x, std::size_t i) {
    if (i == 0)
      x.on = json::read_bool(f);
    else
      x.everyBars = json::read_u32(f);
  });
  return b;
}

template <class In>
Settings read_settings(In& in) {
  // Keys left out keep the values of the default record.
  Settings s = default_settings();
  json::read_record(in, s, settings_info, [](In& f, Settings& x, std::size_t i) {
    switch (i) {
      case 0:
        x.version = json::read_u32(f);
        break;
      case 1:
        x.lang = json::read_string(f);
        break;
      case 2:
        x.arm = json::read_bool(f);
        break;
      case 3:
        x.when = read_enum<ArmWhen>(f);
        break;
      case 4:
        x.liveOsc = json::read_bool(f);
        break;
      case 5:
        x.latencyMs = json::read_f64(f);
        break;
      case 6:
        x.midiOut = json::read_bool(f);
        break;
      case 7:
        x.midiPort = json::read_string(f);
        break;
      case 8:
        x.resolume = read_resolume_cfg(f);
        break;
      case 9:
        x.bpmSync = read_bpm_sync(f);
        break;
      case 10:
        x.keys = json::read_string_map(f);
        break;
      case 11:
        x.lastSong = json::read_string(f);
        break;
      case 12:
        x.showLanes = json::read_string_list(f);
        break;
      case 13:
        x.previewFire = json::read_bool(f);
        break;
      case 14:
        x.previewOsc = json::read_bool(f);
        break;
      case 15:
        x.previewClick = json::read_bool(f);
        break;
      default:
        x.listenPads = json::read_bool(f);
        break;
    }
  });
  return s;
}
}  // namespace

Settings default_settings() { return Settings{}; }

std::size_t settings_field_index(std::string_view key) { return json::field_index(settings_info, key); }
std::string_view settings_expecting() { return settings_info.expecting; }
std::string_view resolume_cfg_expecting() { return resolume_info.expecting; }
std::string_view bpm_sync_expecting() { return bpm_sync_info.expecting; }

std::expected<Settings, std::string> settings_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_settings(in); });
}
std::expected<Settings, std::string> settings_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_settings(in); });
}
std::expected<Settings, std::string> settings_from_value_ref(const json::Value& value) {
  return json::read_value<false>(value, [](json::ValueRef& in) { return read_settings(in); });
}
std::expected<ResolumeCfg, std::string> resolume_cfg_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_resolume_cfg(in); });
}
std::expected<ResolumeCfg, std::string> resolume_cfg_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_resolume_cfg(in); });
}
std::expected<BpmSync, std::string> bpm_sync_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_bpm_sync(in); });
}
std::expected<BpmSync, std::string> bpm_sync_from_value(json::Value value) {
  return json::read_value<true>(value, [](json::ValueTake& in) { return read_bpm_sync(in); });
}

void write_resolume_cfg(std::string& out, const ResolumeCfg& r) {
  json::ObjectWriter w(out);
  json::write_string(w.key("host"), r.host);
  json::write_u64(w.key("restPort"), r.restPort);
  json::write_u64(w.key("oscPort"), r.oscPort);
  json::write_bool(w.key("oscFromTc"), r.oscFromTc);
  w.close();
}

void write_bpm_sync(std::string& out, const BpmSync& b) {
  json::ObjectWriter w(out);
  json::write_bool(w.key("on"), b.on);
  json::write_u64(w.key("everyBars"), b.everyBars);
  w.close();
}

void write_keys(std::string& out, const std::map<std::string, std::string>& keys) {
  json::ObjectWriter w(out);
  for (const auto& [k, v] : keys) json::write_string(w.key(k), v);
  w.close();
}

void write_show_lanes(std::string& out, const std::vector<std::string>& lanes) {
  json::write_string_list(out, lanes);
}

void write_settings_json(std::string& out, const Settings& s) {
  json::ObjectWriter w(out);
  json::write_u64(w.key("version"), s.version);
  json::write_string(w.key("lang"), s.lang);
  json::write_bool(w.key("arm"), s.arm);
  write_enum(w.key("when"), s.when);
  json::write_bool(w.key("liveOsc"), s.liveOsc);
  json::write_f64(w.key("latencyMs"), s.latencyMs);
  json::write_bool(w.key("midiOut"), s.midiOut);
  json::write_string(w.key("midiPort"), s.midiPort);
  write_resolume_cfg(w.key("resolume"), s.resolume);
  write_bpm_sync(w.key("bpmSync"), s.bpmSync);
  write_keys(w.key("keys"), s.keys);
  json::write_string(w.key("lastSong"), s.lastSong);
  write_show_lanes(w.key("showLanes"), s.showLanes);
  json::write_bool(w.key("previewFire"), s.previewFire);
  json::write_bool(w.key("previewOsc"), s.previewOsc);
  json::write_bool(w.key("previewClick"), s.previewClick);
  json::write_bool(w.key("listenPads"), s.listenPads);
  w.close();
}

std::string write_settings_json(const Settings& s) {
  std::string out;
  write_settings_json(out, s);
  return out;
}

json::Value resolume_cfg_to_value(const ResolumeCfg& r) {
  return json::Value{
      {"host", r.host}, {"restPort", r.restPort}, {"oscPort", r.oscPort}, {"oscFromTc", r.oscFromTc}};
}

json::Value bpm_sync_to_value(const BpmSync& b) {
  return json::Value{{"on", b.on}, {"everyBars", b.everyBars}};
}

json::Value settings_to_value(const Settings& s) {
  json::Value v = json::Value::object();
  v["version"] = s.version;
  v["lang"] = s.lang;
  v["arm"] = s.arm;
  v["when"] = enum_to_value(s.when);
  v["liveOsc"] = s.liveOsc;
  v["latencyMs"] = json::f64_value(s.latencyMs);
  v["midiOut"] = s.midiOut;
  v["midiPort"] = s.midiPort;
  v["resolume"] = resolume_cfg_to_value(s.resolume);
  v["bpmSync"] = bpm_sync_to_value(s.bpmSync);
  json::Value keys = json::Value::object();
  for (const auto& [k, val] : s.keys) keys[k] = val;
  v["keys"] = std::move(keys);
  v["lastSong"] = s.lastSong;
  v["showLanes"] = s.showLanes;
  v["previewFire"] = s.previewFire;
  v["previewOsc"] = s.previewOsc;
  v["previewClick"] = s.previewClick;
  v["listenPads"] = s.listenPads;
  return v;
}

}  // namespace tamrix
