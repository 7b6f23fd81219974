/*
 * Reads and writes the settings record and its two nested records, as JSON text and as JSON
 * values. One field table per record pairs each member with its key, and the readers and writers
 * below all go through these tables, so both forms share the same keys. A member added to a record
 * needs a row in its table, or it is neither read nor written here.
 */
#include "documents/settings.hpp"
#include "documents/settings_json.hpp"

#include "records/fields.hpp"

namespace tamrix {

namespace {
using fields::field;
using fields::Rec;

// The settings table names this one as a template argument, so it must stay constexpr and stand
// above it.
constexpr auto resolume_table = fields::table(  //
    "struct ResolumeCfg",                       //
    field<&ResolumeCfg::host>("host"),          //
    field<&ResolumeCfg::restPort>("restPort"),  //
    field<&ResolumeCfg::oscPort>("oscPort"),    //
    field<&ResolumeCfg::oscFromTc>("oscFromTc"));

// The same holds for this table, which also serves the separate readers and writers of the nested
// record.
constexpr auto bpm_sync_table = fields::table(  //
    "struct BpmSync",                           //
    field<&BpmSync::on>("on"),                  //
    field<&BpmSync::everyBars>("everyBars"));

// Keys left out keep the values of the default record.
constexpr auto settings_table = fields::table(                    //
    "struct Settings",                                            //
    field<&Settings::version>("version"),                         //
    field<&Settings::lang>("lang"),                               //
    field<&Settings::arm>("arm"),                                 //
    field<&Settings::when>("when"),                               //
    field<&Settings::liveOsc>("liveOsc"),                         //
    field<&Settings::latencyMs>("latencyMs"),                     //
    field<&Settings::midiOut>("midiOut"),                         //
    field<&Settings::midiPort>("midiPort"),                       //
    field<&Settings::resolume, Rec<resolume_table>>("resolume"),  //
    field<&Settings::bpmSync, Rec<bpm_sync_table>>("bpmSync"),    //
    field<&Settings::keys>("keys"),                               //
    field<&Settings::lastSong>("lastSong"),                       //
    field<&Settings::showLanes>("showLanes"),                     //
    field<&Settings::previewFire>("previewFire"),                 //
    field<&Settings::previewOsc>("previewOsc"),                   //
    field<&Settings::previewClick>("previewClick"),               //
    field<&Settings::listenPads>("listenPads"));

// One body serves the text reader and both value readers, so all three start from the same default
// record.
template <class In>
Settings read_settings(In& in) {
  return fields::read(in, settings_table, default_settings());
}
}  // namespace

// The defaults are the member initialisers of Settings itself; a change there also changes what a
// missing key reads as.
Settings default_settings() { return Settings{}; }

// This lookup and the three names below ask the tables, so a new row needs no second list of keys.
std::size_t settings_field_index(std::string_view key) { return settings_table.index(key); }
std::string_view settings_expecting() { return settings_table.name(); }
std::string_view resolume_cfg_expecting() { return resolume_table.name(); }
std::string_view bpm_sync_expecting() { return bpm_sync_table.name(); }

// The result is either a whole record or an error text, never a half-filled record.
std::expected<Settings, std::string> settings_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return read_settings(in); });
}
// The value is a parameter of its own, which lets the reader take parts out of it. A caller that
// is done with its value should move it in, as set_settings_body does with the merged object.
std::expected<Settings, std::string> settings_from_value(json::Value value, const json::BigIntegers& big) {
  return json::read_value<true>(value, big, [](json::ValueTake& in) { return read_settings(in); });
}
// For a caller that keeps its value: the tree is read through a const reference and is neither
// copied for the call nor changed.
std::expected<Settings, std::string> settings_from_value_ref(const json::Value& value,
                                                             const json::BigIntegers& big) {
  return json::read_value<false>(value, big, [](json::ValueRef& in) { return read_settings(in); });
}
// Reads the nested record on its own. Unlike the settings reader, this passes no default record
// along with the table.
std::expected<ResolumeCfg, std::string> resolume_cfg_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return fields::read(in, resolume_table); });
}
// Takes its value by copy or move, for the same reason as the settings reader.
std::expected<ResolumeCfg, std::string> resolume_cfg_from_value(json::Value value,
                                                                const json::BigIntegers& big) {
  return json::read_value<true>(value, big,
                                [](json::ValueTake& in) { return fields::read(in, resolume_table); });
}
std::expected<BpmSync, std::string> bpm_sync_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return fields::read(in, bpm_sync_table); });
}
std::expected<BpmSync, std::string> bpm_sync_from_value(json::Value value, const json::BigIntegers& big) {
  return json::read_value<true>(value, big,
                                [](json::ValueTake& in) { return fields::read(in, bpm_sync_table); });
}

void write_resolume_cfg(std::string& out, const ResolumeCfg& r) { resolume_table.write(out, r); }
void write_bpm_sync(std::string& out, const BpmSync& b) { bpm_sync_table.write(out, b); }
// The key map has no fixed fields and so no table; the codec for its map type writes it.
void write_keys(std::string& out, const std::map<std::string, std::string>& keys) {
  fields::Codec<std::map<std::string, std::string>>::write(out, keys);
}
void write_show_lanes(std::string& out, const std::vector<std::string>& lanes) {
  json::write_string_list(out, lanes);
}

// Writes into a string the caller owns; the overload below starts from an empty one and returns
// it.
void write_settings_json(std::string& out, const Settings& s) { settings_table.write(out, s); }

std::string write_settings_json(const Settings& s) {
  std::string out;
  write_settings_json(out, s);
  return out;
}

json::Value resolume_cfg_to_value(const ResolumeCfg& r) { return resolume_table.value(r); }
json::Value bpm_sync_to_value(const BpmSync& b) { return bpm_sync_table.value(b); }
// set_settings_body lays a patch over this complete object and reads the result back, so keys the
// patch does not name keep their current values. The merge goes one level deep: a patch that holds
// "resolume" replaces that whole nested object.
json::Value settings_to_value(const Settings& s) { return settings_table.value(s); }

}  // namespace tamrix
