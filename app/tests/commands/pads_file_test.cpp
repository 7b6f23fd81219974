// export_song, read_tamrix and import_pads with real files.
#include "fixture.hpp"

#include "documents/settings.hpp"
#include "documents/settings_json.hpp"

namespace tamrix::test {
namespace {

// Songs are registered with open_song, given known pads by edit, exported under the temporary
// folder, then read or imported back. Every step goes through the command table, so the checks
// compare stored documents and files on disk with what the commands replied.
class PadsFile : public CommandFixture {
 protected:
  Json doc_of(const std::string& hash) { return call_json("get_doc", {{"hash", hash}})["doc"]; }

  // Gives the song two pads with known ids and keys, and a tempo of its own.
  Json edit(const std::string& hash, std::uint8_t beats_per_bar) {
    // Starting from the stored document keeps the fields not set here, such as hash and path, as
    // the engine knows them.
    Json doc = doc_of(hash);
    doc["bpm"] = 124.0;
    doc["beatsPerBar"] = beats_per_bar;
    // The key "bad" is deliberate: save_song replaces it, so callers must compare with the
    // returned document and not with what was sent here.
    doc["pads"] = Json::array({
        {{"id", "kick"},
         {"name", "Kick"},
         {"targets", {{{"id", "t1"}, {"kind", "midi"}, {"key", "n:2:40"}}}}},
        {{"id", "snare"},
         {"name", "Snare"},
         {"targets",
          {{{"id", "t1"}, {"kind", "midi"}, {"key", "n:2:41"}},
           {{"id", "t2"}, {"kind", "midi"}, {"key", "bad"}}}}},
    });
    const Json reply = call_json("save_song", {{"doc", doc}});
    EXPECT_EQ(reply["ok"], true) << reply.dump();
    // Drops what registering and saving queued, so that a later drain_jobs shows only the jobs of
    // the step under test.
    drain_jobs();
    return reply["doc"];
  }

  std::string file(const char* name) const { return (tmp.path() / name).string(); }
};

TEST_F(PadsFile, ExportThenReadBackGivesTheSameDocument) {
  const std::string hash = open_song("one.wav", 1);
  const Json doc = edit(hash, 3u);
  const std::string path = file("new folder/deeper/set.tamrix");  // folders are made on the way
  EXPECT_EQ(call("export_song", {{"hash", hash}, {"path", path}}), R"({"ok":true})");
  const std::string text = read_text(path);
  // rfind from position 0 can match only at the start, so this is a prefix check that also fixes
  // the order of the keys.
  EXPECT_EQ(text.rfind(R"({"app":"Tamrix","kind":"pads","song":{"beatsPerBar":3,"bpm":124.0,)", 0), 0u)
      << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const Json read = call_json("read_tamrix", {{"path", path}});
  EXPECT_EQ(read["ok"], true);
  // The expected side is save_song's reply, in which the bad key has already been replaced.
  EXPECT_EQ(read["song"], doc);
  // No temporary file is left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(fs::path(path).parent_path())) ++entries;
  // The one entry is the exported file itself; a leftover temporary file would make it 2.
  EXPECT_EQ(entries, 1u);
}

TEST_F(PadsFile, ExportErrors) {
  const std::string hash = open_song("two.wav", 2);
  EXPECT_EQ(call("export_song", {{"hash", "00000000000000aa"}, {"path", file("x.tamrix")}}),
            R"({"error":"no such song","ok":false})");
  EXPECT_FALSE(fs::exists(file("x.tamrix")));
  // A folder in the way of the folders to make: the system's error text.
  write_wav(tmp.path() / "plain", 0.01, 1);
  EXPECT_EQ(call("export_song", {{"hash", hash}, {"path", file("plain/x.tamrix")}}),
            R"x({"error":"Not a directory (os error 20)","ok":false})x");
  // The explicit length 3 keeps the NUL and the "b" in the string; without it the path would be
  // just "a".
  EXPECT_EQ(call_json("export_song", {{"hash", hash}, {"path", std::string("a\0b", 3)}})["ok"], false);
  EXPECT_FALSE(fs::exists(tmp.path() / "a"));
  EXPECT_EQ(rejection("export_song", Json{{"hash", hash}}),
            "invalid args `path` for command `export_song`: command export_song missing required key path");
  // Both arguments have the wrong type, and the text names hash: it is decoded before path.
  EXPECT_EQ(rejection("export_song", Json{{"hash", 1}, {"path", 2}}),
            "invalid args `hash` for command `export_song`: invalid type: integer `1`, expected a string");
}

TEST_F(PadsFile, WhatIsNotATamrixFile) {
  const auto put = [&](const char* name, std::string_view text) {
    std::ofstream(tmp.path() / name, std::ios::binary) << text;
    return file(name);
  };
  // Opening a FIFO for reading normally blocks until a writer comes, so a command that opened it
  // without care would run into call_reply's 30 s limit.
  ASSERT_EQ(::mkfifo((tmp.path() / "fifo").c_str(), 0600), 0);
  // The cases fail at different depths: no file, no JSON object, no song, a song of the wrong
  // type, and beatsPerBar 300, which is beyond the field's maximum of 255. The folder and the FIFO
  // exist but are not regular files.
  const std::string paths[] = {
      file("missing.tamrix"),
      put("empty", ""),
      put("array", "[1,2]"),
      put("nosong", R"({"app":"Tamrix","kind":"pads"})"),
      put("badsong", R"({"song":{"beatsPerBar":300}})"),
      put("songtext", R"({"song":"x"})"),
      put("trailing", R"({"song":{}} x)"),
      put("text", "hello"),
      tmp.path().string(),
      file("fifo"),
      "",
  };
  for (const std::string& p : paths) {
    EXPECT_EQ(call("read_tamrix", {{"path", p}}), R"({"error":"not a Tamrix file","ok":false})") << p;
    // The hash is unknown as well, yet the reply is about the file: the file is read before the
    // song is looked up. The last check of this test gives the same hash a readable file and gets
    // "no such song".
    EXPECT_EQ(call("import_pads", {{"hash", "00000000000000aa"}, {"path", p}}),
              R"({"error":"not a Tamrix file","ok":false})")
        << p;
  }
  // A bare song object is a pads file: the default document.
  const Json bare = call_json("read_tamrix", {{"path", put("bare", R"({"song":{},"app":"Other"})")}});
  EXPECT_EQ(bare["ok"], true);
  EXPECT_EQ(bare["song"]["beatsPerBar"], 4);
  EXPECT_EQ(bare["song"]["bpm"], nullptr);
  EXPECT_EQ(bare["song"]["pads"], Json::array());
  EXPECT_EQ(call("import_pads", {{"hash", "00000000000000aa"}, {"path", file("bare")}}),
            R"({"error":"no such song","ok":false})");
}

// Different seeds give the two songs different hashes, which makes this an import from a foreign
// song.
TEST_F(PadsFile, ImportIntoAnotherSongTakesPadsAndKeysOnly) {
  const std::string from = open_song("from.wav", 3);
  const std::string to = open_song("to.wav", 4);
  const Json source = edit(from, 3u);
  const std::string path = file("pads.tamrix");
  ASSERT_EQ(call("export_song", {{"hash", from}, {"path", path}}), R"({"ok":true})");
  // Taken before the import, as the reference for the fields that must survive it.
  const Json target_before = doc_of(to);

  const Json reply = call_json("import_pads", {{"hash", to}, {"path", path}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& doc = reply["doc"];
  EXPECT_EQ(doc["pads"], source["pads"]);
  // The source has bpm 124 and beatsPerBar 3, so a tempo copied along with the pads would show up
  // here.
  for (const char* key : {"hash", "name", "path", "bpm", "beatsPerBar", "downbeatShift", "duration"}) {
    EXPECT_EQ(doc[key], target_before[key]) << key;
  }
  EXPECT_TRUE(drain_jobs().empty());  // the tempo did not change: no new analysis
  const Settings s = engine->settings.copy();
  // Keys are stored under song hash, pad id and target id, joined by slashes. The pad ids are the
  // same in both songs, so only the hash tells their keys apart.
  EXPECT_EQ(s.keys.at(to + "/kick/t1"), "n:2:40");
  EXPECT_EQ(s.keys.at(to + "/snare/t1"), "n:2:41");
  EXPECT_EQ(s.keys.at(to + "/snare/t2"), doc["pads"][1]["targets"][1]["key"]);  // given by the key allocation
  EXPECT_NE(doc["pads"][1]["targets"][1]["key"], "bad");
  // Read back from disk, because a key changed only in memory would pass the checks above and be
  // lost at a restart.
  auto saved = settings_from_text(read_text(data_dir() / "settings.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->keys.at(to + "/kick/t1"), "n:2:40");
  EXPECT_EQ(doc_of(to), doc);
}

TEST_F(PadsFile, ImportFromTheSameSongTakesItsTempoToo) {
  const std::string hash = open_song("same.wav", 5);
  edit(hash, 3u);
  const std::string path = file("same.tamrix");
  ASSERT_EQ(call("export_song", {{"hash", hash}, {"path", path}}), R"({"ok":true})");
  Json doc = doc_of(hash);
  // Moves the song away from the exported state, to 4 beats and no pads, so that the import has
  // both to bring back.
  doc["beatsPerBar"] = 4u;
  doc["pads"] = Json::array();
  ASSERT_EQ(call_json("save_song", {{"doc", doc}})["ok"], true);
  // The save changed beats per bar from 3 to 4 and may have queued its own analysis; left in the
  // channel, it would spoil the count of one below.
  drain_jobs();

  const Json reply = call_json("import_pads", {{"hash", hash}, {"path", path}});
  ASSERT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["doc"]["beatsPerBar"], 3);
  EXPECT_EQ(reply["doc"]["pads"].size(), 2u);
  const auto sent = drain_jobs();
  ASSERT_EQ(sent.size(), 1u);  // beats per bar changed: a forced analysis
  EXPECT_EQ(std::get<engine::AnalyzeJob>(sent[0]), (engine::AnalyzeJob{hash, true}));
}

}  // namespace
}  // namespace tamrix::test
