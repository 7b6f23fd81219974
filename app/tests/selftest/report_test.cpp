// The report's lines, the test inputs and the measures the items judge by.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "selftest/items.hpp"
#include "selftest/selftest.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::selftest {
namespace {

// Checks the parts the self-test is built from: the text and file of the report, the generated
// audio, and the measures used to judge results. Report lines are appended to a string while a
// separate counter collects the failures, and that count alone chooses the last line. The audio
// tests look at header fields and single samples at known positions, so a shifted sound or a wrong
// size shows up. The measures are tried on inputs small enough to work out by hand.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(SelftestReport, LinesAreTaggedPaddedAndCounted) {
  struct Case {
    std::string_view item;
    ItemResult result;
    std::string line;
    std::uint32_t failures;
  };
  // The tag is padded to 6 characters and the name to 16, then one blank follows. A longer name is
  // kept whole and pushes the text right, and an empty reason leaves the closing blank in place.
  const Case cases[] = {
      {"decode", std::string("30.0 s"), "OK    decode           30.0 s\n", 0},
      {"stems (AI)", std::unexpected(std::string("x")), "FAIL  stems (AI)       x\n", 1},
      {"a name of twenty ch", std::string("kept"), "OK    a name of twenty ch kept\n", 0},
      {"exactly sixteen!", std::unexpected(std::string("")), "FAIL  exactly sixteen! \n", 1},
  };
  for (const Case& c : cases) {
    // Text already in the report must survive, since each call adds to its end.
    std::string report = "head\n";
    std::uint32_t failures = 0;
    selftest_line(report, failures, c.item, c.result);
    EXPECT_EQ(report, "head\n" + c.line) << c.item;
    EXPECT_EQ(failures, c.failures) << c.item;
  }
  std::string report;
  // An information line takes no failure counter, so it cannot change the verdict.
  selftest_info_line(report, "midi", "0 output(s): ");
  EXPECT_EQ(report, "INFO  midi             0 output(s): \n");
}

TEST(SelftestReport, HeaderAndLastLine) {
  EXPECT_EQ(report_header(), "Tamrix 1.6.1 selftest \u2014 " + std::string(build_os()) + " " +
                                 std::string(build_arch()) + "\n");
#if defined(__linux__) && defined(__x86_64__)
  // The check above builds its expectation from the same two functions as the header may use; this
  // one pins their real values on one platform.
  EXPECT_EQ(report_header(), "Tamrix 1.6.1 selftest \u2014 linux x86_64\n");
#endif
  EXPECT_EQ(last_line(0), "ALL OK\n");
  EXPECT_EQ(last_line(2), "2 FAILED\n");
}

TEST(SelftestReport, ReportFileReplacesAnOldFileAndNeverFollowsALink) {
  test_support::TempDir tmp;
  const auto report = tmp / "Tamrix-selftest.txt";
  { std::ofstream(report) << "an older, longer report\n"; }
  // The new text is shorter than the old, so a write that did not replace the file's whole content
  // would leave a visible tail.
  ASSERT_TRUE(write_report_file(report, "new\n"));
  EXPECT_EQ(read_all(report), "new\n");

  const auto victim = tmp / "victim.txt";
  { std::ofstream(victim) << "keep me"; }
  // The link can only be created once the name is free.
  std::filesystem::remove(report);
  std::filesystem::create_symlink(victim, report);
  // The link itself must be replaced by a regular file. Writing through it would overwrite the
  // victim's content.
  ASSERT_TRUE(write_report_file(report, "report\n"));
  EXPECT_EQ(read_all(victim), "keep me");
  EXPECT_FALSE(std::filesystem::is_symlink(report));
  EXPECT_EQ(read_all(report), "report\n");

  // A missing folder gives false; it is not created.
  EXPECT_FALSE(write_report_file(tmp / "no such folder" / "Tamrix-selftest.txt", "x"));
}

TEST(SelftestInputs, TestTrackIsTheDescribedWavFile) {
  const TestTrack track = make_test_track();
  ASSERT_EQ(track.beats.size(), track_beats);
  EXPECT_DOUBLE_EQ(track.beats.front(), 0.5);
  // At 128 beats per minute a beat lasts 60 / 128 = 0.46875 s, so the 61st falls at 0.5 + 60 *
  // 0.46875 = 28.625 s.
  EXPECT_DOUBLE_EQ(track.beats.back(), 28.625);
  // 30 s at 44,100 samples of two bytes each make 2,646,000 bytes, after a 44-byte header.
  ASSERT_EQ(track.wav.size(), 44u + 2'646'000u);
  const std::string head(track.wav.begin(), track.wav.begin() + 44);
  auto u32 = [&](std::size_t at) {
    return std::uint32_t{track.wav[at]} | std::uint32_t{track.wav[at + 1]} << 8 |
           std::uint32_t{track.wav[at + 2]} << 16 | std::uint32_t{track.wav[at + 3]} << 24;
  };
  EXPECT_EQ(head.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 2,646,044 - 8 = 2,646,036.
  EXPECT_EQ(u32(4), 2'646'036u);
  EXPECT_EQ(head.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(24), 44'100u);
  EXPECT_EQ(u32(28), 88'200u);
  EXPECT_EQ(head.substr(36, 4), "data");
  EXPECT_EQ(u32(40), 2'646'000u);

  auto sample = [&](std::size_t i) {
    // The two bytes are joined low byte first as an int, and the cast brings back the sign: 0xFF
    // 0xFF is 65,535 and becomes -1.
    return static_cast<std::int16_t>(track.wav[44 + 2 * i] | track.wav[45 + 2 * i] << 8);
  };
  // Silence before the first beat (sample 22,050) and between the last sound and the end.
  for (std::size_t i = 0; i < 22'050; i += 97) ASSERT_EQ(sample(i), 0) << i;
  EXPECT_EQ(sample(22'050), 0);  // the attack starts from zero
  EXPECT_NE(sample(22'060), 0);
  EXPECT_EQ(sample(track_samples - 1), 0);
  std::int16_t peak = 0;
  for (std::size_t i = 0; i < track_samples; ++i) peak = std::max<std::int16_t>(peak, std::abs(sample(i)));
  // The upper limit keeps the peak clear of the 16-bit maximum of 32,767, and the lower one
  // rejects a track that is nearly silent.
  EXPECT_LE(peak, 30'000);
  EXPECT_GT(peak, 20'000);
}

TEST(SelftestInputs, TestMusicTracksSitWhereTheyShould) {
  const TestMusic music = make_test_music();
  ASSERT_EQ(music.kick.size(), music_samples);
  ASSERT_EQ(music.bass.size(), music_samples);
  ASSERT_EQ(music.hat.size(), music_samples);
  // Within one beat: the kick from 0, a hat burst at 5,512, the bass from the off-beat 11,025.
  EXPECT_NE(music.kick[100], 0.0f);
  EXPECT_EQ(music.kick[15'434], 0.0f);
  EXPECT_EQ(music.bass[11'024], 0.0f);
  EXPECT_NE(music.bass[11'100], 0.0f);
  EXPECT_EQ(music.hat[5'511], 0.0f);
  EXPECT_NE(music.hat[5'513], 0.0f);
  // The hat burst is over 2,205 samples after its start, at 7,717.
  EXPECT_EQ(music.hat[5'512 + 2'205], 0.0f);
  const auto mix = music.mix();
  // The mix is the plain sum, without scaling.
  EXPECT_FLOAT_EQ(mix[11'100], music.kick[11'100] + music.bass[11'100] + music.hat[11'100]);
}

TEST(SelftestMeasures, WorstBeatErrorIsCappedAndOneWithoutBeats) {
  const std::vector<double> reference = {1.0, 2.0, 3.0};
  EXPECT_DOUBLE_EQ(worst_beat_error(reference, {}), 1.0);
  std::vector<Beat> beats = {{.t = 1.001}, {.t = 1.998}, {.t = 3.0}};
  // The three beats are off by 0.001, 0.002 and 0 s, and the largest counts.
  EXPECT_NEAR(worst_beat_error(reference, beats), 0.002, 1e-12);
  beats = {{.t = 10.0}};
  // The nearest beat is 7 s or more away from each reference, which the cap turns into 1.
  EXPECT_DOUBLE_EQ(worst_beat_error(reference, beats), 1.0);
}

TEST(SelftestMeasures, MatchIsTheNormalisedCorrelationOverTheCommonLength) {
  const std::vector<float> x = {1.0f, -2.0f, 3.0f};
  const std::vector<float> minus_x = {-1.0f, 2.0f, -3.0f, 100.0f};
  const std::vector<float> orthogonal = {2.0f, 1.0f, 0.0f};
  const std::vector<float> zeros = {0.0f, 0.0f, 0.0f};
  EXPECT_NEAR(match(x, x), 1.0, 1e-12);
  EXPECT_NEAR(match(x, minus_x), -1.0, 1e-12);  // the fourth sample lies past x's end
  // The products 2, -2 and 0 add up to zero.
  EXPECT_NEAR(match(x, orthogonal), 0.0, 1e-12);
  // A silent signal has no energy to divide by, so the answer is set to 0 where the formula would
  // give 0 / 0.
  EXPECT_EQ(match(x, zeros), 0.0);
  EXPECT_EQ(match(x, {}), 0.0);
}

TEST(SelftestMeasures, QuotedEscapes) {
  EXPECT_EQ(quoted_text("one"), "\"one\"");
  EXPECT_EQ(quoted_text("a\"b\n"), "\"a\\\"b\\n\"");
}

}  // namespace
}  // namespace tamrix::selftest
