// Song registration: one song per content hash, stored documents and analyses
// reused or replaced, jobs queued, hostile hashes refused.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "engine/song_store.hpp"
#include "engine_fixture.hpp"
#include "records/song_hash.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"

namespace fs = std::filesystem;
using namespace tamrix;
using namespace tamrix::engine;

namespace {

// The tests register songs through add_song on an engine over a fresh data directory, then check
// the places where the outcome shows: the song table in memory, the queued jobs and the files on
// disk. Files that a registration should find are written before the call, because add_song reads
// them while registering. Draining the jobs empties the queue, so a second drain shows only what
// later calls added. Entries are read as copies, so a test takes a new one after each change it
// wants to see.
const std::string audio_bytes = "RIFF....WAVEfmt fake audio bytes";

// Only the version and the beats per bar vary, because the reuse rule depends on these two. The
// other values just make a plausible analysis with a single beat.
Analysis stored_analysis(std::uint32_t version, std::uint8_t beats_per_bar) {
  Analysis a;
  a.version = version;
  a.duration = 10.0;
  a.sr = 44100;
  a.bpm = 120.0;
  a.beatsPerBar = beats_per_bar;
  a.beats.push_back(Beat{0.5, 0, 1, 1.0f});
  return a;
}

// Returns void because ASSERT_TRUE needs it. A failed save ends only this helper, and the calling
// test goes on. The hash must parse, since the result is dereferenced at once.
void store_doc(EngineFixture& f, const std::string& hash, SongDoc doc) {
  ASSERT_TRUE(storage::save_song_doc(storage::song_path(f.dir.path(), *SongHash::parse(hash)), doc));
}

// Returns the entry by value, because at() refers into a temporary copy of the table that is gone
// after this statement. The result is a snapshot and does not follow later changes in the engine.
SongEntry entry_of(EngineFixture& f, const std::string& hash) {
  return f.engine->songs.copy().at(*SongHash::parse(hash));
}

}  // namespace

// The hash comes from the bytes alone, so a second file with another name leads to the same entry.
// The first call already gave a name and a path, so the second changes neither.
TEST(AddSong, SameBytesTwiceGiveOneSong) {
  EngineFixture f;
  const auto path = f.audio_file("a.wav", audio_bytes);
  const std::string hash = song_hash(audio_bytes);
  add_song(*f.engine, hash, "a.wav", nullptr, "", 0.0, path.string());
  const auto copy = f.audio_file("copy of a.wav", audio_bytes);
  add_song(*f.engine, song_hash(audio_bytes), "copy of a.wav", nullptr, "", 0.0, copy.string());

  auto songs = f.engine->songs.copy();
  ASSERT_EQ(songs.size(), 1u);
  const SongEntry& e = songs.at(*SongHash::parse(hash));
  EXPECT_EQ(e.doc.name, "a.wav");
  EXPECT_EQ(e.doc.path, path.string());
  EXPECT_EQ(e.state, engine::SongState::analyzing);
  EXPECT_EQ(e.progress, 0.0f);
  EXPECT_TRUE(e.presses.empty());
  EXPECT_FALSE(e.analysis);
  EXPECT_EQ(e.doc.pads.size(), 16u);
  for (const Pad& pad : e.doc.pads) ASSERT_EQ(pad.targets.size(), 1u);

  auto jobs = f.drain_jobs();
  // Two calls but one job: registering a song that is already loaded does not queue its analysis
  // again.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0], AnalysisJob(AnalyzeJob{hash, false}));

  // The document was stored with its keys.
  auto stored = storage::read_song_doc_keeping_bad(storage::song_path(f.dir.path(), *SongHash::parse(hash)));
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, e.doc);
}

// The first call gives bytes but no path, and the second gives both, so only the path can be
// filled in. A duration of 0.0 does not count as lacking: the 50.0 offered later is ignored.
TEST(AddSong, AlreadyLoadedOnlyTakesWhatItLacks) {
  EngineFixture f;
  const std::string hash = song_hash(audio_bytes);
  auto first_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 3});
  add_song(*f.engine, hash, "Recorder song", first_bytes, "audio/wav", 0.0, "");
  // The raw text is kept so that the comparison below notices any rewrite that alters the file,
  // not just a changed field.
  const std::string file_before =
      storage::read_file(storage::song_path(f.dir.path(), *SongHash::parse(hash))).value();
  // Discards what the first call queued, so the last check sees only the second call.
  f.drain_jobs();

  auto other_bytes = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{9});
  add_song(*f.engine, hash, "other name", other_bytes, "audio/mpeg", 50.0, "/music/x.wav");
  const SongEntry e = entry_of(f, hash);
  // Shared pointers compare by address, so this proves the same buffer is still held, not merely
  // equal bytes.
  EXPECT_EQ(e.audio, first_bytes);        // keeps its bytes
  EXPECT_EQ(e.doc.path, "/music/x.wav");  // the path it lacked, in memory only
  EXPECT_EQ(e.doc.name, "Recorder song");
  EXPECT_EQ(e.doc.duration, 0.0);
  EXPECT_EQ(e.mime, "audio/wav");
  EXPECT_EQ(storage::read_file(storage::song_path(f.dir.path(), *SongHash::parse(hash))).value(),
            file_before);
  EXPECT_TRUE(f.drain_jobs().empty());
}

// The stored document names a hash other than the one its file is stored under. The argument must
// win, both in memory and in the file.
TEST(AddSong, StoredDocumentIsTakenUnderTheArgumentHash) {
  EngineFixture f;
  const std::string hash = "00000000000000aa";
  SongDoc stored;
  stored.hash = "ffffffffffffffff";
  stored.name = "My edit";
  stored.duration = 99.0;
  stored.beatsPerBar = 3;
  // No target is set on this pad, yet the loaded one must have a midi target at index 0.
  Pad pad;
  pad.id = "mine";
  pad.name = "Only pad";
  stored.pads = {pad};
  store_doc(f, hash, stored);

  add_song(*f.engine, hash, "file.wav", nullptr, "", -5.0, "/music/file.wav");
  const SongEntry e = entry_of(f, hash);
  EXPECT_EQ(e.doc.hash, hash);
  EXPECT_EQ(e.doc.name, "My edit");
  EXPECT_EQ(e.doc.duration, 99.0);  // a negative duration changes nothing
  ASSERT_EQ(e.doc.pads.size(), 1u);
  EXPECT_EQ(e.doc.pads[0].id, "mine");
  EXPECT_EQ(e.doc.pads[0].targets.at(0).kind.text(), "midi");
  // Reading the file again shows that the corrected hash was also written back to disk.
  auto saved = storage::read_song_doc_keeping_bad(storage::song_path(f.dir.path(), *SongHash::parse(hash)));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->hash, hash);

  // An empty stored name takes the name given.
  stored.name = "";
  // The stored duration is still 99.0 here. The 12.0 given below is positive and replaces it,
  // unlike the -5.0 above.
  store_doc(f, "00000000000000bb", stored);
  add_song(*f.engine, "00000000000000bb", "given.wav", nullptr, "", 12.0, "");
  EXPECT_EQ(entry_of(f, "00000000000000bb").doc.name, "given.wav");
  EXPECT_EQ(entry_of(f, "00000000000000bb").doc.duration, 12.0);
}

TEST(AddSong, StoredAnalysisReuseRule) {
  struct Case {
    std::uint32_t version;
    std::uint8_t analysis_bpb;
    std::uint8_t doc_bpb;
    bool reused;
  };
  // Only version 4 is reused, neither older nor newer. The meters must also agree, and the rows
  // fit a document meter held to 2 to 12 before comparing: 16 counts as 12 and 0 as 2, so both are
  // reused, while 3 against 12 is not.
  const Case cases[] = {
      {4, 4, 4, true},  {4, 12, 16, true}, {4, 12, 3, false}, {4, 2, 0, true},
      {3, 4, 4, false}, {5, 4, 4, false},  {4, 3, 4, false},
  };
  for (const auto& c : cases) {
    // A new engine and directory for each case, so no stored file is left over and plan_gen starts
    // again from 0.
    EngineFixture f;
    const std::string hash = "0123456789abcdef";
    SongDoc doc;
    doc.name = "song";
    doc.beatsPerBar = c.doc_bpb;
    store_doc(f, hash, doc);
    ASSERT_TRUE(storage::save_analysis(storage::analysis_path(f.dir.path(), *SongHash::parse(hash)),
                                       stored_analysis(c.version, c.analysis_bpb)));
    add_song(*f.engine, hash, "song", nullptr, "", 0.0, "/music/song.wav");
    const SongEntry e = entry_of(f, hash);
    auto jobs = f.drain_jobs();
    // There is exactly one job either way: a reused analysis goes on to the stems, otherwise the
    // song is analyzed anew.
    ASSERT_EQ(jobs.size(), 1u);
    if (c.reused) {
      EXPECT_EQ(e.state, engine::SongState::ready);
      EXPECT_EQ(e.progress, 1.0f);
      ASSERT_TRUE(e.analysis);
      EXPECT_EQ(e.analysis->beatsPerBar, c.analysis_bpb);
      EXPECT_EQ(jobs[0], AnalysisJob(ApplyStemsJob{hash}));
      EXPECT_GE(f.engine->plan_gen.load(), 1u);  // the presses and the plan were rebuilt first
    } else {
      EXPECT_EQ(e.state, engine::SongState::analyzing);
      EXPECT_FALSE(e.analysis);
      EXPECT_EQ(jobs[0], AnalysisJob(AnalyzeJob{hash, false}));
      EXPECT_EQ(f.engine->plan_gen.load(), 0u);
    }
  }
}

TEST(AddSong, BrokenStoredFilesFallBackAndTheDocumentIsKept) {
  // In order: JSON cut short, an array where an object belongs, pads of the wrong type, bytes that
  // are not JSON, and an empty file.
  for (const std::string broken :
       {"{\"name\":", "[1,2,3,4,5,6,7,8,9,10,11,12]", "{\"pads\":7}", "\x01\x02", ""}) {
    EngineFixture f;
    const std::string hash = "0123456789abcdef";
    const auto doc_file = storage::song_path(f.dir.path(), *SongHash::parse(hash));
    ASSERT_TRUE(storage::write_atomic(doc_file, broken));
    // The analysis is broken in the same way, so it cannot be reused and the song has to end in
    // the analyzing state.
    ASSERT_TRUE(storage::write_atomic(storage::analysis_path(f.dir.path(), *SongHash::parse(hash)), broken));
    add_song(*f.engine, hash, "song.wav", nullptr, "", 0.0, "/music/song.wav");
    const SongEntry e = entry_of(f, hash);
    EXPECT_EQ(e.doc.name, "song.wav");
    EXPECT_EQ(e.doc.pads.size(), 16u);
    EXPECT_EQ(e.state, engine::SongState::analyzing);
    // An empty file holds nothing worth keeping, so no copy is demanded for it.
    if (!broken.empty()) {
      EXPECT_EQ(storage::read_file(storage::bad_copy_path(doc_file)).value_or(""), broken);
    }
    EXPECT_TRUE(storage::read_song_doc_keeping_bad(doc_file));  // replaced by the new document
  }
}

TEST(AddSong, FolderInPlaceOfTheDocumentChangesNothingOnDisk) {
  EngineFixture f;
  const std::string hash = "0123456789abcdef";
  const auto doc_file = storage::song_path(f.dir.path(), *SongHash::parse(hash));
  // The inner folder keeps the directory from being empty, so a plain remove could not clear it
  // out of the way.
  fs::create_directories(doc_file / "inside");
  add_song(*f.engine, hash, "song.wav", nullptr, "", 0.0, "/music/song.wav");
  EXPECT_EQ(entry_of(f, hash).state, engine::SongState::analyzing);  // registered in memory
  EXPECT_TRUE(fs::is_directory(doc_file / "inside"));
}

TEST(AddSong, TextsThatAreNotHashesRegisterNothing) {
  EngineFixture f;
  // The hashes accepted in these tests are 16 lowercase hex digits. These texts break that by path
  // parts, upper case, an empty text, a trailing slash or a missing digit.
  for (const char* bad : {"../../../etc/passwd", "../0123456789ab", "0123456789ABCDEF", "",
                          "0123456789abcdef/", "0123456789abcde"}) {
    add_song(*f.engine, bad, "x", nullptr, "", 0.0, "/music/x.wav");
  }
  EXPECT_TRUE(f.engine->songs.copy().empty());
  EXPECT_TRUE(f.drain_jobs().empty());
  // Not even the songs folder is made, so the refusal comes before anything is written.
  EXPECT_FALSE(fs::exists(f.dir.path() / "songs"));
  EXPECT_FALSE(fs::exists(f.dir.path().parent_path() / "etc"));
}

TEST(AddSong, PadSetFromTheEnvironmentAndLanguage) {
  struct Case {
    const char* env;
    std::size_t pads;
  };
  // Only the exact text "classic" selects the eight pads. Another case, a trailing space, another
  // word or an unset variable gives sixteen.
  const Case cases[] = {{"classic", 8}, {"Classic", 16}, {"classic ", 16}, {"layers", 16}, {nullptr, 16}};
  for (const auto& c : cases) {
    // Declared before the fixture, so the variable is in place when the engine is built and is
    // restored only after the engine is gone.
    ScopedEnv env("TAMRIX_PADS", c.env);
    EngineFixture f;
    // Pad names follow the language, so it is fixed here to make the English names below hold.
    f.engine->settings.with([](Settings& s) { s.lang = "en"; });
    add_song(*f.engine, "0123456789abcdef", "x", nullptr, "", 0.0, "");
    const SongEntry e = entry_of(f, "0123456789abcdef");
    EXPECT_EQ(e.doc.pads.size(), c.pads) << (c.env ? c.env : "(unset)");
    EXPECT_EQ(e.doc.pads[0].name, c.pads == 8 ? "Accents" : "Every 8 bars");
  }
}

TEST(AddSong, NewDocumentDefaults) {
  EngineFixture f;
  add_song(*f.engine, "0123456789abcdef", "x.wav", nullptr, "", 0.0, "");
  const SongDoc doc = entry_of(f, "0123456789abcdef").doc;
  EXPECT_EQ(doc.duration, 0.0);
  EXPECT_FALSE(doc.bpm);
  EXPECT_EQ(doc.beatsPerBar, 4);
  EXPECT_EQ(doc.downbeatShift, 0);
  EXPECT_TRUE(doc.path.empty());
  EXPECT_TRUE(doc.file.empty());
  EXPECT_TRUE(doc.fileSig.empty());
  // The language is left as the engine starts with it, which gives the Vietnamese name for the pad
  // that is "Every 8 bars" in English.
  EXPECT_EQ(doc.pads[0].name, "Mỗi 8 ô nhịp");
}

TEST(AddSong, KeysStableAcrossRestartsAndDistinctBetweenSongs) {
  EngineFixture f;
  add_song(*f.engine, "0123456789abcdef", "a", nullptr, "", 0.0, "");
  add_song(*f.engine, "fedcba9876543210", "b", nullptr, "", 0.0, "");
  const SongDoc a = entry_of(f, "0123456789abcdef").doc;
  const SongDoc b = entry_of(f, "fedcba9876543210").doc;
  // insert() reports false for a key already present, so one set shared by both songs catches
  // repeats within a song and between them.
  std::set<std::string> seen;
  for (const SongDoc* doc : {&a, &b})
    for (const Pad& pad : doc->pads)
      EXPECT_TRUE(seen.insert(pad.targets[0].key).second) << pad.targets[0].key;

  // After a restart the stored documents are gone from memory; a stored document
  // removed from disk too gets the same keys again from the settings.
  fs::remove(storage::song_path(f.dir.path(), *SongHash::parse("0123456789abcdef")));
  // Builds a new engine whose settings are read from the same directory, so only what was saved
  // there can bring the keys back.
  f.restart();
  add_song(*f.engine, "0123456789abcdef", "a", nullptr, "", 0.0, "");
  const SongDoc again = entry_of(f, "0123456789abcdef").doc;
  for (std::size_t i = 0; i < a.pads.size(); ++i)
    EXPECT_EQ(again.pads[i].targets[0].key, a.pads[i].targets[0].key);
}

TEST(WriteSongFile, OnlyForLoadedSongs) {
  EngineFixture f;
  EXPECT_FALSE(write_song_file(*f.engine, "0123456789abcdef"));  // not loaded: nothing written
  EXPECT_FALSE(write_song_file(*f.engine, "../../x"));
  EXPECT_FALSE(fs::exists(f.dir.path() / "songs"));

  add_song(*f.engine, "0123456789abcdef", "a", nullptr, "", 0.0, "");
  // with() changes the table itself, where copy() would change only a snapshot. The new name
  // exists in memory alone until write_song_file runs.
  f.engine->songs.with(
      [](SongTable& songs) { songs.at(*SongHash::parse("0123456789abcdef")).doc.name = "renamed"; });
  const auto written = write_song_file(*f.engine, "0123456789abcdef");
  // The result has two levels: it is empty for a song that is not loaded, and for a loaded one the
  // inner value must be true too.
  ASSERT_TRUE(written && *written);
  EXPECT_EQ(storage::read_song_doc_keeping_bad(
                storage::song_path(f.dir.path(), *SongHash::parse("0123456789abcdef")))
                ->name,
            "renamed");
}

TEST(AddSong, ConcurrentRegistrationsOfManySongs) {
  EngineFixture f;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The index picks one hex digit, so i = 3 gives 0000000000000030, a valid hash of 14 + 1 + 1
      // characters.
      for (int i = 0; i < 6; ++i) {
        // Every thread registers the same six songs; each hash ends with one entry.
        const std::string hash = "00000000000000" + std::string(1, "0123456789abcdef"[i]) + "0";
        // The name differs by thread, and which thread comes first is not fixed, so the name is
        // not checked afterwards.
        add_song(*f.engine, hash, "song " + std::to_string(t), nullptr, "", 0.0, "");
      }
    });
  for (auto& th : threads) th.join();
  auto table = f.engine->songs.copy();
  ASSERT_EQ(table.size(), 6u);
  std::set<std::string> keys;
  for (const auto& [hash, entry] : table)
    for (const Pad& pad : entry.doc.pads) keys.insert(pad.targets.at(0).key);
  // Six songs of 16 pads make 96 keys. A key handed out twice under contention would leave the set
  // smaller.
  EXPECT_EQ(keys.size(), 6u * 16u);  // no two targets share a note
}
