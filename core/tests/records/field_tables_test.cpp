// Every record read through its field table, key by key: missing, repeated and undeclared keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "records/analysis.hpp"
#include "records/analysis_json.hpp"
#include "records/osc_arg.hpp"
#include "records/osc_arg_json.hpp"
#include "records/pad_rule.hpp"
#include "records/pad_rule_json.hpp"
#include "test_support/field_cases.hpp"

namespace tamrix {
namespace {

using test_support::check_field_cases;
using test_support::FieldCases;
using test_support::only_element;

// The text of member `key` of a written object (compact).
std::string member_text(const std::string& object_text, const char* key, bool first_element) {
  // ordered_json keeps members in the order they were written. The plain json type would sort
  // them, and the case would then start from text the writer did not produce.
  const auto v = nlohmann::ordered_json::parse(object_text)[key];
  return first_element ? v[0].dump() : v.dump();
}

// The writers put a list into an open object under a name of their own, so one record is written
// as a list of one, and its element is cut out again. The key has to be the name the writer uses,
// and the object has to be closed before the text can be parsed.
template <class T, class W>
std::string listed(const T& x, W write_list, const char* key) {
  std::string out;
  json::ObjectWriter w(out);
  write_list(w, std::vector<T>{x});
  w.close();
  return member_text(out, key, true);
}

// Builds the set of keys a reader insists on. A record whose keys may all be left out passes an
// empty set instead.
const std::set<std::string> all_of(std::initializer_list<const char*> keys) {
  return {keys.begin(), keys.end()};
}

// The 32-bit floats in these samples are exact binary fractions such as 0.75 and -6.5, so their
// short and widened decimal forms are the same.
TempoSeg sample_tempo() { return {1.5, 9.25, 128.0, true, 3.5}; }
Beat sample_beat() { return {2.5, 3, 2, 0.75f}; }
Hit sample_hit() { return {1.25, HitKind::snare, 0.5f, 0.25f, 0.75f, 4.5}; }
Section sample_section() { return {1.0, 2.0, 3, -6.5f, SectionKind::drop}; }
Event sample_event() { return {EventKind::fill, 1.0, 2.0, 0.5f}; }
Wave sample_wave() { return {0.02, {1, 2}, {3}, {4}, {5}}; }

// The reader takes a list, so it is wrapped by only_element and the case carries the brackets to
// put around a single record. The full sample supplies the text with the values and a
// default-built record the text to compare with when a key is absent.
TEST(FieldTables, TempoSeg) {
  check_field_cases(FieldCases<TempoSeg>{only_element(tempo_seg_from_text),
                                         listed(sample_tempo(), write_tempo_segs, "tempo"),
                                         listed(TempoSeg{}, write_tempo_segs, "tempo"),
                                         all_of({"start", "end", "bpm", "grid", "residualMs"}), "[", "]"});
}

TEST(FieldTables, Beat) {
  check_field_cases(
      FieldCases<Beat>{only_element(beat_from_text), listed(sample_beat(), write_beats, "beats"),
                       listed(Beat{}, write_beats, "beats"), all_of({"t", "bar", "n", "s"}), "[", "]"});
}

// Two single-letter keys here, s and p, hold floats next to a and b, so the sample gives the four
// different values and a mix-up between them cannot pass unseen.
TEST(FieldTables, Hit) {
  check_field_cases(FieldCases<Hit>{only_element(hit_from_text), listed(sample_hit(), write_hits, "hits"),
                                    listed(Hit{}, write_hits, "hits"),
                                    all_of({"t", "kind", "s", "a", "p", "b"}), "[", "]"});
}

TEST(FieldTables, Section) {
  check_field_cases(FieldCases<Section>{only_element(section_from_text),
                                        listed(sample_section(), write_sections, "sections"),
                                        listed(Section{}, write_sections, "sections"),
                                        all_of({"start", "end", "level", "db", "kind"}), "[", "]"});
}

// An event is written with its kind first, unlike a section, where the kind comes last.
TEST(FieldTables, Event) {
  check_field_cases(FieldCases<Event>{
      only_element(event_from_text), listed(sample_event(), write_events, "events"),
      listed(Event{}, write_events, "events"), all_of({"kind", "start", "end", "s"}), "[", "]"});
}

// A wave is a single object and not a list, so the whole member is taken and not its first
// element.
std::string wave_text(const Wave& wave) {
  std::string out;
  json::ObjectWriter w(out);
  write_wave(w, wave);
  w.close();
  return member_text(out, "wave", false);
}

// wave_from_text reads the object directly, so no brackets are added and only_element is not
// needed.
TEST(FieldTables, Wave) {
  check_field_cases(FieldCases<Wave>{wave_from_text, wave_text(sample_wave()), wave_text(Wave{}),
                                     all_of({"dt", "peak", "low", "mid", "high"}), "", ""});
}

TEST(FieldTables, Analysis) {
  // No field keeps its default, not even version, which is 3 where the default is 4. A field lost
  // on the way therefore cannot hide behind an equal default.
  Analysis a;
  a.version = 3;
  a.duration = 10.0;
  a.sr = 44100;
  a.bpm = 120.0;
  a.beatsPerBar = 3;
  a.tempo = {sample_tempo()};
  a.beats = {sample_beat()};
  a.hits = {sample_hit()};
  a.sections = {sample_section()};
  a.wave = sample_wave();
  a.tookMs = 7;
  a.events = {sample_event()};
  a.vocals = true;
  // `events` and `vocals` may be left out.
  check_field_cases(FieldCases<Analysis>{analysis_from_text, write_analysis_json(a),
                                         write_analysis_json(Analysis{}),
                                         all_of({"version", "duration", "sr", "bpm", "beatsPerBar", "tempo",
                                                 "beats", "hits", "sections", "wave", "tookMs"}),
                                         "", ""});
}

TEST(FieldTables, AnArrayTooShortIsNamedWithTheFieldCount) {
  // The column is that of the closing bracket, where the reader learns that no more values follow.
  // The number named is the full field count, not how many are still missing.
  EXPECT_EQ(beat_from_text("[[]]").error(),
            "invalid length 0, expected struct Beat with 4 elements at line 1 column 3");
  EXPECT_EQ(wave_from_text("[0.01]").error(),
            "invalid length 1, expected struct Wave with 5 elements at line 1 column 6");
  EXPECT_EQ(osc_arg_from_text(R"([["int"]])").error(),
            "invalid length 1, expected struct OscArg with 2 elements at line 1 column 8");
}

TEST(FieldTables, PadRule) {
  // All 18 fields are set away from their defaults, for example bars to 8 where the default is 4,
  // for the same reason as in the analysis above.
  PadRule r;
  r.source = RuleSource::kick;
  r.min = 0.25f;
  r.bars = 8;
  r.every = 2;
  r.skip = 1;
  r.minGapMs = 50;
  r.grid = Grid::beat;
  r.levelMin = 2;
  r.levelMax = 4;
  r.kinds = {SectionKind::drop};
  r.ranges = {{1.0, 2.0}};
  r.added = {3.0};
  r.removed = {4.0};
  r.pattern = true;
  r.max = 0.75f;
  r.perBar = 2;
  r.pos = {1};
  r.snap = true;
  // The empty set means that no key is required: a pad rule fills whatever is absent from its
  // defaults.
  check_field_cases(FieldCases<PadRule>{
      pad_rule_from_text, write_pad_rule_json(r), write_pad_rule_json(PadRule{}), {}, "", ""});
}

// Unlike the record writers above, write_osc_args is told the member name, so the name here only
// has to agree with the one looked up afterwards.
std::string arg_text(const OscArg& a) {
  std::string out;
  json::ObjectWriter w(out);
  write_osc_args(w, "args", {a});
  w.close();
  return member_text(out, "args", true);
}

// Both keys are required although an argument can be built without them in code; the default-built
// text supplies the comparison value, not permission to leave a key out.
TEST(FieldTables, OscArg) {
  check_field_cases(FieldCases<OscArg>{only_element(osc_arg_from_text),
                                       arg_text(OscArg{OscArgKind::float_, 0.5}), arg_text(OscArg{}),
                                       all_of({"type", "value"}), "[", "]"});
}

}  // namespace
}  // namespace tamrix
