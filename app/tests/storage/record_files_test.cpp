// Settings, song documents and analyses to their files and back, with the keeping
// of rejected files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"
#include "test_dir.hpp"

namespace fs = std::filesystem;
using namespace tamrix;
using namespace tamrix::storage;

namespace {

// The file's text, or "<missing>" when it cannot be read.
std::string text_or_missing(const fs::path& p) { return read_file(p).value_or("<missing>"); }

// The values are fixed, so two calls give equal documents and a test can compare a document read
// back with a fresh one. The name holds quotes, which JSON must escape, and letters outside ASCII.
// 0.45f has no exact binary form, so it comes back equal only if the file carries enough digits.
SongDoc sample_doc() {
  SongDoc doc;
  // The same text names the file in the tests below, so document and path agree.
  doc.hash = "0123456789abcdef";
  doc.name = "Bài hát \"một\"";
  doc.duration = 187.25;
  doc.bpm = 128.0;
  doc.beatsPerBar = 3;
  doc.downbeatShift = -2;
  Pad pad;
  pad.id = "p1";
  pad.name = "Kick";
  pad.rule.min = 0.45f;
  Target target;
  target.id = "t1";
  target.kind = TargetKind::osc;
  target.address = "/composition/layers/1/clips/1/connect";
  target.args.push_back(OscArg{OscArgKind::int_, 1});
  target.key = "n:16:36";
  pad.targets.push_back(target);
  doc.pads.push_back(pad);
  doc.path = "/music/song.wav";
  return doc;
}

// Built like sample_doc: fixed values, compared field by field after a round trip. Each list holds
// at least one entry, so an element type that is lost or misread shows up as a difference.
Analysis sample_analysis() {
  Analysis a;
  a.duration = 12.5;
  a.sr = 44100;
  a.bpm = 120.0;
  a.beatsPerBar = 4;
  a.tempo.push_back(TempoSeg{0.0, 12.5, 120.0, true, 3.5});
  a.beats.push_back(Beat{0.5, 0, 1, 0.9f});
  a.hits.push_back(Hit{0.5, HitKind::kick, 0.8f, 0.7f, 0.6f, 1.0});
  a.sections.push_back(Section{0.0, 12.5, 3, -12.0f, SectionKind::drop});
  a.wave.peak = {1, 2, 3};
  a.wave.low = {1, 2, 3};
  a.wave.mid = {1, 2, 3};
  a.wave.high = {1, 2, 3};
  a.tookMs = 321;
  return a;
}

}  // namespace

TEST(RecordFiles, SongDocumentAndAnalysisSurviveWriteAndRead) {
  TestDir dir;
  // The fresh folder has no "songs" folder yet, so the save must also make the parent.
  const auto doc_path = song_path(dir.path(), *SongHash::parse("0123456789abcdef"));
  ASSERT_TRUE(save_song_doc(doc_path, sample_doc()));
  auto back = read_song_doc_keeping_bad(doc_path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample_doc());

  const auto analysis_file = analysis_path(dir.path(), *SongHash::parse("0123456789abcdef"));
  ASSERT_TRUE(save_analysis(analysis_file, sample_analysis()));
  auto analysis = read_analysis(analysis_file);
  ASSERT_TRUE(analysis);
  EXPECT_EQ(*analysis, sample_analysis());
  // If the read failed, the last character would be the ">" of "<missing>", so the check fails
  // cleanly instead of calling back() on an empty string.
  EXPECT_EQ(text_or_missing(analysis_file).back(), '}');  // compact, no newline at the end
}

TEST(RecordFiles, SettingsSurviveWriteAndRead) {
  TestDir dir;
  Settings s = default_settings();
  s.lang = "en";
  // The key joins song hash, pad id and target id, the same ids that sample_doc uses.
  s.keys["0123456789abcdef/p1/t1"] = "n:16:36";
  s.midiPort = "IAC Bus 1";
  s.latencyMs = 12.5;
  // The save takes a function that yields the settings, not the settings themselves;
  // LastSettingsSaveWins depends on when that function is called.
  ASSERT_TRUE(save_settings_file(dir.path(), [&] { return s; }));
  EXPECT_EQ(load_settings(dir.path()), s);
}

TEST(RecordFiles, MissingSettingsGiveDefaultsWithoutACopy) {
  TestDir dir;
  EXPECT_EQ(load_settings(dir.path()), default_settings());
  // A missing file is not a rejected one, so no ".bad" file may appear.
  EXPECT_FALSE(fs::exists(bad_copy_path(settings_path(dir.path()))));
}

TEST(RecordFiles, RejectedSettingsAreKeptAndLeftInPlace) {
  TestDir dir;
  // Each text fails in its own way: cut short, followed by more text, a wrong type for a field, an
  // array where an object is needed, and a repeated key.
  for (const std::string text : {"{\"lang\":\"en\"", "{\"lang\":\"en\"} trailing", "{\"lang\":5}", "[1,2]",
                                 "{\"lang\":\"en\",\"lang\":\"vi\"}"}) {
    // The folder is shared by all passes, so from the second text on the copy of the previous one
    // is already there and has to be replaced.
    ASSERT_TRUE(write_atomic(settings_path(dir.path()), text));
    EXPECT_EQ(load_settings(dir.path()), default_settings()) << text;
    EXPECT_EQ(text_or_missing(settings_path(dir.path())), text);
    EXPECT_EQ(text_or_missing(bad_copy_path(settings_path(dir.path()))), text);
  }
}

TEST(RecordFiles, LanesUpgradeOfOldSettings) {
  struct Case {
    std::uint32_t version;
    std::vector<std::string> lanes;
    std::vector<std::string> expected;
  };
  // Below version 2, "clap" goes in right after the first "snare", provided the list has a "snare"
  // and no "clap" yet. So {"snare", "kick", "snare"} gains one "clap", not two. From version 2 on
  // the list is left alone, since a missing "clap" may then be the user's choice.
  const Case cases[] = {
      {1, {"kick", "snare", "hat"}, {"kick", "snare", "clap", "hat"}},
      {0, {"snare", "kick", "snare"}, {"snare", "clap", "kick", "snare"}},
      {1, {"kick", "hat"}, {"kick", "hat"}},
      {1, {"snare", "clap"}, {"snare", "clap"}},
      {1, {"clap", "snare"}, {"clap", "snare"}},
      {2, {"kick", "snare"}, {"kick", "snare"}},
      {7, {"snare"}, {"snare"}},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.version = c.version;
    s.showLanes = c.lanes;
    upgrade_settings(s);
    EXPECT_EQ(s.showLanes, c.expected);
    // The version is raised to 2 but never lowered: 0 and 1 become 2, while 7 stays 7.
    EXPECT_EQ(s.version, std::max<std::uint32_t>(c.version, 2));
  }
}

TEST(RecordFiles, LastSettingsSaveWins) {
  TestDir dir;
  // Each save takes its copy inside the file lock: the file ends with the copy
  // of the save that ran last, which holds the highest counter.
  std::mutex lock;
  std::uint32_t counter = 0;
  auto take = [&] {
    // The counter has its own mutex, so the test has no data race of its own even if two savers
    // were to call take at once.
    std::lock_guard<std::mutex> hold(lock);
    Settings s = default_settings();
    // The latency field carries the serial number of the save, which makes the last one
    // recognisable in the file.
    s.latencyMs = ++counter;
    return s;
  };
  std::vector<std::thread> savers;
  for (int i = 0; i < 4; ++i)
    savers.emplace_back([&] {
      // Four threads with five saves each make 20 calls, hence the 20.0 below. A failed ASSERT
      // here returns from the lambda, ending this thread's loop only.
      for (int j = 0; j < 5; ++j) ASSERT_TRUE(save_settings_file(dir.path(), take));
    });
  // The threads use locals by reference and must all finish before the file is judged.
  for (auto& t : savers) t.join();
  EXPECT_EQ(load_settings(dir.path()).latencyMs, 20.0);
}

TEST(RecordFiles, RejectedSongDocumentIsKept) {
  TestDir dir;
  const auto path = song_path(dir.path(), *SongHash::parse("0123456789abcdef"));
  // This is well-formed JSON with a list where the name belongs, so it is refused as a song
  // document and not as syntax.
  ASSERT_TRUE(write_atomic(path, std::string_view("{\"name\":[1]}")));
  EXPECT_FALSE(read_song_doc_keeping_bad(path));
  EXPECT_EQ(text_or_missing(bad_copy_path(path)), "{\"name\":[1]}");

  ASSERT_TRUE(write_atomic(path, std::string_view("")));  // empty: nothing kept, older copy stays
  EXPECT_FALSE(read_song_doc_keeping_bad(path));
  EXPECT_EQ(text_or_missing(bad_copy_path(path)), "{\"name\":[1]}");

  EXPECT_FALSE(read_song_doc_keeping_bad(dir.path() / "songs" / "missing.json"));
  EXPECT_FALSE(fs::exists(dir.path() / "songs" / "missing.json.bad"));
}

TEST(RecordFiles, ReadJsonFileCases) {
  TestDir dir;
  const fs::path p = dir.path() / "x.json";
  struct Case {
    std::string text;
    bool present;
  };
  // Exactly one value is accepted, with white space allowed around it. A bare string counts as a
  // value, while a second value, trailing text or a byte that is not UTF-8 gives nothing.
  const Case cases[] = {{"", false},
                        {"{} {}", false},
                        {"{\"a\":1} x", false},
                        {"[1,2]", true},
                        {" \t\r\n[1,2]\n ", true},
                        {"{\"a\":", false},
                        {"\"text\"", true},
                        {"\xff", false}};
  for (const auto& c : cases) {
    ASSERT_TRUE(write_atomic(p, c.text));
    auto v = read_json_file(p);
    EXPECT_EQ(v.has_value(), c.present) << c.text;
  }
  ASSERT_TRUE(write_atomic(p, std::string_view("[1,2]")));
  EXPECT_EQ(*read_json_file(p), json::Value::parse("[1,2]"));
  EXPECT_FALSE(read_json_file(dir.path() / "missing.json"));
  EXPECT_FALSE(read_json_file(dir.path()));
}

TEST(RecordFiles, AnalysisThatDoesNotReadGivesNothing) {
  TestDir dir;
  const fs::path p = dir.path() / "a.json";
  // "{}" and the object with only a version parse as JSON, yet do not make an analysis.
  for (const std::string text : {"", "{}", "{\"version\":4}", "not json"}) {
    ASSERT_TRUE(write_atomic(p, text));
    EXPECT_FALSE(read_analysis(p)) << text;
  }
}
