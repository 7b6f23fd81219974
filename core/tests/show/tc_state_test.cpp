/*
 * Checks how a project is read from JSON, both when it is well formed and when parts of it are
 * wrong. tc_state_from_value treats null keys as missing and reads strictly if it can; when a
 * value has the wrong kind, it falls back to a lenient read that keeps the good parts and drops
 * the bad ones. When the project gives no usable fps, the resulting fps tells which way was taken:
 * 0 for strict, 30 for lenient. Several tests rely on that sign.
 */
#include "show/tc_state.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamrix::show {
namespace {

using Json = nlohmann::json;

TcState read(std::string_view text) {
  Json v = Json::parse(text);
  return tc_state_from_value(v);
}

const char* good_music = R"({"id":"m1","folderId":"f1","musicId":"u1","name":"One.mp3","audio":"a1",
  "mime":"audio/mpeg","startFrame":10,"durationFrames":300.5,"audioOffset":1.5,"audioDuration":10})";

TEST(TcState, FpsAloneReadsStrictly) {
  const TcState s = read(R"({"fps": 25})");
  TcState expected;
  expected.fps = 25.0;
  EXPECT_EQ(s, expected);
}

TEST(TcState, EmptyObjectReadsStrictlyWithFpsZero) { EXPECT_EQ(read("{}"), TcState{}); }

TEST(TcState, FullProjectReadsEveryField) {
  // The text includes looser forms that are still accepted: the folder's color and the top-level
  // extra are not declared and are read over, the cue's target gives its port as a string, and up
  // leaves out args and targets.
  const std::string text = R"({"app":"Tovalic","fps":24,"project":"Show","activeFolderId":"f1",
    "playingFolderId":"f2","rec":{"armed":true,"midi":true,"osc":false},"ltc":{"reading":true},
    "folders":[{"id":"f1","name":"Intro","color":"red"}],
    "music":[)" + std::string(good_music) +
                           R"(],
    "cues":[{"id":"c1","name":"Go","color":"#fff","mode":"hold","address":"/go","folderId":"f1",
      "midiKey":"n:1:60","enabled":true,"down":{"address":"/a","args":[1,"x",2.5,[true]],
      "targets":[{"id":"o1","name":"Res","host":"127.0.0.1","port":"7000"}]},"up":{"address":"/b"}}],
    "outs":[{"id":"o1","name":"Res","host":"localhost","port":7000}],"extra":1})";
  const TcState s = read(text);
  EXPECT_EQ(s.app, "Tovalic");
  EXPECT_DOUBLE_EQ(s.fps, 24.0);
  EXPECT_EQ(s.activeFolderId, std::optional<std::string>("f1"));
  EXPECT_EQ(s.playingFolderId, std::optional<std::string>("f2"));
  EXPECT_EQ(s.rec, (TcRec{true, true, false}));
  EXPECT_TRUE(s.ltc.reading);
  ASSERT_EQ(s.folders.size(), 1u);
  EXPECT_EQ(s.folders[0], (TcFolder{"f1", "Intro"}));
  ASSERT_EQ(s.music.size(), 1u);
  const TcMusic& m = s.music[0];
  EXPECT_EQ(m.audio, std::optional<std::string>("a1"));
  EXPECT_EQ(m.mime, "audio/mpeg");
  EXPECT_DOUBLE_EQ(m.startFrame, 10.0);
  EXPECT_DOUBLE_EQ(m.durationFrames, 300.5);
  EXPECT_DOUBLE_EQ(m.audioOffset, 1.5);
  ASSERT_EQ(s.cues.size(), 1u);
  const TcCue& c = s.cues[0];
  EXPECT_EQ(c.mode.text(), "hold");
  EXPECT_EQ(c.midiKey, std::optional<std::string>("n:1:60"));
  EXPECT_TRUE(c.enabled);
  ASSERT_TRUE(c.down.has_value());
  // Arguments stay JSON values of mixed kinds, nested arrays included.
  EXPECT_EQ(c.down->args, (std::vector<Json>{1, "x", 2.5, Json::array({true})}));
  ASSERT_EQ(c.down->targets.size(), 1u);
  EXPECT_EQ(c.down->targets[0].port, 7000);
  ASSERT_TRUE(c.up.has_value());
  EXPECT_EQ(c.up->address, "/b");
  ASSERT_EQ(s.outs.size(), 1u);
  EXPECT_EQ(s.outs[0], (TcOut{"o1", "Res", "localhost", 7000}));
}

TEST(TcState, WrongFpsKindFallsBackToLenientWithFullMusic) {
  // Quotes around the number are accepted for a port but not for fps, so the strict read fails.
  // The music is still kept in full, and two entries with the same id both stay.
  const TcState s = read(std::string(R"({"fps": "25", "music": [)") + good_music + "," + good_music + "]}");
  EXPECT_DOUBLE_EQ(s.fps, 30.0);
  EXPECT_EQ(s.music.size(), 2u);
}

TEST(TcState, LenientKeepsTheGoodMusicEntriesInOrder) {
  // The string in startFrame costs only its own entry. The fps is good, so it stays 25 instead of
  // becoming 30.
  const TcState s = read(R"({"fps": 25, "music": [{"id":"a"}, {"id":"bad","startFrame":"10"}, {"id":"c"}]})");
  EXPECT_DOUBLE_EQ(s.fps, 25.0);
  ASSERT_EQ(s.music.size(), 2u);
  EXPECT_EQ(s.music[0].id, "a");
  EXPECT_EQ(s.music[1].id, "c");
}

TEST(TcState, StrictErrorNamesTheRecord) {
  // A bad field is reported by the type it expected, f64; a bad top-level value is reported by the
  // record's name.
  const auto strict = tc_state_strict(Json::parse(R"({"music": [{"startFrame": "10"}]})"));
  ASSERT_FALSE(strict.has_value());
  EXPECT_NE(strict.error().find("f64"), std::string::npos) << strict.error();
  const auto top = tc_state_strict(Json("x"));
  ASSERT_FALSE(top.has_value());
  EXPECT_NE(top.error().find("struct TcState"), std::string::npos) << top.error();
}

TEST(TcState, NullAndWrongKindFolderIds) {
  EXPECT_FALSE(read(R"({"activeFolderId": null})").activeFolderId.has_value());
  // The number 7 is no string, so the strict read fails, and the lenient one loses just this id.
  const TcState s = read(R"({"activeFolderId": 7, "fps": 25})");
  EXPECT_FALSE(s.activeFolderId.has_value());
  EXPECT_DOUBLE_EQ(s.fps, 25.0) << "the lenient read keeps a good fps";
}

TEST(TcState, NullKeysCountAsMissing) {
  const TcState s = read(R"({"fps": null, "rec": null, "app": null})");
  // The fps of 0 proves a strict read: if null counted as a wrong kind, the lenient read would
  // give 30.
  EXPECT_EQ(s, TcState{});
}

TEST(TcState, NullNameKeepsTheEntryButNullElementIsLeftOut) {
  const TcState named = read(R"({"music": [{"id": "a", "name": null}]})");
  ASSERT_EQ(named.music.size(), 1u);
  EXPECT_EQ(named.music[0].name, "");
  EXPECT_DOUBLE_EQ(named.fps, 0.0) << "read strictly";

  // Nulls are removed as object values, not as list elements. This one stays in the list, fails as
  // a music entry and is dropped by the lenient read.
  const TcState list = read(R"({"music": [null, {"id": "b"}]})");
  ASSERT_EQ(list.music.size(), 1u);
  EXPECT_EQ(list.music[0].id, "b");
  EXPECT_DOUBLE_EQ(list.fps, 30.0) << "read leniently";
}

TEST(TcState, BadRecGivesAllFalse) {
  // The record is taken whole or not at all: armed is valid, but the bad midi resets it too.
  const TcState s = read(R"({"rec": {"armed": true, "midi": 1}})");
  EXPECT_EQ(s.rec, TcRec{});
  EXPECT_DOUBLE_EQ(s.fps, 30.0);
}

TEST(TcState, CueDownMessages) {
  const TcState none = read(R"({"cues": [{"id": "c", "down": null}]})");
  ASSERT_EQ(none.cues.size(), 1u);
  EXPECT_FALSE(none.cues[0].down.has_value());
  // A message of the wrong kind costs the whole cue, not just its down side, whereas the null
  // above costs nothing.
  const TcState bad = read(R"({"cues": [{"id": "c", "down": "x"}, {"id": "d"}]})");
  ASSERT_EQ(bad.cues.size(), 1u);
  EXPECT_EQ(bad.cues[0].id, "d");
}

TEST(TcState, PortRule) {
  // Fractions are cut off, so 8000.9 gives 8000. Strings are trimmed and may have an exponent, so
  // "1e3" gives 1000, but the whole string must be a number: "12abc" gives 0. Values outside 0 to
  // 65535 give 0, not the nearest limit.
  const std::pair<Json, std::uint16_t> cases[] = {
      {8000, 8000},
      {8000.9, 8000},
      {" 9000 ", 9000},
      {"1e3", 1000},
      {0, 0},
      {-1, 0},
      {65536, 0},
      {"port", 0},
      {nullptr, 0},
      {true, 0},
      {Json::array({1}), 0},
      {65535, 65535},
      {"", 0},
      {"12abc", 0},
      {"inf", 0},
      {1.0, 1},
      {0.5, 0},
      {"\t42\n", 42},
  };
  for (const auto& [value, port] : cases) EXPECT_EQ(tc_port_from_value(value), port) << value.dump();
  // The rule never fails a read: an output with a strange port stays.
  const TcState s = read(R"({"outs": [{"id": "o", "port": {"x": 1}}]})");
  ASSERT_EQ(s.outs.size(), 1u);
  EXPECT_EQ(s.outs[0].port, 0);
  // No fps was given, so 0 shows that the odd port did not even force a lenient read.
  EXPECT_DOUBLE_EQ(s.fps, 0.0);
}

TEST(TcState, ArrayFormRecords) {
  const TcState s = read(R"({"folders": [["f1", "Intro"]]})");
  ASSERT_EQ(s.folders.size(), 1u);
  EXPECT_EQ(s.folders[0], (TcFolder{"f1", "Intro"}));
  // Three values are too many for a record of two fields, so the first entry is dropped. A short
  // array is accepted, and the name missing from the second stays empty.
  const TcState too_long = read(R"({"folders": [["f1", "Intro", 3], ["f2"]]})");
  ASSERT_EQ(too_long.folders.size(), 1u);
  EXPECT_EQ(too_long.folders[0], (TcFolder{"f2", ""}));
  EXPECT_DOUBLE_EQ(too_long.fps, 30.0);
}

TEST(TcState, TopLevelArrayAndOtherValues) {
  // An array gives the fields in their order, here app, fps and project; the fields after them
  // keep their defaults.
  const TcState arr = read(R"(["Tovalic", 25, "Show"])");
  EXPECT_EQ(arr.app, "Tovalic");
  EXPECT_DOUBLE_EQ(arr.fps, 25.0);
  EXPECT_EQ(arr.project, "Show");
  // The lenient read takes nothing from a value that is not an object: for the array of numbers,
  // fps is 30 and not its second element, 2.
  for (const char* text : {R"("a string")", "null", "12", "true", "[1,2,3,4,5,6,7,8,9,10,11,12]"}) {
    TcState expected;
    expected.fps = 30.0;
    EXPECT_EQ(read(text), expected) << text;
  }
}

TEST(TcState, NullsRemovedAtEveryDepth) {
  // The null inside d stays, since removing it would shift the elements after it, but the search
  // still goes into the objects of the list and removes e.
  Json v = Json::parse(R"({"a": null, "b": {"c": null, "d": [null, {"e": null, "f": 1}]}})");
  remove_nulls(v);
  EXPECT_EQ(v, Json::parse(R"({"b": {"d": [null, {"f": 1}]}})"));
}

}  // namespace
}  // namespace tamrix::show
