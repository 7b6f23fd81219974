#include "show/tc_state.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "records/fields.hpp"

namespace tamrix::show {

namespace {

using In = json::ValueRef;
using fields::field;
using fields::List;
using fields::Optional;
using fields::Rec;

// An output's port is taken from a number or a text holding one (tc_port_from_value).
struct PortCodec {
  static std::uint16_t read(In& in) { return tc_port_from_value(in.node()); }
};

// Every key is optional: no record requires any.
constexpr auto out_table = fields::table(  //
    "struct TcOut",                        //
    field<&TcOut::id>("id"),               //
    field<&TcOut::name>("name"),           //
    field<&TcOut::host>("host"),           //
    field<&TcOut::port, PortCodec>("port"));

constexpr auto msg_table = fields::table(  //
    "struct TcMsg",                        //
    field<&TcMsg::address>("address"),     //
    field<&TcMsg::args>("args"),           //
    field<&TcMsg::targets, List<Rec<out_table>>>("targets"));

constexpr auto cue_table = fields::table(                   //
    "struct TcCue",                                         //
    field<&TcCue::id>("id"),                                //
    field<&TcCue::name>("name"),                            //
    field<&TcCue::color>("color"),                          //
    field<&TcCue::mode>("mode"),                            //
    field<&TcCue::address>("address"),                      //
    field<&TcCue::folderId>("folderId"),                    //
    field<&TcCue::midiKey>("midiKey"),                      //
    field<&TcCue::enabled>("enabled"),                      //
    field<&TcCue::down, Optional<Rec<msg_table>>>("down"),  //
    field<&TcCue::up, Optional<Rec<msg_table>>>("up"));

constexpr auto music_table = fields::table(             //
    "struct TcMusic",                                   //
    field<&TcMusic::id>("id"),                          //
    field<&TcMusic::folderId>("folderId"),              //
    field<&TcMusic::musicId>("musicId"),                //
    field<&TcMusic::name>("name"),                      //
    field<&TcMusic::audio>("audio"),                    //
    field<&TcMusic::mime>("mime"),                      //
    field<&TcMusic::startFrame>("startFrame"),          //
    field<&TcMusic::durationFrames>("durationFrames"),  //
    field<&TcMusic::audioOffset>("audioOffset"),        //
    field<&TcMusic::audioDuration>("audioDuration"));

constexpr auto folder_table = fields::table(  //
    "struct TcFolder",                        //
    field<&TcFolder::id>("id"),               //
    field<&TcFolder::name>("name"));

constexpr auto rec_table = fields::table(  //
    "struct TcRec",                        //
    field<&TcRec::armed>("armed"),         //
    field<&TcRec::midi>("midi"),           //
    field<&TcRec::osc>("osc"));

constexpr auto ltc_table = fields::table(  //
    "struct TcLtc",                        //
    field<&TcLtc::reading>("reading"));

constexpr auto state_table = fields::table(                        //
    "struct TcState",                                              //
    field<&TcState::app>("app"),                                   //
    field<&TcState::fps>("fps"),                                   //
    field<&TcState::project>("project"),                           //
    field<&TcState::activeFolderId>("activeFolderId"),             //
    field<&TcState::playingFolderId>("playingFolderId"),           //
    field<&TcState::rec, Rec<rec_table>>("rec"),                   //
    field<&TcState::ltc, Rec<ltc_table>>("ltc"),                   //
    field<&TcState::folders, List<Rec<folder_table>>>("folders"),  //
    field<&TcState::music, List<Rec<music_table>>>("music"),       //
    field<&TcState::cues, List<Rec<cue_table>>>("cues"),           //
    field<&TcState::outs, List<Rec<out_table>>>("outs"));

TcOut read_out(In& in) { return fields::read(in, out_table); }
TcCue read_cue(In& in) { return fields::read(in, cue_table); }
TcMusic read_music(In& in) { return fields::read(in, music_table); }
TcFolder read_folder(In& in) { return fields::read(in, folder_table); }
TcRec read_rec(In& in) { return fields::read(in, rec_table); }
TcLtc read_ltc(In& in) { return fields::read(in, ltc_table); }
TcState read_state(In& in) { return fields::read(in, state_table); }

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
