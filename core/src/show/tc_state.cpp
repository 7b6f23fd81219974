/*
 * Turns the recorder's parsed JSON into a TcState through constexpr field tables that pair each
 * member with its key. Tables of nested records stand before the tables that name them, and
 * state_table is the root. The strict and the lenient reader walk the same tables, so a key added
 * there reaches both. tc_state_from_value strips nulls in place, tries the strict read, and only
 * when that fails starts again from defaults with the lenient one.
 */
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
  // A port that cannot be used becomes 0 here without reporting an error, so on its own it gives
  // the strict read no cause to fail.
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

// The lenient read takes rec and ltc each as one value, while the four lists are read element by
// element.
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

TcState read_state(In& in) { return fields::read(in, state_table); }

// A lenient read of one field of a record: the member's value when it reads strictly, else the
// field left as it was.
template <auto Member, class C, class R>
void read_leniently(const nlohmann::json& member, R& r, fields::Field<Member, C>) {
  (void)json::read_value<false>(member, [&r](In& in) {
    fields::Field<Member, C>::read(in, r);
    return true;
  });
}

// A list field keeps the elements that read strictly, in order; a value that is not an array
// gives none.
template <auto Member, class E, class R>
void read_leniently(const nlohmann::json& member, R& r, fields::Field<Member, fields::List<E>>) {
  auto& list = r.*Member;
  list.clear();
  if (!member.is_array()) return;
  for (const nlohmann::json& element : member) {
    // The element is read strictly as a whole, so a cue with one bad key is dropped entirely. Of
    // three cues with a bad second one, the first and third remain, at indexes 0 and 1.
    auto read = json::read_value<false>(element, [](In& in) { return E::read(in); });
    if (read) list.push_back(std::move(*read));
  }
}

// A record read key by key through its table: each field given reads on its own, leniently, so
// a bad field costs only itself. Fields not given keep the values of `start`.
template <class R, class... F>
R read_leniently(const fields::Table<R, F...>& table, const nlohmann::json& v, R start) {
  if (!v.is_object()) return start;
  std::size_t i = 0;
  // The comma fold below runs this once per field from left to right, and i advances even when a
  // key is absent. That keeps keys()[i] paired with its field, provided keys() follows the order
  // of F. The argument f only selects the overload by its type: list or single value.
  const auto field = [&]<class Field>(Field f) {
    if (auto it = v.find(table.keys()[i++]); it != v.end()) read_leniently(*it, start, f);
  };
  (field(F{}), ...);
  return start;
}

TcState lenient_state(const nlohmann::json& v) {
  TcState start;
  // Set before the fields are read, so a missing or unreadable "fps" leaves 30 standing. A value
  // that is not an object gives the empty project at this rate.
  start.fps = lenient_fps;
  return read_leniently(state_table, v, std::move(start));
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
          // erase returns the next entry, so the loop must not advance again. Erasing from the map
          // behind a JSON object leaves its other entries in place, so pointers already pushed
          // stay valid.
          it = node->erase(it);
        } else {
          pending.push_back(&*it);
          ++it;
        }
      }
    } else if (node->is_array()) {
      // Null elements are pushed too but match neither branch when popped:
      // {"a":null,"b":[null,{"c":null}]} becomes {"b":[null,{}]}.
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
    // from_chars rejects a leading plus sign, so one is dropped: " +9000 " gives 9000.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), x);
    // The whole text must be used up, so "9000x" gives 0, while "9e3" gives 9000.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) x = 0.0;
  }
  // The range test must come before the cast, because converting a double outside the target's
  // range is undefined. from_chars also accepts "nan", which would pass both comparisons, hence
  // isfinite. 65535.5 gives 0, not 65535.
  if (!std::isfinite(x) || x < 1.0 || x > 65535.0) return 0;
  return static_cast<std::uint16_t>(x);
}

std::expected<TcState, std::string> tc_state_strict(const nlohmann::json& value) {
  // Nulls are left in place here; a caller for whom null means absent runs remove_nulls first.
  return json::read_value<false>(value, read_state);
}

TcState tc_state_from_value(nlohmann::json& value) {
  remove_nulls(value);
  // The outcome of this read also decides the default rate: a sound project without "fps" keeps 0,
  // but the same project with one unreadable cue goes to the lenient read and gets 30.
  if (auto strict = tc_state_strict(value)) return std::move(*strict);
  return lenient_state(value);
}

}  // namespace tamrix::show
