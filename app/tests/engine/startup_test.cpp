// The storage steps of start-up: data directory, settings, stored songs.
#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/song_store.hpp"
#include "engine/startup.hpp"
#include "engine_fixture.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"
#include "documents/song_doc_json.hpp"

namespace fs = std::filesystem;
using namespace tamrix;
using namespace tamrix::engine;

namespace {

// The lookup keeps its own copy of the map, so it may outlive the argument. A name not in the map
// gives nullopt, which is different from a variable set to an empty string.
storage::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Hash and path go in unchecked, so the same helper makes the valid document and the ones that
// have to be refused.
SongDoc doc_for(const std::string& hash, const std::string& path) {
  SongDoc doc;
  doc.hash = hash;
  doc.name = "Stored " + hash;
  doc.duration = 42.0;
  doc.path = path;
  Pad pad;
  pad.id = "p1";
  pad.name = "Mine";
  doc.pads = {pad};
  return doc;
}

}  // namespace

TEST(Startup, DataDirectoryIsMadeWithItsParents) {
  TestDir dir;
  // Three levels are missing, so creating just the last one would fail.
  const fs::path wanted = dir.path() / "not" / "yet" / "there";
  EXPECT_EQ(startup_data_dir(env_of({{"TAMRIX_DATA_DIR", wanted.string()}})), wanted);
  EXPECT_TRUE(fs::is_directory(wanted));
}

TEST(Startup, EngineFromTheStoredSettings) {
  TestDir dir;
  // Version 1 settings with three lanes. Loading raises the version to 2 and puts "clap" between
  // "snare" and "hat".
  ASSERT_TRUE(storage::write_atomic(
      storage::settings_path(dir.path()),
      std::string_view(R"({"version":1,"lang":"en","showLanes":["kick","snare","hat"]})")));
  auto engine = startup_engine(env_of({{"TAMRIX_DATA_DIR", dir.path().string()}}));
  EXPECT_EQ(engine->data_dir, dir.path());
  const Settings s = engine->settings.copy();
  EXPECT_EQ(s.lang, "en");
  EXPECT_EQ(s.version, 2u);
  EXPECT_EQ(s.showLanes, (std::vector<std::string>{"kick", "snare", "clap", "hat"}));
  // The upgrade lives in memory until the next save.
  EXPECT_NE(storage::read_file(storage::settings_path(dir.path())).value().find("\"version\":1"),
            std::string::npos);
}

TEST(Startup, SettingsFollowedByMoreTextGiveTheDefaults) {
  TestDir dir;
  // Each half is valid JSON by itself. A parser that stopped after the first object would return
  // "en" and pass over the rest, so the whole text has to count as damaged.
  const std::string text = R"({"lang":"en"}{"lang":"vi"})";
  ASSERT_TRUE(storage::write_atomic(storage::settings_path(dir.path()), text));
  EXPECT_EQ(startup_settings(dir.path()), default_settings());
  // Falling back to the defaults must not cost the user the old text: the file stays as it was and
  // a copy lies beside it.
  EXPECT_EQ(storage::read_file(storage::settings_path(dir.path())).value(), text);
  EXPECT_EQ(storage::read_file(storage::bad_copy_path(storage::settings_path(dir.path()))).value(), text);
}

TEST(Startup, StoredSongsRegisteredOrSkippedWithTheirFilesKept) {
  EngineFixture f;
  const fs::path songs = f.dir.path() / "songs";
  const auto audio = f.audio_file("here.wav", "audio");
  const std::string gone = (f.dir.path() / "music" / "moved-away.wav").string();

  auto put = [&](const std::string& file, const std::string& text) {
    ASSERT_TRUE(storage::write_atomic(songs / file, text));
  };
  auto doc_text = [](const SongDoc& d) { return write_song_doc_json(d); };
  // The one document that can be registered: a proper hash and an audio file that exists. Those
  // after it each break something: the audio is gone, the path is empty, or the hash is not
  // sixteen lower-case hex digits.
  put("00000000000000a1.json", doc_text(doc_for("00000000000000a1", audio.string())));
  put("00000000000000a2.json", doc_text(doc_for("00000000000000a2", gone)));
  put("00000000000000a3.json", doc_text(doc_for("00000000000000a3", "")));
  put("traversal.json", doc_text(doc_for("../../../tmp/x", audio.string())));
  put("upper.json", doc_text(doc_for("00000000000000A4", audio.string())));
  // Cut at the null byte, this path would name the existing audio file, so it shows whether the
  // whole string is checked. The byte is built with a count because a "\0" literal would append
  // nothing.
  put("00000000000000a7.json",
      doc_text(doc_for("00000000000000a7", audio.string() + std::string(1, '\0') + "x")));
  put("broken.json", "{\"hash\":");
  put("empty.json", "");
  // Does not end in ".json", so it is no song file, and it must not get a copy of its own.
  put("00000000000000a5.json.bad", "{not json");
  put("00000000000000a6.json", "{\"pads\":7}");
  // A folder and a pipe with the right ending show that the name alone does not make a song file.
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  fs::create_directories(songs / "a-folder.json");
  ASSERT_EQ(::mkfifo((songs / "pipe.json").c_str(), 0600), 0);  // must not block start-up

  // Taken before the scan, to show afterwards that skipped files keep their bytes. The type check
  // also keeps this loop from reading the pipe.
  std::map<std::string, std::string> before;
  for (const auto& entry : fs::directory_iterator(songs))
    if (entry.is_regular_file()) before[entry.path().filename()] = storage::read_file(entry.path()).value();

  register_stored_songs(*f.engine);

  auto table = f.engine->songs.copy();
  ASSERT_EQ(table.size(), 1u);
  const SongEntry& e = table.at(*SongHash::parse("00000000000000a1"));
  EXPECT_EQ(e.doc.name, "Stored 00000000000000a1");
  EXPECT_EQ(e.doc.duration, 42.0);
  EXPECT_EQ(e.doc.pads.at(0).name, "Mine");
  // One registered song, one queued job: the skipped files must not leave work behind.
  EXPECT_EQ(f.drain_jobs().size(), 1u);

  for (const auto& [name, text] : before) {
    if (name == "00000000000000a1.json") continue;  // rewritten with its keys
    EXPECT_EQ(storage::read_file(songs / name).value_or("<gone>"), text) << name;
  }
  EXPECT_FALSE(fs::exists(f.dir.path().parent_path() / "tmp" / "x.json"));
  // Only a song's own rejected file gets a copy; other names and copies get none.
  EXPECT_EQ(storage::read_file(songs / "00000000000000a6.json.bad").value_or("<none>"), "{\"pads\":7}");
  for (const char* name : {"broken.json.bad", "empty.json.bad", "00000000000000a5.json.bad.bad"})
    EXPECT_FALSE(fs::exists(songs / name)) << name;
}

TEST(Startup, MissingSongsFolderRegistersNothing) {
  EngineFixture f;
  // No folder at all is the state of a first start, so it has to pass quietly.
  register_stored_songs(*f.engine);
  EXPECT_TRUE(f.engine->songs.copy().empty());
  // A plain file named "songs" cannot be listed either.
  ASSERT_TRUE(storage::write_atomic(f.dir.path() / "songs", std::string_view("not a folder")));
  register_stored_songs(*f.engine);
  EXPECT_TRUE(f.engine->songs.copy().empty());
}

TEST(Startup, UnreadableSongsFolderRegistersNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop reading the folder";
  EngineFixture f;
  const auto audio = f.audio_file("here.wav", "audio");
  const fs::path songs = f.dir.path() / "songs";
  // The song itself is valid, so an empty table can only be due to the folder.
  ASSERT_TRUE(storage::write_atomic(songs / "00000000000000a1.json",
                                    write_song_doc_json(doc_for("00000000000000a1", audio.string()))));
  fs::permissions(songs, fs::perms::none);
  register_stored_songs(*f.engine);
  // Given back before the check, so that the test directory can be read and emptied again whatever
  // the result.
  fs::permissions(songs, fs::perms::owner_all);
  EXPECT_TRUE(f.engine->songs.copy().empty());
}

TEST(Startup, LinkedSongFileGetsNoCopy) {
  EngineFixture f;
  const fs::path secret = f.dir.path() / "elsewhere" / "private.json";
  // Fails as a song because pads is a string. A copy would put the contents of a file from
  // elsewhere into the songs folder.
  ASSERT_TRUE(storage::write_atomic(secret, std::string_view("{\"pads\":\"secret\"}")));
  // The owner may read it, so permissions are not what keeps it out.
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path file = f.dir.path() / "songs" / "00000000000000b1.json";
  fs::create_directories(file.parent_path());
  fs::create_symlink(secret, file);

  ::testing::internal::CaptureStderr();
  register_stored_songs(*f.engine);
  const std::string out = ::testing::internal::GetCapturedStderr();
  // Asks about the entry itself: a plain exists() follows links and would miss a dangling one.
  EXPECT_FALSE(fs::exists(fs::symlink_status(storage::bad_copy_path(file))));
  // The message proves that the scan did reach the file; without it, a missing copy could just
  // mean the link was never looked at.
  EXPECT_NE(out.find(file.string() + " was rejected"), std::string::npos) << out;
  EXPECT_TRUE(f.engine->songs.copy().empty());
}

TEST(Startup, SecondStartLeavesTheSameCopyAsItIs) {
  EngineFixture f;
  const fs::path file = f.dir.path() / "songs" / "00000000000000b2.json";
  const fs::path copy = storage::bad_copy_path(file);
  ASSERT_TRUE(storage::write_atomic(file, std::string_view("{\"pads\":7}")));
  ::testing::internal::CaptureStderr();
  register_stored_songs(*f.engine);
  struct stat first {};
  ASSERT_EQ(::lstat(copy.c_str(), &first), 0);
  // The copy is open to its owner alone. The mask keeps the set-id and sticky bits in the
  // comparison, so those must be off too.
  EXPECT_EQ(first.st_mode & 07777u, 0600u);

  f.restart();
  register_stored_songs(*f.engine);
  ::testing::internal::GetCapturedStderr();
  struct stat second {};
  ASSERT_EQ(::lstat(copy.c_str(), &second), 0);
  // An atomic write that renames a new file into place would change the inode, and a rewrite in
  // place would change the time. The nanoseconds matter because both starts can fall within one
  // second.
  EXPECT_EQ(second.st_ino, first.st_ino);
  EXPECT_EQ(second.st_mtim.tv_sec, first.st_mtim.tv_sec);
  EXPECT_EQ(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
  EXPECT_EQ(storage::read_file(copy).value_or(""), "{\"pads\":7}");
}

TEST(Startup, OversizedSongFileIsSkippedWithALineAndNotCopied) {
  EngineFixture f;
  const fs::path file = f.dir.path() / "songs" / "00000000000000b3.json";
  ASSERT_TRUE(storage::write_atomic(file, std::string_view("{\"pads\":7}")));
  // One byte over the limit, the smallest size that has to be refused. Growing the file fills it
  // with zero bytes, so no large text has to be built.
  fs::resize_file(file, storage::max_document_bytes + 1);

  ::testing::internal::CaptureStderr();
  register_stored_songs(*f.engine);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(storage::bad_copy_path(file)));
  // The refused file is neither cut down nor emptied.
  EXPECT_EQ(fs::file_size(file), storage::max_document_bytes + 1);
  // Compares everything written to stderr, so a second message about the same file would fail too.
  EXPECT_EQ(out, "[Tamrix] " + file.string() + " cannot be read (File too large); it is skipped\n");
  EXPECT_TRUE(f.engine->songs.copy().empty());
}
