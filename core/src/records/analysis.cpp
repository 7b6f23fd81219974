/*
 * Each analysis record is described once by a constexpr field table, and reading, compact writing,
 * JSON values and the names for error texts all derive from it. The analysis table nests the
 * others through Rec and List, so they have to be defined before it. The standalone list and wave
 * functions use the same tables, which keeps an element's form identical on its own and inside a
 * whole analysis.
 */
#include "records/analysis.hpp"
#include "records/analysis_json.hpp"

#include "records/fields.hpp"

namespace tamrix {

namespace {

using fields::field;
using fields::List;
using fields::Rec;
using fields::required;

// The tables are namespace-scope constexpr objects because Rec and the helpers below take them by
// reference as template arguments. Line order is part of the format: it sets the order of written
// keys and the positions in the array form.
constexpr auto tempo_seg_table = fields::table(  //
    "struct TempoSeg",                           //
    field<&TempoSeg::start>("start", required),  //
    field<&TempoSeg::end>("end", required),      //
    field<&TempoSeg::bpm>("bpm", required),      //
    field<&TempoSeg::grid>("grid", required),    //
    field<&TempoSeg::residualMs>("residualMs", required));

// In array form [1.5, 0, 1, 0.8] reads as t 1.5, bar 0, n 1, s 0.8.
constexpr auto beat_table = fields::table(  //
    "struct Beat",                          //
    field<&Beat::t>("t", required),         //
    field<&Beat::bar>("bar", required),     //
    field<&Beat::n>("n", required),         //
    field<&Beat::s>("s", required));

// s, a and p are all floats, so swapping their lines still compiles but changes what an array-form
// hit means.
constexpr auto hit_table = fields::table(  //
    "struct Hit",                          //
    field<&Hit::t>("t", required),         //
    field<&Hit::kind>("kind", required),   //
    field<&Hit::s>("s", required),         //
    field<&Hit::a>("a", required),         //
    field<&Hit::p>("p", required),         //
    field<&Hit::b>("b", required));

// kind is stored by name, so SectionKind::break_ appears as "break".
constexpr auto section_table = fields::table(   //
    "struct Section",                           //
    field<&Section::start>("start", required),  //
    field<&Section::end>("end", required),      //
    field<&Section::level>("level", required),  //
    field<&Section::db>("db", required),        //
    field<&Section::kind>("kind", required));

// kind leads here but comes last in a section, which matters when reading the array form.
constexpr auto event_table = fields::table(   //
    "struct Event",                           //
    field<&Event::kind>("kind", required),    //
    field<&Event::start>("start", required),  //
    field<&Event::end>("end", required),      //
    field<&Event::s>("s", required));

constexpr auto wave_table = fields::table(  //
    "struct Wave",                          //
    field<&Wave::dt>("dt", required),       //
    field<&Wave::peak>("peak", required),   //
    field<&Wave::low>("low", required),     //
    field<&Wave::mid>("mid", required),     //
    field<&Wave::high>("high", required));

// `events` and `vocals` may be absent; every other key is required.
constexpr auto analysis_table = fields::table(                                   //
    "struct Analysis",                                                           //
    field<&Analysis::version>("version", required),                              //
    field<&Analysis::duration>("duration", required),                            //
    field<&Analysis::sr>("sr", required),                                        //
    field<&Analysis::bpm>("bpm", required),                                      //
    field<&Analysis::beatsPerBar>("beatsPerBar", required),                      //
    field<&Analysis::tempo, List<Rec<tempo_seg_table>>>("tempo", required),      //
    field<&Analysis::beats, List<Rec<beat_table>>>("beats", required),           //
    field<&Analysis::hits, List<Rec<hit_table>>>("hits", required),              //
    field<&Analysis::sections, List<Rec<section_table>>>("sections", required),  //
    field<&Analysis::wave, Rec<wave_table>>("wave", required),                   //
    field<&Analysis::tookMs>("tookMs", required),                                //
    field<&Analysis::events, List<Rec<event_table>>>("events"),                  //
    field<&Analysis::vocals>("vocals"));

template <const auto& T>
auto list_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return List<Rec<T>>::read(in); });
}

// The key goes out even for an empty list, giving "hits":[] for example. Closing the object stays
// with the caller.
template <const auto& T, class R>
void write_list_member(json::ObjectWriter& w, std::string_view key, const std::vector<R>& list) {
  List<Rec<T>>::write(w.key(key), list);
}

}  // namespace

std::string_view analysis_expecting() { return analysis_table.name(); }
std::string_view tempo_seg_expecting() { return tempo_seg_table.name(); }
std::string_view beat_expecting() { return beat_table.name(); }
std::string_view hit_expecting() { return hit_table.name(); }
std::string_view section_expecting() { return section_table.name(); }
std::string_view event_expecting() { return event_table.name(); }
std::string_view wave_expecting() { return wave_table.name(); }

// Reading starts from a default Analysis, so a text without events or vocals yields an empty list
// and false. The version is returned as stored; comparing it with analysis_version is left to the
// caller.
std::expected<Analysis, std::string> analysis_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return fields::read(in, analysis_table); });
}
std::expected<std::vector<TempoSeg>, std::string> tempo_seg_from_text(std::string_view text) {
  return list_from_text<tempo_seg_table>(text);
}
std::expected<std::vector<Beat>, std::string> beat_from_text(std::string_view text) {
  return list_from_text<beat_table>(text);
}
std::expected<std::vector<Hit>, std::string> hit_from_text(std::string_view text) {
  return list_from_text<hit_table>(text);
}
std::expected<std::vector<Section>, std::string> section_from_text(std::string_view text) {
  return list_from_text<section_table>(text);
}
std::expected<std::vector<Event>, std::string> event_from_text(std::string_view text) {
  return list_from_text<event_table>(text);
}
std::expected<Wave, std::string> wave_from_text(std::string_view text) {
  return json::read_text(text, [](json::TextIn& in) { return fields::read(in, wave_table); });
}

// The key literals in these writers repeat those of analysis_table and must change together with
// them, or the reader will not find the member.
void write_tempo_segs(json::ObjectWriter& w, const std::vector<TempoSeg>& list) {
  write_list_member<tempo_seg_table>(w, "tempo", list);
}
void write_beats(json::ObjectWriter& w, const std::vector<Beat>& list) {
  write_list_member<beat_table>(w, "beats", list);
}
void write_hits(json::ObjectWriter& w, const std::vector<Hit>& list) {
  write_list_member<hit_table>(w, "hits", list);
}
void write_sections(json::ObjectWriter& w, const std::vector<Section>& list) {
  write_list_member<section_table>(w, "sections", list);
}
void write_events(json::ObjectWriter& w, const std::vector<Event>& list) {
  write_list_member<event_table>(w, "events", list);
}
void write_wave(json::ObjectWriter& w, const Wave& wave) { wave_table.write(w.key("wave"), wave); }

// Appends to out without clearing it. The optional fields are written too, even when empty or
// false.
void write_analysis_json(std::string& out, const Analysis& a) { analysis_table.write(out, a); }

// The reservation is only an estimate; the string still grows if needed. With 30000 wave columns,
// 1000 hits and 600 beats it is 256 + 480000 + 80000 + 28800 = 589056 bytes.
std::string write_analysis_json(const Analysis& a) {
  std::string out;
  // The wave dominates the size: four rows of up to 4 bytes per column.
  out.reserve(256 + a.wave.peak.size() * 16 + a.hits.size() * 80 + a.beats.size() * 48);
  write_analysis_json(out, a);
  return out;
}

// Key order differs from the written text: "beats" comes first here, "version" there.
json::Value analysis_to_value(const Analysis& a) { return analysis_table.value(a); }

}  // namespace tamrix
