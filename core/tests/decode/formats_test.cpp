// Every container and codec a user may open decodes to the signal it was made from.
#include "decode/decode.hpp"

#include <gtest/gtest.h>

#include "decode/fixtures.hpp"

namespace tamrix::decode::test {
namespace {

constexpr std::size_t kFrames = kRate;  // one second

struct FormatCase {
  const char* label;
  const char* file;          // the name gives the container and the hint
  const char* encoder;       // ffmpeg encoder
  const char* extra;         // further ffmpeg arguments
  long max_lag;              // how far the decoded signal may be shifted (0: sample exact start)
  std::size_t length_slack;  // frames the decoded length may differ by
  double rel_rms;            // largest relative rms error
  double max_abs;            // largest single difference (< 0: not checked)
};

// Lossless cases must give the source's samples up to its quantisation; lossy ones
// must keep the start (gapless where the container records the encoder delay).
const FormatCase kCases[] = {
    {"wav_s16", "s16.wav", "pcm_s16le", "", 0, 0, 1e-4, 4e-5},
    {"wav_s24", "s24.wav", "pcm_s24le", "", 0, 0, 1e-6, 3e-7},
    {"wav_f32", "f32.wav", "pcm_f32le", "", 0, 0, 0.0, 0.0},
    {"wav_ima_adpcm", "ima.wav", "adpcm_ima_wav", "", 0, 1100, 0.05, -1},
    {"wav_ms_adpcm", "ms.wav", "adpcm_ms", "", 0, 1100, 0.05, -1},
    {"mp3", "tone.mp3", "libmp3lame", "-b:a 192k", 0, 0, 0.1, -1},
    {"aiff_s16", "tone.aiff", "pcm_s16be", "", 0, 0, 1e-4, 4e-5},
    {"aif_s24", "tone.aif", "pcm_s24be", "", 0, 0, 1e-6, 3e-7},
    {"flac", "tone.flac", "flac", "", 0, 0, 1e-4, 4e-5},
    {"m4a_aac", "aac.m4a", "aac", "-b:a 192k", 0, 1024, 0.1, -1},
    {"m4a_alac", "alac.m4a", "alac", "", 0, 0, 1e-4, 4e-5},
    {"mp4_aac", "tone.mp4", "aac", "-b:a 192k", 0, 1024, 0.1, -1},
    {"mov_aac", "tone.mov", "aac", "-b:a 192k", 0, 1024, 0.1, -1},
    {"mov_pcm", "pcm.mov", "pcm_s16le", "", 0, 0, 1e-4, 4e-5},
    {"aac_adts", "tone.aac", "aac", "-b:a 192k -f adts", 1024, 2048, 0.1, -1},
    {"ogg_vorbis", "tone.ogg", "libvorbis", "-q:a 6", 0, 128, 0.1, -1},
    {"caf_pcm", "pcm.caf", "pcm_s16be", "", 0, 0, 1e-4, 4e-5},
    {"caf_alac", "alac.caf", "alac", "", 0, 0, 1e-4, 4e-5},
};

class Formats : public ::testing::TestWithParam<FormatCase> {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    left_ = tone(kFrames, kRate, {{440.0, 0.5}, {1250.0, 0.2}});
    right_ = tone(kFrames, kRate, {{660.0, 0.4}, {3000.0, 0.15}});
    mono_.resize(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) mono_[i] = (0.0f + left_[i] + right_[i]) * 0.5f;
    write_file(*dir_ / "source.wav", wav_bytes({left_, right_}, kRate, WavSamples::f32));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static std::vector<float> left_, right_, mono_;
};
TempDir* Formats::dir_ = nullptr;
std::vector<float> Formats::left_, Formats::right_, Formats::mono_;

TEST_P(Formats, DecodesToTheSourceSignal) {
  const FormatCase& c = GetParam();
  if (!ffmpeg_has_encoder(c.encoder)) GTEST_SKIP() << "the installed ffmpeg has no encoder " << c.encoder;
  const fs::path out = *dir_ / c.file;
  ASSERT_TRUE(ffmpeg("-i " + shell_quote((*dir_ / "source.wav").string()) + " -c:a " + c.encoder + " " +
                     c.extra + " " + shell_quote(out.string())))
      << "ffmpeg could not make " << c.file;
  const std::vector<std::uint8_t> bytes = read_file(out);
  const auto hint = ext_hint(c.file);

  auto mono = decode_bytes(bytes, hint);
  ASSERT_TRUE(mono) << mono.error();
  EXPECT_EQ(mono->rate, kRate);
  const auto length_gap = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
  EXPECT_LE(length_gap(mono->samples.size(), kFrames), c.length_slack) << "decoded " << mono->samples.size();
  const Match m = compare(mono->samples, mono_, c.max_lag);
  EXPECT_LE(std::abs(m.lag), c.max_lag);
  EXPECT_LE(m.rel_rms, c.rel_rms) << "lag " << m.lag;
  if (c.max_abs >= 0) {
    EXPECT_LE(m.max_abs, c.max_abs);
  }

  auto stereo = decode_stereo_bytes(bytes, hint);
  ASSERT_TRUE(stereo) << stereo.error();
  EXPECT_EQ(stereo->rate, kRate);
  ASSERT_EQ(stereo->left.size(), mono->samples.size());
  ASSERT_EQ(stereo->right.size(), mono->samples.size());
  const Match l = compare(stereo->left, left_, c.max_lag);
  const Match r = compare(stereo->right, right_, c.max_lag);
  EXPECT_LE(l.rel_rms, c.rel_rms) << "lag " << l.lag;
  EXPECT_LE(r.rel_rms, c.rel_rms) << "lag " << r.lag;
  if (c.max_abs >= 0) {
    EXPECT_LE(l.max_abs, c.max_abs);
    EXPECT_LE(r.max_abs, c.max_abs);
  }
  // The mono signal is the mean of exactly these two channels.
  for (std::size_t i = 0; i < mono->samples.size(); ++i)
    ASSERT_EQ(mono->samples[i], (0.0f + stereo->left[i] + stereo->right[i]) * 0.5f) << "frame " << i;
}

INSTANTIATE_TEST_SUITE_P(Decode, Formats, ::testing::ValuesIn(kCases),
                         [](const auto& c) { return std::string{c.param.label}; });

}  // namespace
}  // namespace tamrix::decode::test
