/*
 * Checks that an analysis survives the trip through its JSON text and that damaged or incomplete
 * text is refused with an exact message. Most tests start from one of two sources, a filled sample
 * or the literal text of an empty analysis, then write, read and compare. The record readers for
 * beats, hits, sections and the like are also called directly, so that a failure can be pinned to
 * one field and column. A separate test covers the JSON value form, which orders its keys and
 * widens its floats differently from the text. The last test applies repeatable random edits to
 * valid text and accepts either a positioned error or an analysis that can be written and read
 * again.
 */
#include "records/analysis.hpp"
#include "records/analysis_json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace tamrix {
namespace {

// Values are picked to reach the writer's special forms: a negative bar, the float 1e-6, the
// keyword-like kind break_ and an empty high list beside three lists of four. The version is left
// at its default.
Analysis sample_analysis() {
  Analysis a;
  a.duration = 187.25;
  a.sr = 44100;
  a.bpm = 127.99;
  a.beatsPerBar = 4;
  a.tempo = {{0.0, 90.5, 128.0, true, 3.25}, {90.5, 187.25, 127.5, false, 11.0}};
  for (int i = 0; i < 12; ++i) {
    a.beats.push_back(
        {0.47 * i, i / 4 - 1, static_cast<std::uint8_t>(i % 4 + 1), 0.1f * static_cast<float>(i % 10)});
  }
  a.hits = {{0.5, HitKind::kick, 0.9f, 0.75f, 1.0f, 1.0},
            {0.75, HitKind::vocal, 0.3f, 0.0f, 0.2f, 1.5},
            {1.0, HitKind::clap, 1e-6f, 0.5f, 0.5f, 2.0}};
  a.sections = {{0.0, 30.0, 2, -18.5f, SectionKind::intro}, {30.0, 60.0, 5, -6.25f, SectionKind::break_}};
  a.wave.dt = 0.01;
  a.wave.peak = {0, 1, 255, 128};
  a.wave.low = {2, 3, 4, 5};
  a.wave.mid = {9, 9, 9, 9};
  a.wave.high = {};
  a.tookMs = 1234;
  a.events = {{EventKind::cut, 59.5, 60.0, 0.8f}, {EventKind::fill, 89.0, 90.5, 0.25f}};
  a.vocals = true;
  return a;
}

// The two raw strings join into one line of 202 characters without spaces. The error columns below
// are counted on this text, so any change to it moves them.
constexpr const char* empty_analysis_text =
    R"({"version":4,"duration":0.0,"sr":0,"bpm":0.0,"beatsPerBar":4,"tempo":[],"beats":[],"hits":[],)"
    R"("sections":[],"wave":{"dt":0.01,"peak":[],"low":[],"mid":[],"high":[]},"tookMs":0,"events":[],"vocals":false})";

TEST(AnalysisFile, EmptyListsAreWrittenAsBracketsAndReadBack) {
  const Analysis a;
  const std::string text = write_analysis_json(a);
  EXPECT_EQ(text, empty_analysis_text);
  auto back = analysis_from_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, a);
}

TEST(AnalysisFile, WrittenTextReadsBackEqualAndIsStable) {
  const Analysis a = sample_analysis();
  const std::string text = write_analysis_json(a);
  // Two writes of the same value have to agree byte for byte.
  EXPECT_EQ(text, write_analysis_json(a));
  // The float 0.1f is written as 0.1, its shortest form that reads back to the same 32 bits, and
  // not as the longer decimal of its widened value.
  EXPECT_NE(text.find(R"("beats":[{"t":0.0,"bar":-1,"n":1,"s":0.0},{"t":0.47,"bar":-1,"n":2,"s":0.1},)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"start":30.0,"end":60.0,"level":5,"db":-6.25,"kind":"break"})"), std::string::npos);
  EXPECT_NE(text.find(R"("events":[{"kind":"cut","start":59.5,"end":60.0,"s":0.8},)"), std::string::npos);
  EXPECT_NE(text.find(R"({"t":1.0,"kind":"clap","s":1e-6,"a":0.5,"p":0.5,"b":2.0})"), std::string::npos);
  auto back = analysis_from_text(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, a);
}

TEST(AnalysisFile, OptionalTailAndKeyOrder) {
  // No events, no vocals; an event with its kind last; undeclared keys at several levels.
  const std::string text =
      R"({"version":4,"duration":1,"sr":48000,"bpm":120,"beatsPerBar":3,"tempo":[],"beats":[[0.5,0,1,1]],)"
      R"("hits":[],"sections":[],"wave":{"dt":0.01,"peak":[1],"low":[2],"mid":[3],"high":[4],"x":1},)"
      R"("tookMs":18446744073709551615,"extra":{"deep":[[]]}})";
  auto a = analysis_from_text(text);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->events.empty());
  EXPECT_FALSE(a->vocals);
  // This is the largest unsigned 64-bit number. A reader that went through a double would round it
  // up to 2 to the power 64, so the check shows that it is read as an integer.
  EXPECT_EQ(a->tookMs, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(a->beats[0].n, 1);
  EXPECT_EQ(a->duration, 1.0);

  auto events = event_from_text(R"([{"start":1,"end":2,"s":0.5,"kind":"fill"}])");
  ASSERT_TRUE(events) << events.error();
  EXPECT_EQ((*events)[0].kind, EventKind::fill);
  // The array form of an analysis needs its eleven required values.
  std::string array_form =
      R"([4,1.0,48000,120.0,4,[],[],[],[],{"dt":0.01,"peak":[],"low":[],"mid":[],"high":[]},7])";
  auto arr = analysis_from_text(array_form);
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->tookMs, 7u);
  auto short_arr = analysis_from_text(
      R"([4,1.0,48000,120.0,4,[],[],[],[],{"dt":0.01,"peak":[],"low":[],"mid":[],"high":[]}])");
  ASSERT_FALSE(short_arr);
  // The message counts the 13 declared fields, although an array of 11 is accepted because the
  // last two may be missing.
  EXPECT_EQ(short_arr.error(),
            "invalid length 10, expected struct Analysis with 13 elements at line 1 column 83");
}

TEST(AnalysisFile, ReaderFailures) {
  std::string base = empty_analysis_text;
  // Cuts the first occurrence of a piece of text from a copy of the base. The piece has to be
  // present: find would otherwise give npos and erase would throw.
  auto without = [&](std::string_view member) {
    std::string t = base;
    t.erase(t.find(member), member.size());
    return t;
  };
  struct Case {
    std::string text;
    std::string error;
  };
  // A missing key is noticed at the closing brace: taking the 11 characters of tookMs from the 202
  // leaves the brace at column 191. A bad number is reported at its last digit, so 300 ends at
  // column 23, and a repeated key at its closing quote.
  const Case cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {without(R"(,"tookMs":0)"), "missing field `tookMs` at line 1 column 191"},
      {R"([{"t":1,"bar":0,"n":300,"s":1}])", "invalid value: integer `300`, expected u8 at line 1 column 23"},
      {R"([{"t":1,"bar":0,"s":1}])", "missing field `n` at line 1 column 22"},
      {R"([{"t":1,"bar":2147483648,"n":1,"s":1}])",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 24"},
      {R"([{"t":null,"bar":0,"n":1,"s":1}])", "invalid type: null, expected f64 at line 1 column 10"},
      {R"([[1,0,1]])", "invalid length 3, expected struct Beat with 4 elements at line 1 column 8"},
      {R"([{"t":1,"t":2}])", "duplicate field `t` at line 1 column 11"},
  };
  for (const auto& c : cases) {
    std::string error;
    // The first character picks the reader: a list goes to the beat reader and an object to the
    // analysis reader. A case text must therefore not be empty.
    if (c.text[0] == '[') {
      auto r = beat_from_text(c.text);
      ASSERT_FALSE(r) << c.text;
      error = r.error();
    } else {
      auto r = analysis_from_text(c.text);
      ASSERT_FALSE(r) << c.text;
      error = r.error();
    }
    EXPECT_EQ(error, c.error) << c.text;
  }
  // The reader checks that n fits in a byte and not that it is a possible beat of a bar, so 0 is
  // accepted.
  auto zero = beat_from_text(R"([{"t":1,"bar":0,"n":0,"s":1}])");
  ASSERT_TRUE(zero);
  EXPECT_EQ((*zero)[0].n, 0);

  // snareonly is a source that pad rules know, but it is no kind of hit.
  auto hit = hit_from_text(R"([{"t":1,"kind":"snareonly","s":1,"a":1,"p":1,"b":1}])");
  ASSERT_FALSE(hit);
  EXPECT_EQ(
      hit.error(),
      "unknown variant `snareonly`, expected one of `kick`, `snare`, `hat`, `onset`, `clap`, `bass`, `vocal` "
      "at line 1 column 26");
  auto wave = wave_from_text(R"({"dt":0.01,"peak":[256],"low":[],"mid":[],"high":[]})");
  ASSERT_FALSE(wave);
  EXPECT_EQ(wave.error(), "invalid value: integer `256`, expected u8 at line 1 column 22");
  auto grid = tempo_seg_from_text(R"([{"start":0,"end":1,"bpm":120,"grid":1,"residualMs":0}])");
  ASSERT_FALSE(grid);
  EXPECT_EQ(grid.error(), "invalid type: integer `1`, expected a boolean at line 1 column 38");
  auto section = section_from_text(R"([{"start":0,"end":1,"level":1,"db":0,"kind":"chorus"}])");
  ASSERT_FALSE(section);
  // rfind with start position 0 can match only at the front, which makes it a test for a prefix.
  // The rest of the message is left open here.
  EXPECT_EQ(section.error().rfind("unknown variant `chorus`, expected one of `intro`", 0), 0u);
  auto trailing = analysis_from_text(std::string(empty_analysis_text) + " \n{}");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error(), "trailing characters at line 2 column 1");
}

TEST(AnalysisFile, EveryRecordNeedsItsKeysInDeclarationOrder) {
  // An empty object names the first key of each record.
  struct Case {
    std::string error;
    std::string expected;
  };
  // A successful read becomes the word read, so an input that was wrongly accepted shows up as a
  // plain mismatch with the expected message.
  auto error_of = [](const auto& r) { return r ? std::string("read") : r.error(); };
  const Case cases[] = {
      {error_of(analysis_from_text("{}")), "missing field `version` at line 1 column 2"},
      {error_of(tempo_seg_from_text("[{}]")), "missing field `start` at line 1 column 3"},
      {error_of(beat_from_text("[{}]")), "missing field `t` at line 1 column 3"},
      {error_of(hit_from_text("[{}]")), "missing field `t` at line 1 column 3"},
      {error_of(section_from_text("[{}]")), "missing field `start` at line 1 column 3"},
      {error_of(event_from_text("[{}]")), "missing field `kind` at line 1 column 3"},
      {error_of(wave_from_text("{}")), "missing field `dt` at line 1 column 2"},
      // A key differing only in case is not the declared key.
      {error_of(analysis_from_text(
           R"({"version":4,"duration":1,"sr":1,"bpm":1,"BeatsPerBar":4,"tempo":[],"beats":[],"hits":[],)"
           R"("sections":[],"wave":{"dt":0.01,"peak":[],"low":[],"mid":[],"high":[]},"tookMs":0})")),
       "missing field `beatsPerBar` at line 1 column 171"},
      {error_of(hit_from_text(R"([[1,"kick",1,1,1]])")),
       "invalid length 5, expected struct Hit with 6 elements at line 1 column 17"},
      {error_of(wave_from_text("[0.01]")),
       "invalid length 1, expected struct Wave with 5 elements at line 1 column 6"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error, c.expected);
}

TEST(AnalysisFile, NonFiniteFloatIsWrittenAsNullAndTheFileThenFails) {
  Analysis a = sample_analysis();
  // This is the beat with n equal to 2, which the search below relies on.
  a.beats[1].s = std::numeric_limits<float>::quiet_NaN();
  const std::string text = write_analysis_json(a);
  EXPECT_NE(text.find(R"("n":2,"s":null})"), std::string::npos);
  auto back = analysis_from_text(text);
  ASSERT_FALSE(back);
  // JSON has no NaN, so the writer puts null and the strict float reader refuses it. Such an
  // analysis can be written but not loaded again.
  EXPECT_NE(back.error().find("invalid type: null, expected f32"), std::string::npos) << back.error();
}

TEST(AnalysisValue, KeysInByteOrderAndFloatsWidened) {
  Analysis a = sample_analysis();
  // Infinity in the value form becomes null, just as NaN does in the text.
  a.hits[0].t = std::numeric_limits<double>::infinity();
  const json::Value v = analysis_to_value(a);
  const std::string text = json::dump(v);
  // Members are sorted here, so bar comes before t, unlike in the written text. The float 0.1f
  // becomes a double and shows its full widened digits, 0.10000000149011612.
  EXPECT_EQ(
      text.rfind(
          R"({"beats":[{"bar":-1,"n":1,"s":0.0,"t":0.0},{"bar":-1,"n":2,"s":0.10000000149011612,"t":0.47})",
          0),
      0u)
      << text;
  EXPECT_TRUE(v["hits"][0]["t"].is_null());
  EXPECT_EQ(v["beatsPerBar"], 4);
  EXPECT_EQ(v["wave"]["peak"][2], 255);
  EXPECT_EQ(v["events"][0]["kind"], "cut");
  EXPECT_EQ(v["sections"][1]["kind"], "break");
  EXPECT_EQ(v["vocals"], true);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // Byte order puts a name before a longer one that starts with it, as beats before beatsPerBar,
  // and tempo before tookMs because e is less than o.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"beats", "beatsPerBar", "bpm", "duration", "events", "hits", "sections",
                                      "sr", "tempo", "tookMs", "version", "vocals", "wave"}));
}

// Random damage to a valid file must give an error or an analysis, never a crash.
TEST(AnalysisFile, MutatedFilesNeverCrashTheReader) {
  const std::string valid = write_analysis_json(sample_analysis());
  // A fixed seed gives the same edits on each run, so a failing round can be repeated. Plain
  // remainders are used because the results of the standard distributions may differ between
  // libraries.
  std::mt19937 rng(20261215);
  // Mostly characters with a meaning in JSON, so that edits reach deep into the parser, plus a
  // control byte and a byte that cannot occur in UTF-8.
  const std::string alphabet = "{}[]\",:0123456789-+.eE \\ntfu\x01\xff";
  for (int round = 0; round < 3000; ++round) {
    std::string t = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An earlier edit can empty the text, and the remainder by its size would then divide by zero.
    for (int e = 0; e < edits && !t.empty(); ++e) {
      const std::size_t at = rng() % t.size();
      switch (rng() % 4) {
        case 0:
          t[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          // erase stops at the end of the text, so a count running past it is allowed.
          t.erase(at, 1 + rng() % 8);
          break;
        case 2:
          t.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        default:
          // Cutting at the chosen place imitates a file whose end is lost.
          t.resize(at);
          break;
      }
    }
    auto r = analysis_from_text(t);
    // An edit may only change a digit and leave the text valid, so success is an allowed result.
    if (r) {
      // Whatever was read writes and reads again.
      EXPECT_TRUE(analysis_from_text(write_analysis_json(*r)));
    } else {
      EXPECT_NE(r.error().find(" at line "), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace tamrix
