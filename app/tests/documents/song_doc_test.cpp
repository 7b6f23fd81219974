/*
 * Checks song documents on their way between the SongDoc record, JSON text, json::Value and files
 * on disk. A document holds pads, which hold a rule, targets and swaps, so a wrong value deep
 * inside must fail the outermost read. rich_doc supplies a document with many fields away from
 * their defaults, used for the round trips and as the seed for random damage. Text readers report
 * the place of an error, value readers only its kind, and the file reader just gives no document.
 */
#include "documents/song_doc.hpp"
#include "documents/song_doc_json.hpp"

#include <gtest/gtest.h>

#include "test_support/json_text.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "json/json.hpp"
#include "test_support/temp_dir.hpp"
#include "utf8_cases/utf8_cases.hpp"

namespace tamrix {
namespace {

namespace fs = std::filesystem;

using test_support::parsed;

// Pins the key order and number form for a document with a single default pad. Float fields keep a
// decimal point, as in holdBeats 0.0, and integer fields have none, as in flashMs 120. An absent
// bpm is written as null, not left out.
constexpr const char* one_default_pad_text =
    R"({"hash":"","name":"","duration":0.0,"bpm":null,"beatsPerBar":4,"downbeatShift":0,"pads":[{"id":"","name":"",)"
    R"("color":"#ff7a1a","enabled":true,"rule":{"source":"accent","min":0.5,"bars":4,"every":1,"skip":0,"minGapMs":0,)"
    R"("grid":"any","levelMin":1,"levelMax":5,"kinds":[],"ranges":[],"added":[],"removed":[],"pattern":false,)"
    R"("max":1.0,"perBar":0,"pos":[],"snap":false},"mode":"trigger","flashMs":120,"holdBeats":0.0,"floatFrom":1.0,)"
    R"("floatTo":0.0,"targets":[],"all":false,"swaps":[],"spread":"turn","spreadBars":4}],"path":"","file":"",)"
    R"("fileSig":""})";

// Fills nested lists with both a full and a default entry, so that a round trip shows whether a
// reader carries something over from one entry to the next.
SongDoc rich_doc() {
  SongDoc d;
  d.hash = "0123456789abcdef";
  // Mixes multi-byte letters, quotes and a newline, which the writer must escape or pass through
  // so that the same bytes come back.
  d.name = "Sông \"Hồng\"\n";
  d.duration = 212.5;
  d.bpm = 128.0;
  d.beatsPerBar = 3;
  d.downbeatShift = -2;
  Pad p;
  p.id = "p1";
  p.name = "Kick";
  p.enabled = false;
  p.rule.source = RuleSource::break_;
  p.rule.kinds = {SectionKind::drop, SectionKind::break_};
  p.rule.ranges = {{10.0, 20.5}, {30.0, 31.0}};
  p.rule.added = {1.25};
  p.rule.removed = {2.0, 3.0};
  p.rule.pos = {1, 3};
  // 0.1 has no exact binary form, and as a 32-bit float it differs from the double 0.1. The value
  // tests below rely on that difference.
  p.rule.min = 0.1f;
  p.mode = PadMode::float_;
  p.flashMs = 250;
  p.holdBeats = 0.1f;
  p.floatFrom = 0.3f;
  p.floatTo = 1.0f;
  Target t;
  t.id = "t1";
  t.kind = TargetKind::osc;
  t.address = "/x";
  t.args = {{OscArgKind::float_, json::Value(0.5)}, {OscArgKind::int_, json::Value(-3)}};
  t.port = 9000;
  t.msgs = {TargetMsg{"/a", {}, {{OscArgKind::int_, json::Value(0)}}, TargetMsgKind::clip, 3}};
  p.targets = {t, Target{}};
  p.all = true;
  Swap s;
  s.id = "w1";
  s.from = 5.0;
  s.to = 10.0;
  s.at = {10.0, 12.5};
  s.targets = {t};
  p.swaps = {s, Swap{}};
  p.spread = Spread::bars;
  p.spreadBars = 8;
  d.pads = {p, Pad{}};
  d.path = "/music/a b.wav";
  d.file = "/tmp/x.tamrix";
  d.fileSig = "sig";
  return d;
}

TEST(SongDocs, DefaultsAndTheExactTextOfOneDefaultPad) {
  auto empty = song_doc_from_json("{}");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, SongDoc{});
  EXPECT_FALSE(empty->bpm);
  EXPECT_EQ(empty->beatsPerBar, 4);

  // An empty pad object still counts as one pad, and writing it spells out all its fields, the
  // nested rule included.
  auto one = song_doc_from_json(R"({"pads":[{}]})");
  ASSERT_TRUE(one) << one.error();
  ASSERT_EQ(one->pads.size(), 1u);
  EXPECT_EQ(one->pads[0], Pad{});
  EXPECT_EQ(write_song_doc_json(*one), one_default_pad_text);
}

TEST(SongDocs, EmptyObjectsAreDefaultRecords) {
  EXPECT_EQ(swap_from_text("[{}]"), std::vector<Swap>{Swap{}});
  // An empty array and an empty object both stand for a default record, so this list gives two
  // equal swaps.
  EXPECT_EQ(swap_from_value(parsed("[{}, []]")), (std::vector<Swap>{Swap{}, Swap{}}));
  EXPECT_EQ(pad_from_text("[{}]"), std::vector<Pad>{Pad{}});
  EXPECT_EQ(read_pad_value(json::Value::object()), Pad{});
  EXPECT_EQ(song_doc_from_value_ref(json::Value::object()), SongDoc{});

  // A swap writes all five keys, its times as floats.
  auto swaps = swap_from_text(R"([{}, {"from": 3}])");
  ASSERT_TRUE(swaps) << swaps.error();
  Pad pad;
  pad.swaps = *swaps;
  std::string text;
  // The writer adds the pad to the end of the given string, so the swaps are looked for inside the
  // whole pad text.
  write_pad(text, pad);
  EXPECT_NE(text.find(R"("swaps":[{"id":"","from":0.0,"to":0.0,"at":[],"targets":[]},)"
                      R"({"id":"","from":3.0,"to":0.0,"at":[],"targets":[]}],)"),
            std::string::npos)
      << text;
}

TEST(SongDocs, NumbersAndNullOnlyWhereAllowed) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  // Among these fields only bpm takes null. Integers must be written as integers: 4.0 is refused
  // for beatsPerBar although it is whole, and 300 is above the u8 limit of 255. 1e39 is a fine
  // double but lies beyond the largest 32-bit float, about 3.4e38. An array may hold no more
  // elements than the record has fields: a document has ten and a swap five, so the eleventh or
  // sixth element is reported as trailing characters at its own column.
  const Case cases[] = {
      {R"({"bpm":null})", ""},
      {R"({"beatsPerBar":300})", "invalid value: integer `300`, expected u8 at line 1 column 18"},
      {R"({"beatsPerBar":4.0})", "invalid type: floating point `4.0`, expected u8 at line 1 column 18"},
      {R"({"pads":[{"flashMs":-1}]})", "invalid value: integer `-1`, expected u32 at line 1 column 22"},
      {R"({"downbeatShift":3000000000})",
       "invalid value: integer `3000000000`, expected i32 at line 1 column 27"},
      {R"({"name":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"pads":null})", "invalid type: null, expected a sequence at line 1 column 12"},
      {R"({"pads":[{"rule":null}]})", "invalid type: null, expected struct PadRule at line 1 column 21"},
      {R"({"pads":[{"enabled":null}]})", "invalid type: null, expected a boolean at line 1 column 24"},
      {R"({"pads":["pad"]})", "invalid type: string \"pad\", expected struct Pad at line 1 column 14"},
      {R"("doc")", "invalid type: string \"doc\", expected struct SongDoc at line 1 column 5"},
      {R"({"pads":[{"mode":"hold"}]})",
       "unknown variant `hold`, expected one of `trigger`, `flash`, `float` at line 1 column 23"},
      {R"({"pads":[{"spread":{"beat":null}}]})", ""},
      {R"({"pads":[{"holdBeats":1e39}]})",
       "invalid value: floating point `1e39`, expected f32 at line 1 column 26"},
      {R"({"pads":[{"swaps":[{"from":null}]}]})", "invalid type: null, expected f64 at line 1 column 31"},
      {R"({"pads":[{"swaps":[{"from":"3"}]}]})",
       "invalid type: string \"3\", expected f64 at line 1 column 30"},
      {R"({"pads":[{"swaps":[{"from":1,"from":2}]}]})", "duplicate field `from` at line 1 column 35"},
      {R"({"pads":[{"swaps":[["w",1,2,[],[],6]]}]})", "trailing characters at line 1 column 35"},
      {R"({"pads":[{},{},{"targets":[{"port":"x"}]}]})",
       "invalid type: string \"x\", expected u16 at line 1 column 38"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` at line 1 column 18"},
      {R"(["h","",0,null,4,0,[],"","","",1])", "trailing characters at line 1 column 32"},
      {R"({"hash":"x"} {})", "trailing characters at line 1 column 14"},
  };
  for (const auto& c : cases) {
    auto d = song_doc_from_json(c.text);
    if (*c.error == 0) {
      // The message after the check is built only when the check fails, so error() is not asked of
      // a document that was read.
      EXPECT_TRUE(d) << c.text << ": " << d.error();
    } else {
      // Ends the test if the bad text was read after all, since there would be no error to
      // compare.
      ASSERT_FALSE(d) << c.text;
      EXPECT_EQ(d.error(), c.error) << c.text;
    }
  }
  // Float fields accept whole numbers, here 120, 128 and 1. They come back out with a decimal
  // point, so the written text can differ from the text read while the values are equal.
  auto d = song_doc_from_json(R"({"duration":120,"bpm":128,"pads":[{"holdBeats":1}]} )"
                              "\r\n\t ");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->duration, 120.0);
  EXPECT_EQ(d->bpm, 128.0);
  EXPECT_EQ(d->pads[0].holdBeats, 1.0f);
  const std::string text = write_song_doc_json(*d);
  EXPECT_NE(text.find(R"("duration":120.0,"bpm":128.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("holdBeats":1.0,)"), std::string::npos);

  // Only the first position is given, so the hash is set and the rest stays at its defaults, with
  // four beats per bar.
  auto arr = song_doc_from_json(R"(["only the hash"])");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->hash, "only the hash");
  EXPECT_EQ(arr->beatsPerBar, 4);
  // Each entry of a list picks its own form: the first swap goes by position, the second by key,
  // and its unknown x is skipped.
  auto swap = swap_from_text(R"([["w", 1, 2], {"from": 3, "x": [1]}])");
  ASSERT_TRUE(swap) << swap.error();
  EXPECT_EQ((*swap)[0].id, "w");
  EXPECT_EQ((*swap)[0].to, 2.0);
  EXPECT_EQ((*swap)[1].from, 3.0);
}

TEST(SongDocs, ValuesHoldTheLaterOfRepeatedKeys) {
  // Parsing to a value has already dropped the first of two equal keys, so the duplicate field
  // error of the text reader cannot arise here. Key names are case-sensitive: Hash is unknown and
  // leaves hash empty.
  json::Value v = parsed(R"({"name":"a","name":"b","pads":[{"id":"x","id":"y"}],"Hash":"ignored"})");
  auto ref = song_doc_from_value_ref(v);
  ASSERT_TRUE(ref) << ref.error();
  EXPECT_EQ(ref->name, "b");
  EXPECT_EQ(ref->pads[0].id, "y");
  EXPECT_EQ(ref->hash, "");
  auto taken = song_doc_from_value(v);
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, *ref);
  // The bad field sits in the third target of the second pad. Its error comes up unchanged through
  // both lists, with no hint of which entry it was.
  auto bad = song_doc_from_value(parsed(R"({"pads":[{},{"targets":[{},{},{"piano":1}]}]})"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a boolean");
  auto pad = read_pad_value(parsed(R"({"rule":{"source":"Kick"}})"));
  ASSERT_FALSE(pad);
  // rfind with start 0 matches only at the beginning, so this checks a prefix and leaves the rest
  // of the variant list free to grow.
  EXPECT_EQ(pad.error().rfind("unknown variant `Kick`, expected one of `accent`", 0), 0u);
  auto long_doc = song_doc_from_value(parsed(R"(["h","",0,null,4,0,[],"","","",1])"));
  ASSERT_FALSE(long_doc);
  // The value reader knows the length of the array and names it, where the text reader reports the
  // eleventh element as trailing characters.
  EXPECT_EQ(long_doc.error(), "invalid length 11, expected fewer elements in array");
  auto pads = pads_from_value(parsed(R"([{}, {"name": 1}])"));
  ASSERT_FALSE(pads);
  EXPECT_EQ(pads.error(), "invalid type: integer `1`, expected a string");
}

TEST(SongDocs, RichDocumentReadsBackThroughEveryReader) {
  const SongDoc d = rich_doc();
  const std::string text = write_song_doc_json(d);
  EXPECT_EQ(song_doc_from_json(text), d);
  EXPECT_EQ(song_doc_from_value(parsed(text)), d);
  EXPECT_EQ(song_doc_from_value_ref(parsed(text)), d);
  // Writing the document that was read must give the same bytes, which also catches differences
  // that comparing records would not show, such as key order.
  EXPECT_EQ(text, write_song_doc_json(*song_doc_from_json(text)));

  const json::Value v = song_doc_to_value(d);
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(song_doc_from_value_ref(v), d);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  // Sorted by name, unlike the text writer, which begins with hash.
  EXPECT_EQ(keys, (std::vector<std::string>{"beatsPerBar", "bpm", "downbeatShift", "duration", "file",
                                            "fileSig", "hash", "name", "pads", "path"}));
  // 32-bit floats arrive in their short form, not widened.
  EXPECT_EQ(v["pads"][0]["holdBeats"].get<double>(), 0.1);
  EXPECT_EQ(v["pads"][0]["rule"]["min"].get<double>(), 0.1);
  const std::string dumped = json::dump(v);
  // The dump shows both rules at once: keys in sorted order at each level, and whole floats such
  // as 128.0 still marked as floats.
  EXPECT_EQ(dumped.rfind(R"({"beatsPerBar":3,"bpm":128.0,"downbeatShift":-2,"duration":212.5,)", 0), 0u)
      << dumped;
  EXPECT_NE(dumped.find(R"({"at":[10.0,12.5],"from":5.0,"id":"w1","targets":[)"), std::string::npos);
  EXPECT_NE(dumped.find(R"({"all":true,"color":"#ff7a1a","enabled":false,"flashMs":250,"floatFrom":0.3,)"),
            std::string::npos);
  // Pads handed out on their own widen their 32-bit fields; they still read back the same.
  const json::Value pads = pads_to_value(d.pads);
  // Widening 0.1f gives a double slightly above 0.1, whereas song_doc_to_value gave exactly 0.1
  // for the same field. Code that compares the two forms must compare the records read from them,
  // not the numbers.
  EXPECT_EQ(pads[0]["holdBeats"].get<double>(), static_cast<double>(0.1f));
  EXPECT_NE(json::dump(pads[0]).find(R"("floatFrom":0.30000001192092896,)"), std::string::npos)
      << json::dump(pads[0]);
  EXPECT_EQ(pads[0]["rule"]["min"].get<double>(), static_cast<double>(0.1f));
  // Widening a float to a double is exact, so narrowing it again on reading restores the same
  // bits.
  EXPECT_EQ(pads_from_value(pads), d.pads);
}

TEST(SongDocs, MalformedUtf8InATextStillGivesAReadableFile) {
  SongDoc d;
  // The byte ff cannot occur in UTF-8. The writer puts the replacement character U+FFFD, bytes ef
  // bf bd, in its place, because a raw ff would leave a file that is not valid JSON text. The name
  // is therefore changed for good once it has been saved.
  d.name = "track\xff.wav";
  auto back = song_doc_from_json(write_song_doc_json(d));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, "track\xef\xbf\xbd.wav");
  EXPECT_TRUE(song_doc_to_value(d).is_object());
}

TEST(SongDocs, FileTextRepairsEachIllFormedSubpartOnce) {
  // Each case pairs raw bytes with the repaired text expected for them. How many replacement
  // characters a broken sequence yields matters, so the whole string is compared.
  for (const auto& c : tamrix::testing::utf8_cases) {
    SongDoc d;
    d.name = std::string(c.bytes);
    const std::string text = write_song_doc_json(d);
    // The repaired text must stand between the quotes as it is, which checks the writer by itself
    // before the reader can hide a difference.
    EXPECT_NE(text.find("\"name\":\"" + std::string(c.text) + "\""), std::string::npos)
        << c.name << ": " << text;
    auto back = song_doc_from_json(text);
    ASSERT_TRUE(back) << c.name << ": " << back.error();
    EXPECT_EQ(back->name, c.text) << c.name;
  }
}

TEST(SongDocs, FileReaderGivesNothingForUnreadableOrBadFiles) {
  const test_support::TempDir tmp;
  const fs::path& dir = tmp.path();
  auto write = [&](const char* name, const std::string& text) {
    // The stream is a temporary that closes at the end of the statement, so the bytes are in the
    // file before the path is handed to the reader.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  const SongDoc d = rich_doc();
  // A newline at the end of the file is accepted, like other white space after the document.
  auto good = song_doc_from_file(write("good.json", write_song_doc_json(d) + "\n"));
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, d);
  EXPECT_FALSE(song_doc_from_file(dir / "missing.json"));
  EXPECT_FALSE(song_doc_from_file(write("empty.json", "")));
  EXPECT_FALSE(song_doc_from_file(write("two.json", "{} {}")));
  // Valid JSON whose third target has a number for its kind: the file reader hides the error text
  // and gives nothing for the whole document.
  EXPECT_FALSE(song_doc_from_file(write("bad.json", R"({"pads":[{},{},{"targets":[{"kind":5}]}]})")));
  EXPECT_FALSE(song_doc_from_file(dir));  // a folder, not a file
  // The pipe must exist before the next check, since a missing path gives nothing too and the
  // check would then prove little. Opening a pipe for reading normally blocks until a writer opens
  // it.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  EXPECT_FALSE(song_doc_from_file(dir / "pipe.json"));  // returns at once instead of waiting for a writer
}

// Random damage to a valid document: a reader returns a document or an error, never crashes;
// whatever it returns writes and reads again to the same document.
TEST(SongDocs, MutatedDocumentsNeverCrashAReader) {
  const std::string valid = write_song_doc_json(rich_doc());
  std::mt19937 rng(7);
  // The bytes c3 a9 form one letter together but are picked singly, so they tend to leave broken
  // UTF-8 sequences in the text.
  const std::string alphabet = "{}[]\",:0123456789-.eE \\ntfu\x01\xc3\xa9\xff";
  for (int round = 0; round < 4000; ++round) {
    std::string t = valid;
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An earlier edit can empty the text; the loop then ends, as there is no position left to
    // pick.
    for (int e = 0; e < edits && !t.empty(); ++e) {
      const std::size_t at = rng() % t.size();
      switch (rng() % 5) {
        case 0:
          t[at] = alphabet[rng() % alphabet.size()];
          break;
        case 1:
          t.erase(at, 1 + rng() % 12);
          break;
        case 2:
          t.insert(at, 1, alphabet[rng() % alphabet.size()]);
          break;
        case 3:
          // Copies up to 39 bytes from elsewhere in the text, which can repeat keys or nest
          // brackets in ways that single characters rarely do. substr makes its own copy, so
          // inserting into the same string does not disturb it.
          t.insert(at, t.substr(rng() % t.size(), rng() % 40));
          break;
        default:
          t.resize(at);
          break;
      }
    }
    auto d = song_doc_from_json(t);
    if (d) {
      EXPECT_EQ(song_doc_from_json(write_song_doc_json(*d)), *d);
    } else {
      EXPECT_NE(d.error().find(" at line "), std::string::npos) << d.error();
    }
    // The same damage seen through the value readers, when the text still parses.
    if (auto v = json::parse(t)) {
      // The reader that takes a reference has to run first, because the next line moves the value
      // away.
      auto ref = song_doc_from_value_ref(*v);
      auto taken = song_doc_from_value(std::move(*v));
      // Only the two value readers are compared with each other. The text reader may differ from
      // them, for example by refusing a repeated field that the parsed value holds just once.
      EXPECT_EQ(ref.has_value(), taken.has_value());
    }
  }
}

}  // namespace
}  // namespace tamrix
