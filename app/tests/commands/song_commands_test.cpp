// get_song, get_doc, save_song, get_presses, open_files, reanalyze and remove_song
// against an engine over a real data directory.
#include "fixture.hpp"

#include "documents/song_doc.hpp"
#include "documents/song_doc_json.hpp"
#include "engine/song_store.hpp"
#include "records/analysis.hpp"
#include "storage/data_dir.hpp"
#include "storage/record_files.hpp"

namespace tamrix::test {
namespace {

using platform::Reply;

class SongCommands : public CommandFixture {
 protected:
  // Gives the loaded song an analysis of eight beats, four to the bar, and one hit.
  void give_analysis(const std::string& hash) {
    // Eight beats 0.5 s apart fit 120 bpm and fill the 4.0 s duration. Bar 100 and beat 7 cannot
    // occur in this four-beat song, so a reply with sensible numbers must have been renumbered
    // from the shift.
    auto a = std::make_shared<Analysis>();
    a->duration = 4.0;
    a->sr = 22050;
    a->bpm = 120.0;
    a->beatsPerBar = 4;
    for (int i = 0; i < 8; ++i) a->beats.push_back(Beat{0.5 * i, 100, 7, 0.5f});
    a->hits.push_back(Hit{1.0, HitKind::snare, 0.1f, 0.5f, 0.25f, 2.0});
    engine->songs.with([&](engine::SongTable& songs) {
      // at() throws for a hash that is not in the table, so the song has to be opened before this
      // helper is called.
      songs.at(*SongHash::parse(hash)).analysis = a;
      songs.at(*SongHash::parse(hash)).state = engine::SongState::ready;
      songs.at(*SongHash::parse(hash)).progress = 1.0f;
    });
    // Written to disk as well as to memory, so that tests which drop the analysis can check both
    // places.
    ASSERT_TRUE(storage::save_analysis(storage::analysis_path(data_dir(), *SongHash::parse(hash)), *a));
  }

  Json doc_of(const std::string& hash) { return call_json("get_doc", {{"hash", hash}})["doc"]; }
  fs::path song_file(const std::string& hash) {
    return storage::song_path(data_dir(), *SongHash::parse(hash));
  }
};

TEST_F(SongCommands, UnknownOrHostileHashesGiveNull) {
  // In turn: well formed but not loaded, a relative path, empty, and upper-case digits. All four
  // give the same null reply, not a rejection.
  for (const char* hash : {"0123456789abcdef", "../../settings", "", "0123456789ABCDEF"}) {
    EXPECT_EQ(call("get_song", {{"hash", hash}}), "null");
    EXPECT_EQ(call("get_doc", {{"hash", hash}}), "null");
    EXPECT_EQ(call("get_presses", {{"hash", hash}}), "null");
  }
}

TEST_F(SongCommands, OpenedSongBeforeItsAnalysis) {
  const std::string hash = open_song("First Song.wav", 1);
  const Json song = call_json("get_song", {{"hash", hash}});
  EXPECT_EQ(song["analysis"], nullptr);
  EXPECT_EQ(song["status"], (Json{{"error", ""}, {"progress", 0.0}, {"state", "analyzing"}}));
  EXPECT_EQ(song["presses"], Json::array());
  EXPECT_EQ(song["doc"]["hash"], hash);
  EXPECT_EQ(song["doc"]["name"], "First Song.wav");
  EXPECT_EQ(song["doc"]["path"], (tmp.path() / "First Song.wav").string());
  EXPECT_EQ(call("get_presses", {{"hash", hash}}), "[]");
  // The reply's keys come out in byte order.
  const std::string text = call("get_song", {{"hash", hash}});
  // Compared as text, because a parsed object would not show the order in which the keys were
  // written.
  EXPECT_EQ(text.rfind(R"({"analysis":null,"doc":{"beatsPerBar":4,"bpm":null,"downbeatShift":0,)", 0), 0u)
      << text;
  // get_doc and get_song must agree on the document. The presses stand beside the document in the
  // reply, not inside it.
  EXPECT_EQ(call("get_doc", {{"hash", hash}}),
            Json({{"doc", song["doc"]}, {"presses", Json::array()}}).dump());
}

TEST_F(SongCommands, OpenFilesReportsEachPath) {
  write_wav(tmp.path() / "a.wav", 0.25, 3);
  const std::string a = (tmp.path() / "a.wav").string();
  const std::string missing = (tmp.path() / "missing.wav").string();
  // A good file, a missing one, a folder and the first file again. The replies keep the order of
  // the paths, and a failed path does not stop the ones after it.
  const Json reply = call_json("open_files", {{"paths", {a, missing, tmp.path().string(), a}}});
  ASSERT_EQ(reply.size(), 4u);
  EXPECT_EQ(reply[0]["path"], a);
  EXPECT_EQ(reply[1], (Json{{"error", "No such file or directory (os error 2)"}, {"path", missing}}));
  EXPECT_EQ(reply[2], (Json{{"error", "Is a directory (os error 21)"}, {"path", tmp.path().string()}}));
  EXPECT_EQ(reply[3]["hash"], reply[0]["hash"]);
  EXPECT_EQ(engine->songs.copy().size(), 1u);  // registered once
  EXPECT_EQ(call("open_files", {{"paths", Json::array()}}), "[]");
  // A FIFO is refused before it is opened (opening would wait for a writer).
  const fs::path fifo = tmp.path() / "pipe.wav";
  // The name ends in .wav like a real song, so the refusal has to come from the kind of file and
  // not from its name.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(call_json("open_files", {{"paths", {fifo.string()}}})[0]["error"],
            "Invalid argument (os error 22)");
}

TEST_F(SongCommands, ShiftedAnalysisAndWidenedFloats) {
  const std::string hash = open_song("b.wav", 2);
  give_analysis(hash);
  Json doc = doc_of(hash);
  // With a shift of 2 the first downbeat is beat index 2. Indexes 0 and 1 therefore fall in bar -1
  // as beats 3 and 4, index 2 is bar 0 beat 1, and index 6 is (6 - 2) / 4 = bar 1.
  doc["downbeatShift"] = 2u;
  ASSERT_EQ(call_json("save_song", {{"doc", doc}})["ok"], true);
  EXPECT_TRUE(drain_jobs().empty());  // a shift needs no new analysis

  const Json song = call_json("get_song", {{"hash", hash}});
  const Json& beats = song["analysis"]["beats"];
  ASSERT_EQ(beats.size(), 8u);
  EXPECT_EQ(beats[0]["bar"], -1);
  EXPECT_EQ(beats[0]["n"], 3);
  EXPECT_EQ(beats[1]["n"], 4);
  EXPECT_EQ(beats[2]["bar"], 0);
  EXPECT_EQ(beats[2]["n"], 1);
  EXPECT_EQ(beats[6]["bar"], 1);
  EXPECT_EQ(song["status"]["state"], "ready");
  // The hit holds 0.1f. Widened to double, it prints as the float's exact neighbour and not as
  // 0.1, and readers of the reply get that text.
  EXPECT_NE(call("get_song", {{"hash", hash}}).find(R"("s":0.10000000149011612)"), std::string::npos);
  // The stored analysis keeps its own numbering.
  EXPECT_EQ(engine->songs.with(
                [&](engine::SongTable& s) { return s.at(*SongHash::parse(hash)).analysis->beats[0].bar; }),
            100);
}

TEST_F(SongCommands, SaveSongKeepsPathAndDurationAndFillsIds) {
  const std::string hash = open_song("c.wav", 4);
  give_analysis(hash);
  const std::string stored_path = doc_of(hash)["path"];
  // Set directly in the table, and different from the analysis's 4.0, so the 3.5 expected below
  // can only be the stored document's own duration.
  engine->songs.with([&](engine::SongTable& s) { s.at(*SongHash::parse(hash)).doc.duration = 3.5; });

  Json doc = doc_of(hash);
  // A client cannot move a song through save_song: the stored path replaces whatever is sent. A
  // duration of 0 is treated as not given, so the stored one is kept.
  doc["path"] = "/somewhere/else.wav";
  doc["duration"] = 0;
  doc["name"] = "Renamed";
  // An empty id, a given id and no id at all. A missing id is made from the pad's position, so the
  // first becomes p1 and the third p3, even though the second already uses p3. Ids within a song
  // are therefore not guaranteed to be unique.
  doc["pads"] = Json::array({{{"id", ""}, {"name", "A"}}, {{"id", "p3"}, {"name", "B"}}, {{"name", "C"}}});
  const Json reply = call_json("save_song", {{"doc", doc}});
  ASSERT_EQ(reply["ok"], true) << reply.dump();
  const Json& saved = reply["doc"];
  EXPECT_EQ(saved["path"], stored_path);
  EXPECT_EQ(saved["duration"], 3.5);
  EXPECT_EQ(saved["name"], "Renamed");
  ASSERT_EQ(saved["pads"].size(), 3u);
  EXPECT_EQ(saved["pads"][0]["id"], "p1");
  EXPECT_EQ(saved["pads"][1]["id"], "p3");
  EXPECT_EQ(saved["pads"][2]["id"], "p3");  // generated ids do not move given ones
  // Every pad got a MIDI target with a key.
  for (const Json& pad : saved["pads"]) {
    // None of the three pads was sent with targets, so the save itself must have added this one.
    ASSERT_EQ(pad["targets"].size(), 1u);
    EXPECT_EQ(pad["targets"][0]["kind"], "midi");
    EXPECT_FALSE(pad["targets"][0]["key"].get<std::string>().empty());
  }
  // The engine's copy, the reply and the file agree.
  EXPECT_EQ(doc_of(hash), saved);
  // Read back through the document reader and turned into a value again, so the comparison does
  // not depend on the file's layout.
  auto on_disk = song_doc_from_file(song_file(hash));
  ASSERT_TRUE(on_disk);
  EXPECT_EQ(song_doc_to_value(*on_disk), saved);
  // Pads only: the analysis stays and no job is queued.
  EXPECT_TRUE(drain_jobs().empty());
  EXPECT_NE(call_json("get_song", {{"hash", hash}})["analysis"], nullptr);

  doc = saved;
  // A duration other than 0 is accepted and replaces the stored 3.5.
  doc["duration"] = 9.25;
  EXPECT_EQ(call_json("save_song", {{"doc", doc}})["doc"]["duration"], 9.25);
}

TEST_F(SongCommands, TempoChangesDropTheAnalysisAndQueueOne) {
  const std::string hash = open_song("d.wav", 5);
  struct Case {
    const char* key;
    Json value;
  };
  // The order matters, since each save must differ from what the previous one stored. A new song
  // has no bpm, so the steps are null to 128, to 126.5, back to null, and then 4 beats per bar to
  // 3. With null first, nothing would change.
  const Case cases[] = {{"bpm", 128.0}, {"bpm", 126.5}, {"bpm", nullptr}, {"beatsPerBar", 3u}};
  for (const auto& c : cases) {
    // The previous pass dropped the analysis, so it has to be put back before there is anything to
    // drop.
    give_analysis(hash);
    const fs::path analysis_file = storage::analysis_path(data_dir(), *SongHash::parse(hash));
    // Proves the file was there before the save, so its absence afterwards is the work of the
    // save.
    ASSERT_TRUE(fs::exists(analysis_file));
    Json doc = doc_of(hash);
    doc[c.key] = c.value;
    ASSERT_EQ(call_json("save_song", {{"doc", doc}})["ok"], true);
    EXPECT_EQ(call_json("get_song", {{"hash", hash}})["analysis"], nullptr) << c.key;
    EXPECT_FALSE(fs::exists(analysis_file)) << c.key;
    const auto jobs_sent = drain_jobs();
    ASSERT_EQ(jobs_sent.size(), 1u) << c.key;
    EXPECT_EQ(std::get<engine::AnalyzeJob>(jobs_sent[0]), (engine::AnalyzeJob{hash, true}));
  }
}

TEST_F(SongCommands, SaveSongErrorsChangeNothing) {
  const std::string hash = open_song("e.wav", 6);
  // The raw file text is kept, so even a rewrite with the same meaning but other bytes would be
  // noticed.
  const std::string before = read_text(song_file(hash));
  const Json stored = doc_of(hash);

  // Not loaded: no file appears.
  Json other = stored;
  // A well-formed hash that is not in the table. It gets past hash parsing and has to be stopped
  // by the lookup.
  other["hash"] = "00000000000000aa";
  EXPECT_EQ(call("save_song", {{"doc", other}}), R"({"error":"no such song","ok":false})");
  EXPECT_FALSE(fs::exists(storage::song_path(data_dir(), *SongHash::parse("00000000000000aa"))));
  other["hash"] = "../../escape";
  EXPECT_EQ(call("save_song", {{"doc", other}}), R"({"error":"no such song","ok":false})");

  // Arguments that do not read are rejected with the reader's message.
  EXPECT_EQ(rejection("save_song", Json::object()),
            "invalid args `doc` for command `save_song`: command save_song missing required key doc");
  EXPECT_EQ(
      rejection("save_song", Json{{"doc", "x"}}),
      "invalid args `doc` for command `save_song`: invalid type: string \"x\", expected struct SongDoc");
  Json bad = stored;
  // One bad field beside one good field. The whole document is refused while it is read, so the
  // valid new name must not be applied either.
  bad["beatsPerBar"] = 300;
  bad["name"] = "Should not stick";
  // Just the start of the message is fixed here; the rest, which describes the value, may vary.
  EXPECT_EQ(rejection("save_song", Json{{"doc", bad}})
                .rfind("invalid args `doc` for command `save_song`: invalid value: ", 0),
            0u);
  EXPECT_EQ(read_text(song_file(hash)), before);
  EXPECT_EQ(doc_of(hash), stored);
  EXPECT_TRUE(drain_jobs().empty());
}

TEST_F(SongCommands, AFailedSongFileWriteIsReported) {
  const std::string hash = open_song("f.wav", 7);
  // A folder where the song file should be: the rename onto it keeps failing.
  fs::remove(song_file(hash));
  fs::create_directory(song_file(hash));
  Json doc = doc_of(hash);
  doc["name"] = "Applied anyway";
  const Json reply = call_json("save_song", {{"doc", doc}});
  EXPECT_EQ(reply["ok"], false);
  // Error 21 is the system's "is a directory". The check covers the ending alone and leaves the
  // wording before it open.
  EXPECT_TRUE(reply["error"].get<std::string>().ends_with(" (os error 21)")) << reply.dump();
  // The engine's copy takes the change even when the file cannot be written. A reply with ok false
  // therefore does not mean that the old document is still in use.
  EXPECT_EQ(doc_of(hash)["name"], "Applied anyway");
}

TEST_F(SongCommands, ReanalyzeDropsTheAnalysisEverywhere) {
  const std::string hash = open_song("g.wav", 8);
  give_analysis(hash);
  EXPECT_EQ(call("reanalyze", {{"hash", hash}}), "null");
  EXPECT_EQ(call_json("get_song", {{"hash", hash}})["analysis"], nullptr);
  EXPECT_FALSE(fs::exists(storage::analysis_path(data_dir(), *SongHash::parse(hash))));
  auto sent = drain_jobs();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(std::get<engine::AnalyzeJob>(sent[0]), (engine::AnalyzeJob{hash, true}));
  // A hostile hash touches no file outside the analyses.
  write_wav(tmp.path() / "keep.json", 0.1, 1);
  EXPECT_EQ(call("reanalyze", {{"hash", "../../keep"}}), "null");
  EXPECT_TRUE(fs::exists(tmp.path() / "keep.json"));
}

TEST_F(SongCommands, RemoveSong) {
  const std::string hash = open_song("h.wav", 9);
  // Sets up the places that point at the song: the last song, the preview and, below, the
  // recorder's audio map. Removal has to clear them all.
  engine->settings.with([&](Settings& s) { s.lastSong = hash; });
  engine->preview_state.with([&](engine::PreviewState& p) {
    p.hash = hash;
    p.playing = true;
  });
  // Placed by the recorder's project (in any folder): refused, nothing changes.
  engine->tc_audio_hashes.with([&](auto& m) { m["aud1"] = hash; });
  // A song counts as placed through two steps: the project's music names the audio id, and the map
  // leads from that id to the hash. The folder id is one that is not playing, to show that the
  // folder makes no difference.
  engine->tc_state.with([&](engine::TcState& s) {
    engine::TcMusic m;
    m.audio = "aud1";
    m.folderId = "not-playing";
    s.music.push_back(m);
  });
  EXPECT_EQ(call("remove_song", {{"hash", hash}}), R"({"error":"placed","ok":false})");
  EXPECT_TRUE(engine->preview_state.copy().playing);

  // Empties the project but leaves the map entry. The removal now succeeds, so a map entry alone
  // does not count as placed, and the entry is cleared along with the song.
  engine->tc_state.set(engine::TcState{});
  EXPECT_EQ(call("remove_song", {{"hash", hash}}), R"({"ok":true})");
  EXPECT_EQ(call("get_doc", {{"hash", hash}}), "null");
  EXPECT_FALSE(engine->preview_state.copy().playing);
  EXPECT_TRUE(engine->tc_audio_hashes.copy().empty());
  EXPECT_EQ(engine->settings.copy().lastSong, "");
  // The song file outlives the removal with its path emptied, so the document is kept on disk
  // while the song is gone from the engine.
  auto kept = song_doc_from_file(song_file(hash));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->path, "");
  // A second removal fails because the lookup is in the loaded songs. The file left on disk does
  // not count.
  EXPECT_EQ(call("remove_song", {{"hash", hash}}), R"({"error":"missing","ok":false})");
}

}  // namespace
}  // namespace tamrix::test
