// Writes whose failure no caller is told of: each prints one "[Tamrix] " line naming
// the file and the error, and the flow goes on as before.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "engine/song_store.hpp"
#include "engine/startup.hpp"
#include "engine_fixture.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"

namespace fs = std::filesystem;
using namespace tamrix;
using namespace tamrix::engine;

namespace {

// A path whose parent is a regular file: nothing can be made there, not even by root.
fs::path under_a_file(const TestDir& dir) {
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so only
  // compiles in a void function.
  EXPECT_TRUE(storage::write_atomic(dir.path() / "plain", std::string_view("x")));
  // This path is only named, not made: creating it later fails with ENOTDIR, whose text is the
  // "Not a directory" that the tests compare.
  return dir.path() / "plain" / "data";
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(WriteFailures, SongRegisteredWhenItsDocumentCannotBeWritten) {
  EngineFixture f;
  // A regular file takes the name of the folder that song documents go in, so writing the document
  // fails while the data folder itself stays usable.
  ASSERT_TRUE(storage::write_atomic(f.dir.path() / "songs", std::string_view("a file, not the folder")));
  const std::string hash = "0123456789abcdef";
  const fs::path doc_file = storage::song_path(f.dir.path(), *SongHash::parse(hash));

  ::testing::internal::CaptureStderr();
  add_song(*f.engine, hash, "song.wav", nullptr, "", 0.0, "/music/song.wav");
  const std::string out = ::testing::internal::GetCapturedStderr();

  // Counted rather than compared with the whole output: other lines may appear, but this one has
  // to come exactly once.
  EXPECT_EQ(count_of(out, "[Tamrix] " + doc_file.string() + " could not be written: Not a directory\n"), 1u)
      << out;
  // The failed write must not cut add_song short: the song is in the table and its analysis job is
  // queued.
  EXPECT_EQ(f.engine->songs.copy().at(*SongHash::parse(hash)).state, engine::SongState::analyzing);
  const std::vector<AnalysisJob> expected{AnalyzeJob{hash, false}};
  EXPECT_EQ(f.drain_jobs(), expected);
}

TEST(WriteFailures, SettingsThatCannotBeWrittenStayInMemory) {
  TestDir dir;
  const fs::path data = under_a_file(dir);
  auto engine = make_engine(data, default_settings());
  engine->settings.with([](Settings& s) { s.lang = "en"; });

  ::testing::internal::CaptureStderr();
  save_settings(*engine);
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out,
            "[Tamrix] " + storage::settings_path(data).string() + " could not be written: Not a directory\n");
  // The failed save must not roll back the change made above.
  EXPECT_EQ(engine->settings.copy().lang, "en");
}

TEST(WriteFailures, SongFileWriteOfALoadedSongIsReported) {
  TestDir dir;
  const fs::path data = under_a_file(dir);
  auto engine = make_engine(data, default_settings());
  const std::string hash = "0123456789abcdef";
  // Put straight into the table, because add_song would try to write the document itself and queue
  // a job.
  engine->songs.with([&](SongTable& songs) { songs[*SongHash::parse(hash)].doc.hash = hash; });

  ::testing::internal::CaptureStderr();
  save_song_file(*engine, hash);
  save_song_file(*engine, "fedcba9876543210");  // not loaded: nothing written, nothing printed
  const std::string out = ::testing::internal::GetCapturedStderr();
  // The whole output is compared, so a line about the song that is not loaded would fail the test.
  EXPECT_EQ(out, "[Tamrix] " + storage::song_path(data, *SongHash::parse(hash)).string() +
                     " could not be written: Not a directory\n");
}

TEST(WriteFailures, DataFolderThatCannotBeMadeIsNamedAtStart) {
  TestDir dir;
  const fs::path data = under_a_file(dir);
  // One variable is answered and the rest read as unset, so the environment of whoever runs the
  // test has no influence.
  const storage::EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "TAMRIX_DATA_DIR") return data.string();
    return std::nullopt;
  };
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(startup_data_dir(env), data);  // start-up goes on with the chosen folder
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "[Tamrix] the data folder " + data.string() + " could not be created: Not a directory\n");
}
