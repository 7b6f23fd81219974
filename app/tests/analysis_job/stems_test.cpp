#include "analysis_job/stems_apply.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "analysis_job/job_fixture.hpp"
#include "storage/data_dir.hpp"
#include "storage/record_files.hpp"

namespace tamrix {
namespace {

using testing::JobFixture;

constexpr std::uint32_t kStemRate = 22050;

void put_u32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::vector<std::uint8_t> magic() {
  return std::vector<std::uint8_t>(analysis_job::kStemsMagic.begin(), analysis_job::kStemsMagic.end());
}

// A stems file as the stems job writes it: 16-bit samples, shorter tracks padded with zeros.
std::vector<std::uint8_t> stems_file(std::uint32_t rate,
                                     const std::vector<std::pair<std::string, signals::Samples>>& tracks) {
  std::size_t frames = 0;
  for (const auto& t : tracks) frames = std::max(frames, t.second.size());
  std::vector<std::uint8_t> b(magic());
  put_u32(b, rate);
  put_u32(b, static_cast<std::uint32_t>(frames));
  put_u32(b, static_cast<std::uint32_t>(tracks.size()));
  for (const auto& t : tracks) {
    b.push_back(static_cast<std::uint8_t>(t.first.size()));
    b.insert(b.end(), t.first.begin(), t.first.end());
  }
  for (const auto& t : tracks) {
    for (std::size_t i = 0; i < frames; ++i) {
      const float x = i < t.second.size() ? t.second[i] : 0.0f;
      const auto v = static_cast<std::int16_t>(std::round(std::clamp(x, -1.0f, 1.0f) * 32767.0f));
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v)));
      b.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
  }
  return b;
}

signals::Samples vocals_track(double seconds, std::span<const double> starts) {
  signals::Samples x = signals::silence(seconds, kStemRate);
  for (const double t : starts) {
    signals::add_tone(x, kStemRate, t, 0.6, 330.0, 0.3f, 0.005);
    signals::add_tone(x, kStemRate, t, 0.6, 660.0, 0.15f, 0.005);
  }
  return x;
}

signals::Samples bass_track(double seconds, std::span<const double> starts) {
  signals::Samples x = signals::silence(seconds, kStemRate);
  for (const double t : starts) signals::add_bass_note(x, kStemRate, t, 0.35, 55.0, 0.5f);
  return x;
}

const std::vector<double> kVocalStarts{1.0, 2.5, 4.0};
const std::vector<double> kBassStarts{0.5, 1.5, 2.5, 3.5};

std::size_t count_kind(const Analysis& a, HitKind kind) {
  return static_cast<std::size_t>(
      std::count_if(a.hits.begin(), a.hits.end(), [&](const Hit& h) { return h.kind == kind; }));
}

void write_stems(const std::filesystem::path& dir, const std::string& hash,
                 const std::vector<std::uint8_t>& bytes) {
  testing::write_file(*storage::stems_path(dir, hash), bytes);
}

TEST(ApplyStems, AnalysisIsRefinedRightAfterItIsMade) {
  JobFixture f;
  const auto wav = testing::drum_wav(6.0);
  const std::string hash = song_hash(std::span<const std::uint8_t>(wav));
  write_stems(f.dir.path(), hash,
              stems_file(kStemRate, {{"kick", {}},
                                     {"bass", bass_track(6.0, kBassStarts)},
                                     {"vocals", vocals_track(6.0, kVocalStarts)}}));
  ASSERT_EQ(f.open_song("drums.wav", wav), hash);
  ASSERT_EQ(f.wait_final(hash), "ready");
  ASSERT_TRUE(f.shell->wait_for_events("analysis", 1, std::chrono::seconds(20)));
  const auto analysis_events = f.shell->events_named("analysis");
  ASSERT_EQ(analysis_events.size(), 1u);
  EXPECT_EQ(analysis_events[0].payload, nlohmann::json({{"hash", hash}}));

  const auto a = f.engine->songs.with([&](engine::SongTable& t) { return t.at(hash).analysis; });
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->vocals);
  EXPECT_EQ(count_kind(*a, HitKind::vocal), kVocalStarts.size());
  EXPECT_EQ(count_kind(*a, HitKind::bass), kBassStarts.size());
  const auto stored = storage::read_analysis(*storage::analysis_path(f.dir.path(), hash));
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored, *a);

  // Already refined: a second apply-stems job changes nothing and emits nothing.
  engine::submit_job(*f.engine, engine::ApplyStemsJob{hash});
  f.barrier();
  EXPECT_EQ(f.shell->events_named("analysis").size(), 1u);
  EXPECT_EQ(f.engine->songs.with([&](engine::SongTable& t) { return t.at(hash).analysis; }), a);
}

TEST(ApplyStems, WithoutBassTrackTheVocalsAloneRefine) {
  JobFixture f;
  const auto wav = testing::drum_wav(6.0);
  const std::string hash = f.open_song("drums.wav", wav);
  ASSERT_EQ(f.wait_final(hash), "ready");
  const auto plain = f.engine->songs.with([&](engine::SongTable& t) { return t.at(hash).analysis; });
  ASSERT_TRUE(plain && !plain->vocals);
  f.barrier();
  EXPECT_TRUE(f.shell->events_named("analysis").empty());  // no stems file yet

  write_stems(f.dir.path(), hash, stems_file(kStemRate, {{"vocals", vocals_track(6.0, kVocalStarts)}}));
  engine::submit_job(*f.engine, engine::ApplyStemsJob{hash});
  ASSERT_TRUE(f.shell->wait_for_events("analysis", 1, std::chrono::seconds(20)));
  const auto refined = f.engine->songs.with([&](engine::SongTable& t) { return t.at(hash).analysis; });
  EXPECT_TRUE(refined->vocals);
  EXPECT_EQ(count_kind(*refined, HitKind::vocal), kVocalStarts.size());
  EXPECT_EQ(count_kind(*refined, HitKind::bass), count_kind(*plain, HitKind::bass));
}

TEST(ApplyStems, UnreadableStemsChangeNothing) {
  JobFixture f;
  const std::string hash = f.open_song("drums.wav", testing::drum_wav(3.0));
  ASSERT_EQ(f.wait_final(hash), "ready");
  const auto before = f.engine->songs.with([&](engine::SongTable& t) { return t.at(hash).analysis; });
  for (const auto& bytes : {std::vector<std::uint8_t>{'T', 'M', 'X'},
                            stems_file(kStemRate, {{"bass", bass_track(3.0, kBassStarts)}})}) {
    write_stems(f.dir.path(), hash, bytes);
    engine::submit_job(*f.engine, engine::ApplyStemsJob{hash});
  }
  engine::submit_job(*f.engine, engine::ApplyStemsJob{"0123456789abcdef"});  // unknown song
  f.barrier();
  EXPECT_TRUE(f.shell->events_named("analysis").empty());
  EXPECT_EQ(f.engine->songs.with([&](engine::SongTable& t) { return t.at(hash).analysis; }), before);
}

TEST(ApplyStems, RefinedAnalysisThatCannotBeWrittenIsReportedAndStillApplied) {
  ::TestDir dir;
  auto e = engine::make_engine(dir.path(), Settings{});
  testing::write_file(dir.path() / "analyses", {'x'});  // a plain file where the folder must be
  const std::string hash = testing::put_song(*e, dir.path() / "music" / "drums.wav", testing::drum_wav(6.0));
  write_stems(dir.path(), hash, stems_file(kStemRate, {{"vocals", vocals_track(6.0, kVocalStarts)}}));
  const std::string out = testing::analyze_capturing_stderr(*e, hash);

  // One line for the first analysis, one for the refined one.
  const std::string line = testing::not_a_folder_line(*storage::analysis_path(dir.path(), hash));
  std::size_t lines = 0;
  for (auto at = out.find(line); at != std::string::npos; at = out.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 2u) << out;
  const auto refined = e->songs.with([&](engine::SongTable& t) { return t.at(hash).analysis; });
  ASSERT_TRUE(refined);
  EXPECT_TRUE(refined->vocals);
}

TEST(ReadStemSamples, SamplesAndErrors) {
  ::TestDir dir;
  const std::string hash = "0123456789abcdef";
  EXPECT_EQ(analysis_job::read_stem_samples(dir.path(), hash, "vocals").error(), "not split yet");
  EXPECT_EQ(analysis_job::read_stem_samples(dir.path(), "../x", "vocals").error(), "not split yet");

  write_stems(dir.path(), hash, stems_file(8000, {{"vocals", {0.5f, -1.0f, 1.0f}}, {"bass", {0.25f}}}));
  const auto vocals = analysis_job::read_stem_samples(dir.path(), hash, "vocals");
  ASSERT_TRUE(vocals.has_value()) << vocals.error();
  EXPECT_EQ(vocals->rate, 8000u);
  EXPECT_EQ(vocals->samples,
            (std::vector<float>{16384.0f / 32768.0f, -32767.0f / 32768.0f, 32767.0f / 32768.0f}));
  const auto bass = analysis_job::read_stem_samples(dir.path(), hash, "bass");
  ASSERT_TRUE(bass.has_value());
  EXPECT_EQ(bass->samples, (std::vector<float>{8192.0f / 32768.0f, 0.0f, 0.0f}));  // padded to frames
  EXPECT_EQ(analysis_job::read_stem_samples(dir.path(), hash, "Vocals").error(), "no track Vocals");

  write_stems(dir.path(), hash, {'T', 'M', 'X', 'S', 'T', 'E', 'M', '2', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(analysis_job::read_stem_samples(dir.path(), hash, "vocals").error(), "bad stems file");

  // Names must lie in the first 4096 bytes of the file.
  std::vector<std::pair<std::string, signals::Samples>> wide;
  for (int i = 0; i < 20; ++i)
    wide.emplace_back(std::string(250, static_cast<char>('a' + i)), signals::Samples{0.1f});
  wide.emplace_back("vocals", signals::Samples{0.1f});
  write_stems(dir.path(), hash, stems_file(8000, wide));
  EXPECT_EQ(analysis_job::read_stem_samples(dir.path(), hash, "vocals").error(), "bad stems file");

  // A folder in the file's place is not a stems file.
  std::filesystem::remove(*storage::stems_path(dir.path(), hash));
  std::filesystem::create_directories(*storage::stems_path(dir.path(), hash));
  EXPECT_EQ(analysis_job::read_stem_samples(dir.path(), hash, "vocals").error(), "not split yet");
}

struct HeaderCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  std::int64_t length_delta;  // added to the byte count for the file length
  bool accepted;
  std::size_t tracks;
};

std::vector<std::uint8_t> header_of(std::uint32_t count, std::uint32_t frames, std::vector<std::string> names,
                                    std::size_t data_bytes) {
  std::vector<std::uint8_t> b(magic());
  put_u32(b, 22050);
  put_u32(b, frames);
  put_u32(b, count);
  for (const auto& n : names) {
    b.push_back(static_cast<std::uint8_t>(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  b.resize(b.size() + data_bytes, 0);
  return b;
}

class StemsHeaderCheck : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(StemsHeaderCheck, AcceptsOnlyWholeFiles) {
  const HeaderCase& c = GetParam();
  const auto length = static_cast<std::uint64_t>(static_cast<std::int64_t>(c.bytes.size()) + c.length_delta);
  const auto h = analysis_job::stems_header(c.bytes, length);
  ASSERT_EQ(h.has_value(), c.accepted);
  if (h) {
    EXPECT_EQ(h->entries.size(), c.tracks);
  }
}

std::vector<std::string> many_names(std::size_t n) { return std::vector<std::string>(n, "t"); }

INSTANTIATE_TEST_SUITE_P(
    Cases, StemsHeaderCheck,
    ::testing::Values(HeaderCase{"two_tracks", header_of(2, 3, {"a", "bb"}, 12), 0, true, 2},
                      HeaderCase{"no_tracks", header_of(0, 5, {}, 0), 0, true, 0},
                      HeaderCase{"sixty_four", header_of(64, 0, many_names(64), 0), 0, true, 64},
                      HeaderCase{"sixty_five", header_of(65, 0, many_names(65), 0), 0, false, 0},
                      HeaderCase{"short_head", std::vector<std::uint8_t>(19, 'T'), 0, false, 0},
                      HeaderCase{"data_past_end", header_of(2, 3, {"a", "bb"}, 12), -1, false, 0},
                      HeaderCase{"name_ends_with_head", header_of(1, 0, {"abc"}, 0), 0, true, 1},
                      HeaderCase{"name_cut",
                                 [] {
                                   auto b = header_of(1, 0, {"abc"}, 0);
                                   b.pop_back();
                                   return b;
                                 }(),
                                 0, false, 0},
                      HeaderCase{"name_not_utf8", header_of(1, 0, {std::string("\xC3\x28", 2)}, 0), 0, false,
                                 0},
                      HeaderCase{"huge_frames", header_of(1, 0xFFFFFFFFu, {"a"}, 16), 0, false, 0}),
    [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace tamrix
