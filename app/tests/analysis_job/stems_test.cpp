/*
 * Checks how separated vocal and bass tracks refine a song's stored analysis. Synthetic tracks
 * with known note starts are packed into a stems file under the song's hash, and the refined
 * analysis must then contain one hit per start. The stems may be there before the song is
 * analysed, or arrive later and be applied by an ApplyStemsJob. In the fixture tests a refinement
 * shows up as one "analysis" event and a replaced analysis in the song table, so unchanged cases
 * check for no new event and the same analysis pointer.
 */
#include "analysis_job/stems_apply.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "analysis_job/job_fixture.hpp"
#include "storage/data_dir.hpp"
#include "stems/stems_format.hpp"
#include "storage/record_files.hpp"

namespace tamrix {
namespace {

using testing::JobFixture;

// Used both to synthesise the tracks and as the rate in the file; the two must agree, or the note
// starts would shift in time.
constexpr std::uint32_t kStemRate = 22050;

// A stems file as the stems job writes it.
std::vector<std::uint8_t> stems_file(std::uint32_t rate,
                                     const std::vector<std::pair<std::string, signals::Samples>>& tracks) {
  std::vector<stems::StemTrack> list;
  for (const auto& t : tracks) list.push_back({t.first, t.second});
  return stems::stems_bytes(rate, list);
}

signals::Samples vocals_track(double seconds, std::span<const double> starts) {
  signals::Samples x = signals::silence(seconds, kStemRate);
  // Each note is a 330 Hz tone with its octave at half the level. It lasts 0.6 s, so starts 1.5 s
  // apart leave 0.9 s of silence and each note has a clear onset.
  for (const double t : starts) {
    signals::add_tone(x, kStemRate, t, 0.6, 330.0, 0.3f, 0.005);
    signals::add_tone(x, kStemRate, t, 0.6, 660.0, 0.15f, 0.005);
  }
  return x;
}

signals::Samples bass_track(double seconds, std::span<const double> starts) {
  signals::Samples x = signals::silence(seconds, kStemRate);
  // A 0.35 s note at 55 Hz; starts 1 s apart leave 0.65 s between notes.
  for (const double t : starts) signals::add_bass_note(x, kStemRate, t, 0.35, 55.0, 0.5f);
  return x;
}

// In the 6 s songs every note fits: the last vocal ends at 4.6 s and the last bass note at 3.85 s.
// The tests use the sizes of these lists as the expected hit counts.
const std::vector<double> kVocalStarts{1.0, 2.5, 4.0};
const std::vector<double> kBassStarts{0.5, 1.5, 2.5, 3.5};

std::size_t count_kind(const Analysis& a, HitKind kind) {
  return static_cast<std::size_t>(
      std::count_if(a.hits.begin(), a.hits.end(), [&](const Hit& h) { return h.kind == kind; }));
}

// The hash must be well formed, since the parsed result is dereferenced without a check.
void write_stems(const std::filesystem::path& dir, const std::string& hash,
                 const std::vector<std::uint8_t>& bytes) {
  testing::write_file(storage::stems_path(dir, *SongHash::parse(hash)), bytes);
}

TEST(ApplyStems, AnalysisIsRefinedRightAfterItIsMade) {
  JobFixture f;
  const auto wav = testing::drum_wav(6.0);
  const std::string hash = song_hash(std::span<const std::uint8_t>(wav));
  // The stems are written before the song is opened, so the first analysis already finds them. The
  // "kick" track has no samples and must not prevent the refinement from the other two.
  write_stems(f.dir.path(), hash,
              stems_file(kStemRate, {{"kick", {}},
                                     {"bass", bass_track(6.0, kBassStarts)},
                                     {"vocals", vocals_track(6.0, kVocalStarts)}}));
  ASSERT_EQ(f.open_song("drums.wav", wav), hash);
  ASSERT_EQ(f.wait_final(hash), "ready");
  // Reaching "ready" does not prove that the event has arrived, so it is awaited separately.
  ASSERT_TRUE(f.shell->wait_for_events("analysis", 1, std::chrono::seconds(20)));
  const auto analysis_events = f.shell->events_named("analysis");
  ASSERT_EQ(analysis_events.size(), 1u);
  EXPECT_EQ(analysis_events[0].payload, nlohmann::json({{"hash", hash}}));

  const auto a =
      f.engine->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(hash)).analysis; });
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->vocals);
  // Equal counts mean that no start was missed and none was counted twice, and that no hit of this
  // kind from the drums remains.
  EXPECT_EQ(count_kind(*a, HitKind::vocal), kVocalStarts.size());
  EXPECT_EQ(count_kind(*a, HitKind::bass), kBassStarts.size());
  const auto stored = storage::read_analysis(storage::analysis_path(f.dir.path(), *SongHash::parse(hash)));
  ASSERT_TRUE(stored.has_value());
  // The file must hold the refined analysis, not the one made before the stems were applied.
  EXPECT_EQ(*stored, *a);

  // Already refined: a second apply-stems job changes nothing and emits nothing.
  engine::submit_job(*f.engine, engine::ApplyStemsJob{hash});
  f.barrier();
  EXPECT_EQ(f.shell->events_named("analysis").size(), 1u);
  // This compares pointers, so even a new analysis with equal contents would fail.
  EXPECT_EQ(f.engine->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(hash)).analysis; }),
            a);
}

TEST(ApplyStems, WithoutBassTrackTheVocalsAloneRefine) {
  JobFixture f;
  const auto wav = testing::drum_wav(6.0);
  const std::string hash = f.open_song("drums.wav", wav);
  ASSERT_EQ(f.wait_final(hash), "ready");
  const auto plain =
      f.engine->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(hash)).analysis; });
  ASSERT_TRUE(plain && !plain->vocals);
  // Lets queued work finish first; otherwise an event still on its way would escape the check for
  // none.
  f.barrier();
  EXPECT_TRUE(f.shell->events_named("analysis").empty());  // no stems file yet

  write_stems(f.dir.path(), hash, stems_file(kStemRate, {{"vocals", vocals_track(6.0, kVocalStarts)}}));
  engine::submit_job(*f.engine, engine::ApplyStemsJob{hash});
  ASSERT_TRUE(f.shell->wait_for_events("analysis", 1, std::chrono::seconds(20)));
  const auto refined =
      f.engine->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(hash)).analysis; });
  EXPECT_TRUE(refined->vocals);
  EXPECT_EQ(count_kind(*refined, HitKind::vocal), kVocalStarts.size());
  // The plain analysis was fetched before the stems existed, so its bass count is the baseline
  // that must survive when no bass track is given.
  EXPECT_EQ(count_kind(*refined, HitKind::bass), count_kind(*plain, HitKind::bass));
}

TEST(ApplyStems, UnreadableStemsChangeNothing) {
  JobFixture f;
  const std::string hash = f.open_song("drums.wav", testing::drum_wav(3.0));
  ASSERT_EQ(f.wait_final(hash), "ready");
  const auto before =
      f.engine->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(hash)).analysis; });
  // Two kinds of unusable input: three bytes that cannot be a whole stems file, and a well-formed
  // file with bass but no vocals. Bass alone does not refine an analysis.
  for (const auto& bytes : {std::vector<std::uint8_t>{'T', 'M', 'X'},
                            stems_file(kStemRate, {{"bass", bass_track(3.0, kBassStarts)}})}) {
    write_stems(f.dir.path(), hash, bytes);
    engine::submit_job(*f.engine, engine::ApplyStemsJob{hash});
  }
  // The hash is well formed but belongs to no song, so the job must end without an effect.
  engine::submit_job(*f.engine, engine::ApplyStemsJob{"0123456789abcdef"});  // unknown song
  f.barrier();
  EXPECT_TRUE(f.shell->events_named("analysis").empty());
  EXPECT_EQ(f.engine->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(hash)).analysis; }),
            before);
}

TEST(ApplyStems, RefinedAnalysisThatCannotBeWrittenIsReportedAndStillApplied) {
  ::TestDir dir;
  auto e = engine::make_engine(dir.path(), Settings{});
  // The file has to be in place before the analysis runs, because it makes every write below
  // "analyses" fail.
  testing::write_file(dir.path() / "analyses", {'x'});  // a plain file where the folder must be
  const std::string hash = testing::put_song(*e, dir.path() / "music" / "drums.wav", testing::drum_wav(6.0));
  // With the stems already present, the single analysis call below covers both the first result
  // and its refinement, and so both failed writes.
  write_stems(dir.path(), hash, stems_file(kStemRate, {{"vocals", vocals_track(6.0, kVocalStarts)}}));
  const std::string out = testing::analyze_capturing_stderr(*e, hash);

  // One line for the first analysis, one for the refined one.
  const std::string line =
      testing::not_a_folder_line(storage::analysis_path(dir.path(), *SongHash::parse(hash)));
  std::size_t lines = 0;
  // Counts every occurrence by resuming the search one character after the last match. Two are
  // expected because each of the two writes reports its own failure.
  for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << out;
  const auto refined =
      e->songs.with([&](engine::SongTable& t) { return t.at(*SongHash::parse(hash)).analysis; });
  // A failed write must not cost the running program its result: the refined analysis is still in
  // the song table.
  ASSERT_TRUE(refined);
  EXPECT_TRUE(refined->vocals);
}

}  // namespace
}  // namespace tamrix
