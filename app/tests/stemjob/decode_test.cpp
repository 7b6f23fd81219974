/*
 * Checks that decoding straight to the separation's rate gives, bit for bit, what decoding the
 * whole file and then resampling it gives. WAV bytes are built in memory and go through both
 * roads, on one core and on six, with ordinary songs and with samples that are NaN or infinite.
 * Input that does not decode must give the same error text on both roads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "decode/decode.hpp"
#include "signals/signals.hpp"
#include "stemjob/job.hpp"
#include "stems/resample.hpp"

// The test's own names (the stem job tests are compiled together).
namespace tamrix::test::separation_decode {
namespace {

// A 32-bit float WAV of the interleaved frames: any value, NaN and infinities among them.
std::vector<std::uint8_t> wav_f32(const std::vector<float>& interleaved, std::uint16_t channels,
                                  std::uint32_t rate) {
  // Four bytes a sample, counted over all channels.
  const auto data = static_cast<std::uint32_t>(interleaved.size() * 4);
  std::vector<std::uint8_t> out;
  // WAV fields are little-endian: the low byte goes first, so 44100 in four bytes is 44 AC 00 00.
  const auto put = [&out](std::uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  };
  const auto tag = [&out](const char* s) { out.insert(out.end(), s, s + 4); };
  tag("RIFF");
  // The RIFF size leaves out its own tag and size field: 4 bytes for WAVE, 24 for the fmt chunk
  // and 8 for the data chunk's header make 36.
  put(36 + data, 4);
  tag("WAVE");
  tag("fmt ");
  put(16, 4);
  put(3, 2);  // IEEE float samples
  put(channels, 2);
  put(rate, 4);
  // Bytes per second, then bytes per frame: stereo at 44100 gives 352800 and 8.
  put(rate * channels * 4u, 4);
  put(channels * 4u, 2);
  put(32, 2);
  tag("data");
  put(data, 4);
  const std::size_t at = out.size();
  out.resize(at + data);
  // The bits are copied unconverted, so NaN and infinity reach the decoder as they are.
  std::memcpy(out.data() + at, interleaved.data(), data);
  return out;
}

// Comparing with == would fail on equal NaNs and would take -0.0 for 0.0. Empty vectors are
// settled first, since their data pointers may be null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// What the job had before the two steps ran side by side: the whole file decoded, then brought
// to the separation's rate.
std::expected<decode::StereoAudio, std::string> decoded_then_resampled(
    const std::vector<std::uint8_t>& bytes) {
  auto audio = decode::decode_stereo_bytes(bytes, "wav");
  if (!audio) return audio;
  const std::span<const float> sides[2] = {audio->left, audio->right};
  auto up = stems::resample_all(sides, audio->rate, stemjob::kSeparationRate, 4);
  if (!up) return std::unexpected(up.error());
  return decode::StereoAudio{std::move((*up)[0]), std::move((*up)[1]), stemjob::kSeparationRate};
}

TEST(DecodeAtSeparationRate, GivesTheDecodedSongBroughtToTheRate) {
  const signals::StereoSong song = signals::demo_song(3.2, 48000);
  // NaN falls on every 101st left sample and infinity on every 77th right one; both meet in one
  // frame at 0 and then every 7777 frames.
  std::vector<float> with_holes;
  for (std::size_t i = 0; i < 30000; ++i) {
    with_holes.push_back(i % 101 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.3f);
    with_holes.push_back(i % 77 == 0 ? std::numeric_limits<float>::infinity() : -0.2f);
  }
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<signals::Samples> stereo = {song.left, song.right};
  const std::vector<signals::Samples> mono = {song.left};
  // The PCM cases reuse the same samples under another rate in the header, which covers lowering
  // the rate, keeping it and doubling it.
  const Case cases[] = {
      {"stereo at 48 kHz", signals::wav_pcm16(stereo, 48000)},
      {"stereo at the separation's rate", signals::wav_pcm16(stereo, 44100)},
      {"mono at 22.05 kHz", signals::wav_pcm16(mono, 22050)},
      {"float samples that are not all finite", wav_f32(with_holes, 2, 44100)},
      {"the same at 32 kHz", wav_f32(with_holes, 2, 32000)},
  };
  for (const Case& c : cases) {
    const auto want = decoded_then_resampled(c.bytes);
    ASSERT_TRUE(want) << c.what << ": " << want.error();
    // The number of cores may change how the work is shared out, but not one bit of the result.
    for (const unsigned cores : {1u, 6u}) {
      const auto got = stemjob::decode_at_separation_rate(c.bytes, "wav", cores);
      ASSERT_TRUE(got) << c.what << ": " << got.error();
      EXPECT_EQ(got->rate, stemjob::kSeparationRate) << c.what;
      EXPECT_TRUE(same_bits(got->left, want->left)) << c.what << " on " << cores;
      EXPECT_TRUE(same_bits(got->right, want->right)) << c.what << " on " << cores;
    }
  }
}

TEST(DecodeAtSeparationRate, FilesThatDoNotDecodeGiveTheDecodersText) {
  const std::vector<std::uint8_t> garbage(5000, 0x5a);
  const std::vector<std::uint8_t> no_samples = signals::wav_pcm16({}, 44100);
  for (const auto& bytes : {garbage, no_samples, std::vector<std::uint8_t>{}}) {
    const auto want = decode::decode_stereo_bytes(bytes, "wav");
    // Reading error() is valid only on a failed result, so both failures are asserted before the
    // texts are compared.
    ASSERT_FALSE(want);
    const auto got = stemjob::decode_at_separation_rate(bytes, "wav", 4);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), want.error());
  }
}

}  // namespace
}  // namespace tamrix::test::separation_decode
