#include "show/tc_state.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "json/json_read.hpp"

namespace tamrix::show {

namespace {

using In = json::ValueRef;
using json::Kind;

constexpr std::array<std::string_view, 11> state_keys = {
    "app",   "fps",  "project", "activeFolderId", "playingFolderId", "rec", "ltc", "folders",
    "music", "cues", "outs"};
constexpr std::array<std::string_view, 3> rec_keys = {"armed", "midi", "osc"};
constexpr std::array<std::string_view, 1> ltc_keys = {"reading"};
constexpr std::array<std::string_view, 2> folder_keys = {"id", "name"};
constexpr std::array<std::string_view, 10> music_keys = {
    "id",   "folderId",   "musicId",        "name",        "audio",
    "mime", "startFrame", "durationFrames", "audioOffset", "audioDuration"};
constexpr std::array<std::string_view, 10> cue_keys = {"id",       "name",    "color",   "mode", "address",
                                                       "folderId", "midiKey", "enabled", "down", "up"};
constexpr std::array<std::string_view, 3> msg_keys = {"address", "args", "targets"};
constexpr std::array<std::string_view, 4> out_keys = {"id", "name", "host", "port"};

// Every key is optional: no record requires any.
constexpr json::RecordInfo state_info{"struct TcState", state_keys};
constexpr json::RecordInfo rec_info{"struct TcRec", rec_keys};
constexpr json::RecordInfo ltc_info{"struct TcLtc", ltc_keys};
constexpr json::RecordInfo folder_info{"struct TcFolder", folder_keys};
constexpr json::RecordInfo music_info{"struct TcMusic", music_keys};
constexpr json::RecordInfo cue_info{"struct TcCue", cue_keys};
constexpr json::RecordInfo msg_info{"struct TcMsg", msg_keys};
constexpr json::RecordInfo out_info{"struct TcOut", out_keys};

std::optional<std::string> optional_string(In& in) {
  return json::read_optional(in, [](In& e) { return json::read_string(e); });
}

TcOut read_out(In& in) {
  TcOut r;
  json::read_record(in, r, out_info, [](In& f, TcOut& x, std::size_t i) {
    switch (i) {
      case 0:
        x.id = json::read_string(f);
        break;
      case 1:
        x.name = json::read_string(f);
        break;
      case 2:
        x.host = json::read_string(f);
        break;
      default:
        x.port = tc_port_from_value(f.node());
        break;
    }
  });
  return r;
}

std::vector<TcOut> read_outs(In& in) { return json::read_list<TcOut>(in, read_out); }

TcMsg read_msg(In& in) {
  TcMsg r;
  json::read_record(in, r, msg_info, [](In& f, TcMsg& x, std::size_t i) {
    switch (i) {
      case 0:
        x.address = json::read_string(f);
        break;
      case 1:
        x.args = json::read_list<nlohmann::json>(f, [](In& e) { return e.any(); });
        break;
      default:
        x.targets = read_outs(f);
        break;
    }
  });
  return r;
}

TcCue read_cue(In& in) {
  TcCue r;
  json::read_record(in, r, cue_info, [](In& f, TcCue& x, std::size_t i) {
    switch (i) {
      case 0:
        x.id = json::read_string(f);
        break;
      case 1:
        x.name = json::read_string(f);
        break;
      case 2:
        x.color = json::read_string(f);
        break;
      case 3:
        x.mode = json::read_string(f);
        break;
      case 4:
        x.address = json::read_string(f);
        break;
      case 5:
        x.folderId = optional_string(f);
        break;
      case 6:
        x.midiKey = optional_string(f);
        break;
      case 7:
        x.enabled = json::read_bool(f);
        break;
      case 8:
        x.down = json::read_optional(f, read_msg);
        break;
      default:
        x.up = json::read_optional(f, read_msg);
        break;
    }
  });
  return r;
}

TcMusic read_music(In& in) {
  TcMusic r;
  json::read_record(in, r, music_info, [](In& f, TcMusic& x, std::size_t i) {
    switch (i) {
      case 0:
        x.id = json::read_string(f);
        break;
      case 1:
        x.folderId = optional_string(f);
        break;
      case 2:
        x.musicId = optional_string(f);
        break;
      case 3:
        x.name = json::read_string(f);
        break;
      case 4:
        x.audio = optional_string(f);
        break;
      case 5:
        x.mime = json::read_string(f);
        break;
      case 6:
        x.startFrame = json::read_f64(f);
        break;
      case 7:
        x.durationFrames = json::read_f64(f);
        break;
      case 8:
        x.audioOffset = json::read_f64(f);
        break;
      default:
        x.audioDuration = json::read_f64(f);
        break;
    }
  });
  return r;
}

TcFolder read_folder(In& in) {
  TcFolder r;
  json::read_record(in, r, folder_info, [](In& f, TcFolder& x, std::size_t i) {
    if (i == 0) {
      x.id = json::read_string(f);
    } else {
      x.name = json::read_string(f);
    }
  });
  return r;
}

TcRec read_rec(In& in) {
  TcRec r;
  json::read_record(in, r, rec_info, [](In& f, TcRec& x, std::size_t i) {
    const bool b = json::read_bool(f);
    if (i == 0) x.armed = b;
    if (i == 1) x.midi = b;
    if (i == 2) x.osc = b;
  });
  return r;
}

TcLtc read_ltc(In& in) {
  TcLtc r;
  json::read_record(in, r, ltc_info, [](In& f, TcLtc& x, std::size_t) { x.reading = json::read_bool(f); });
  return r;
}

TcState read_state(In& in) {
  TcState r;
  json::read_record(in, r, state_info, [](In& f, TcState& x, std::size_t i) {
    switch (i) {
      case 0:
        x.app = json::read_string(f);
        break;
      case 1:
        x.fps = json::read_f64(f);
        break;
      case 2:
        x.project = json::read_string(f);
        break;
      case 3:
        x.activeFolderId = optional_string(f);
        break;
      case 4:
        x.playingFolderId = optional_string(f);
        break;
      case 5:
        x.rec = read_rec(f);
        break;
      case 6:
        x.ltc = read_ltc(f);
        break;
      case 7:
        x.folders = json::read_list<TcFolder>(f, read_folder);
        break;
      case 8:
        x.music = json::read_list<TcMusic>(f, read_music);
        break;
      case 9:
        x.cues = json::read_list<TcCue>(f, read_cue);
        break;
      default:
        x.outs = read_outs(f);
        break;
    }
  });
  return r;
}

// A strict read of one value, or none when it fails.
template <class R>
std::optional<R> strictly(const nlohmann::json& value, R (*read)(In&)) {
  auto result = json::read_value<false>(value, read);
  if (!result) return std::nullopt;
  return std::move(*result);
}

// The elements of a list that read strictly, in order; a value that is not an array gives none.
template <class R>
std::vector<R> good_elements(const nlohmann::json& value, R (*read)(In&)) {
  std::vector<R> out;
  if (!value.is_array()) return out;
  for (const nlohmann::json& element : value)
    if (auto r = strictly(element, read)) out.push_back(std::move(*r));
  return out;
}

TcState lenient_state(const nlohmann::json& v) {
  TcState r;
  r.fps = lenient_fps;
  if (!v.is_object()) return r;
  const auto member = [&](std::string_view key) -> const nlohmann::json* {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  };
  const auto text = [&](std::string_view key) -> std::optional<std::string> {
    const nlohmann::json* m = member(key);
    if (m == nullptr || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
  };
  r.app = text("app").value_or("");
  r.project = text("project").value_or("");
  if (const nlohmann::json* m = member("fps"); m != nullptr && m->is_number()) r.fps = m->get<double>();
  r.activeFolderId = text("activeFolderId");
  r.playingFolderId = text("playingFolderId");
  const nlohmann::json none;
  const auto or_none = [&](std::string_view key) -> const nlohmann::json& {
    const nlohmann::json* m = member(key);
    return m != nullptr ? *m : none;
  };
  if (auto rec = strictly(or_none("rec"), read_rec)) r.rec = *rec;
  if (auto ltc = strictly(or_none("ltc"), read_ltc)) r.ltc = *ltc;
  r.folders = good_elements(or_none("folders"), read_folder);
  r.music = good_elements(or_none("music"), read_music);
  r.cues = good_elements(or_none("cues"), read_cue);
  r.outs = good_elements(or_none("outs"), read_out);
  return r;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

void remove_nulls(nlohmann::json& value) {
  // An explicit stack: a value built elsewhere may nest deeper than the call stack allows.
  std::vector<nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    nlohmann::json* node = pending.back();
    pending.pop_back();
    if (node->is_object()) {
      for (auto it = node->begin(); it != node->end();) {
        if (it->is_null()) {
          it = node->erase(it);
        } else {
          pending.push_back(&*it);
          ++it;
        }
      }
    } else if (node->is_array()) {
      for (nlohmann::json& element : *node) pending.push_back(&element);
    }
  }
}

std::uint16_t tc_port_from_value(const nlohmann::json& value) {
  double x = 0.0;
  if (value.is_number()) {
    x = value.get<double>();
  } else if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) x = 0.0;
  }
  if (!std::isfinite(x) || x < 1.0 || x > 65535.0) return 0;
  return static_cast<std::uint16_t>(x);
}

std::expected<TcState, std::string> tc_state_strict(const nlohmann::json& value) {
  return json::read_value<false>(value, read_state);
}

TcState tc_state_from_value(nlohmann::json& value) {
  remove_nulls(value);
  if (auto strict = tc_state_strict(value)) return std::move(*strict);
  return lenient_state(value);
}

}  // namespace tamrix::show
