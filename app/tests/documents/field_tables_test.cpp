// Every document record read through its field table, key by key: missing, repeated and
// undeclared keys.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "documents/settings.hpp"
#include "documents/settings_json.hpp"
#include "documents/song_doc.hpp"
#include "documents/song_doc_json.hpp"
#include "test_support/field_cases.hpp"
#include "documents/target_json.hpp"

namespace tamrix {
namespace {

using test_support::check_field_cases;
using test_support::FieldCases;
using test_support::only_element;

// Parsed as ordered_json so that the element keeps its keys in the order they were written; the
// plain json type would sort them. The key must be present with a filled array, because indexing a
// missing one here creates a null and returns the text "null" without an error.
std::string first_of(const std::string& object_text, const char* key) {
  return nlohmann::ordered_json::parse(object_text)[key][0].dump();
}

TEST(DocumentFieldTables, ResolumeCfg) {
  std::string sample, defaults;
  // The ports and the flag differ from the defaults of 8080, 7000 and true. If the reader skipped
  // one of these keys, the result would be the default and the difference would show.
  write_resolume_cfg(sample, ResolumeCfg{"10.0.0.2", 8081, 7001, false});
  write_resolume_cfg(defaults, ResolumeCfg{});
  check_field_cases(FieldCases<ResolumeCfg>{resolume_cfg_from_text, sample, defaults, {}, "", ""});
}

TEST(DocumentFieldTables, BpmSync) {
  std::string sample, defaults;
  write_bpm_sync(sample, BpmSync{true, 8});
  write_bpm_sync(defaults, BpmSync{});
  check_field_cases(FieldCases<BpmSync>{bpm_sync_from_text, sample, defaults, {}, "", ""});
}

TEST(DocumentFieldTables, Settings) {
  // Fills the record with values for the sample text. A field added to Settings should get a value
  // here too, one that differs from its default, or the check cannot tell a read key from a
  // skipped one.
  Settings s;
  s.version = 3;
  s.lang = "en";
  s.arm = false;
  s.when = ArmWhen::play;
  s.liveOsc = false;
  s.latencyMs = 12.5;
  s.midiOut = false;
  s.midiPort = "Port 1";
  s.resolume = ResolumeCfg{"10.0.0.2", 8081, 7001, false};
  s.bpmSync = BpmSync{true, 8};
  s.keys = {{"0123456789abcdef/p1/t1", "n:1:60"}};
  s.lastSong = "0123456789abcdef";
  s.showLanes = {"hat"};
  s.previewFire = true;
  s.previewOsc = false;
  s.previewClick = false;
  s.listenPads = false;
  // Keys left out keep the default settings' values.
  check_field_cases(FieldCases<Settings>{
      settings_from_text, write_settings_json(s), write_settings_json(default_settings()), {}, "", ""});
}

// Uses integer arguments, while the target below uses float ones, so both kinds pass through the
// readers.
TargetMsg sample_msg() {
  return TargetMsg{"/composition/layers/1/clips/2/connect",
                   {OscArg{OscArgKind::int_, 1}},
                   {OscArg{OscArgKind::int_, 0}},
                   TargetMsgKind::clip,
                   3};
}

Target sample_target() {
  Target t;
  t.id = "t1";
  t.kind = TargetKind::osc;
  t.name = "Clip 2";
  t.cueId = "c1";
  t.address = "/a";
  t.args = {OscArg{OscArgKind::float_, 0.5}};
  t.upArgs = {OscArg{OscArgKind::float_, 0.0}};
  t.host = "10.0.0.3";
  t.port = 9000;
  t.key = "n:1:61";
  // The message is nested here, so the tests for targets, swaps and pads read it as well. A change
  // to it alters their sample texts too.
  t.msgs = {sample_msg()};
  t.learned = "note";
  t.ptype = OpenKind<TargetParamKind>::parse("ParamRange");
  t.piano = true;
  return t;
}

// The writer produces a whole list, so a list of one is written and its element taken out again.
// The ordered parse keeps the key order of the writer.
std::string msg_text(const TargetMsg& m) {
  std::string out;
  write_target_msgs(out, {m});
  return nlohmann::ordered_json::parse(out)[0].dump();
}

std::string target_text(const Target& t) {
  std::string out;
  // write_targets adds a member to an object that is already open, so an outer object is needed to
  // hold it.
  json::ObjectWriter w(out);
  write_targets(w, {t});
  // Has to come before the text is used: until the object is closed, it is not complete JSON and
  // would not parse.
  w.close();
  return first_of(out, "targets");
}

TEST(DocumentFieldTables, TargetMsg) {
  // This reader takes a list, so the brackets are put around the object text and only_element
  // takes the single result back out. Target, below, is read as a bare object and needs neither.
  check_field_cases(FieldCases<TargetMsg>{
      only_element(target_msg_from_text), msg_text(sample_msg()), msg_text(TargetMsg{}), {}, "[", "]"});
}

TEST(DocumentFieldTables, Target) {
  check_field_cases(
      FieldCases<Target>{target_from_text, target_text(sample_target()), target_text(Target{}), {}, "", ""});
}

// Carries a target of its own, so a pad sample holds targets at two depths: directly and inside
// its swap.
Swap sample_swap() { return Swap{"s1", 4.0, 8.0, {5.0}, {sample_target()}}; }

Pad sample_pad() {
  Pad p;
  p.id = "p1";
  p.name = "Kick";
  p.color = "#00ff00";
  p.enabled = false;
  p.rule.source = RuleSource::kick;
  p.mode = PadMode::flash;
  p.flashMs = 200;
  // These fractions (0.5, 0.25 and 0.75) are exact in binary, so turning them into text and back
  // cannot round them and upset an equality check.
  p.holdBeats = 0.5f;
  p.floatFrom = 0.25f;
  p.floatTo = 0.75f;
  p.targets = {sample_target()};
  p.all = true;
  p.swaps = {sample_swap()};
  p.spread = Spread::random;
  p.spreadBars = 8;
  return p;
}

std::string pad_text(const Pad& p) {
  std::string out;
  write_pad(out, p);
  return out;
}

TEST(DocumentFieldTables, Swap) {
  // The text of a swap is cut out of a pad's text. The default text therefore needs a pad that
  // holds one default swap, because the array of an empty pad would have no element to take.
  Pad with_default_swap;
  with_default_swap.swaps = {Swap{}};
  check_field_cases(FieldCases<Swap>{only_element(swap_from_text),
                                     first_of(pad_text(sample_pad()), "swaps"),
                                     first_of(pad_text(with_default_swap), "swaps"),
                                     {},
                                     "[",
                                     "]"});
}

TEST(DocumentFieldTables, Pad) {
  // The pad text is used as written, with no element to cut out, but the reader still expects a
  // list, hence the brackets.
  check_field_cases(
      FieldCases<Pad>{only_element(pad_from_text), pad_text(sample_pad()), pad_text(Pad{}), {}, "[", "]"});
}

TEST(DocumentFieldTables, SongDoc) {
  SongDoc d;
  d.hash = "0123456789abcdef";
  d.name = "One";
  d.duration = 180.5;
  d.bpm = 126.0;
  d.beatsPerBar = 3;
  // A negative shift, so that the sign has to survive reading as well.
  d.downbeatShift = -1;
  // The pad brings its swap, targets and message along, so this sample exercises the nested
  // readers together.
  d.pads = {sample_pad()};
  d.path = "/music/one.mp3";
  d.file = "/pads/one.json";
  d.fileSig = "sig";
  check_field_cases(FieldCases<SongDoc>{
      song_doc_from_json, write_song_doc_json(d), write_song_doc_json(SongDoc{}), {}, "", ""});
}

}  // namespace
}  // namespace tamrix
