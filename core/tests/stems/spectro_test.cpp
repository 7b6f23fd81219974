#include "stems/spectro.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace tamrix::stems {
namespace {

TEST(ReflectPad, MirrorsWithoutRepeatingTheEnds) {
  struct Case {
    std::size_t left, right;
    std::vector<float> want;
  };
  const std::vector<float> x = {1, 2, 3, 4, 5};
  for (const Case& c : {Case{2, 2, {3, 2, 1, 2, 3, 4, 5, 4, 3}}, Case{0, 0, {1, 2, 3, 4, 5}},
                        Case{4, 0, {5, 4, 3, 2, 1, 2, 3, 4, 5}}, Case{0, 1, {1, 2, 3, 4, 5, 4}}}) {
    auto got = reflect_pad(x, c.left, c.right);
    ASSERT_TRUE(got.has_value()) << c.left << "/" << c.right;
    EXPECT_EQ(*got, c.want) << c.left << "/" << c.right;
    // Into a buffer that held a longer signal before: it takes exactly the new length.
    std::vector<float> into(20, 9.0f);
    ASSERT_TRUE(reflect_pad_into(x, c.left, c.right, into).has_value());
    EXPECT_EQ(into, c.want) << c.left << "/" << c.right;
  }
  for (auto [left, right] : {std::pair<std::size_t, std::size_t>{5, 0}, {0, 5}, {9, 9}}) {
    auto got = reflect_pad(x, left, right);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "reflect pad longer than the signal");
  }
}

class SpectroTest : public ::testing::Test {
 protected:
  static const Spectro& spectro() {
    static const Spectro s;
    return s;
  }
  // A mixture of tones and a ramp, different per channel.
  static std::vector<float> signal(double seed) {
    std::vector<float> x(kSegmentSamples);
    for (std::size_t t = 0; t < x.size(); ++t) {
      const double u = static_cast<double>(t);
      x[t] = static_cast<float>(0.4 * std::sin(0.013 * u * seed) + 0.3 * std::cos(0.31 * u + seed) +
                                0.1 * std::sin(2.5 * u) + 1e-6 * u);
    }
    return x;
  }
};

TEST_F(SpectroTest, WindowAndInverseTable) {
  const auto w = spectro().window();
  ASSERT_EQ(w.size(), kSpecFft);
  EXPECT_FLOAT_EQ(w[0], 0.0f);
  EXPECT_FLOAT_EQ(w[kSpecFft / 2], 1.0f);
  EXPECT_FLOAT_EQ(w[kSpecFft / 4], 0.5f);
  // Four Hann windows at a hop of a quarter overlap to a squared sum of 1.5 everywhere inside.
  EXPECT_NEAR(spectro().inverse_weight(100000), 1.0f / 1.5f, 1e-5);
  // The first centred position is covered only by the two frames before the padded signal starts.
  EXPECT_GT(spectro().inverse_weight(kSpecCentre), 1.0f / 1.5f);
}

TEST_F(SpectroTest, RejectsWindowsOfOtherLengths) {
  const std::vector<float> good(kSegmentSamples);
  const std::vector<float> short_one(kSegmentSamples - 1);
  EXPECT_FALSE(spectro().spec_cac(short_one, good).has_value());
  EXPECT_FALSE(spectro().spec_cac(good, short_one).has_value());
  const std::vector<float> block(kSpecBlock - 1);
  std::vector<float> out(10);
  EXPECT_FALSE(spectro().ispec_add(block, good, out).has_value());
}

TEST_F(SpectroTest, SilenceGivesZerosAndZeroBlocksAddNothing) {
  const std::vector<float> zeros(kSegmentSamples);
  auto spec = spectro().spec_cac(zeros, zeros);
  ASSERT_TRUE(spec.has_value());
  ASSERT_EQ(spec->size(), kSpecValues);
  for (float v : *spec) ASSERT_EQ(v, 0.0f);

  const std::vector<float> block(kSpecBlock);
  std::vector<float> out(kSegmentSamples + 5, 0.25f);
  ASSERT_TRUE(spectro().ispec_add(block, block, out).has_value());
  for (float v : out) ASSERT_EQ(v, 0.25f);
}

TEST_F(SpectroTest, ToneLandsInItsBinWithTheForwardSignAndScale) {
  // sin(2 pi b (t + 1536) / 4096) starts every frame at phase 0 when b is a multiple of 4, so the
  // windowed transform at bin b is -i * 4096 / 4, divided by 64: -16 in the imaginary channel.
  constexpr std::size_t kBin = 100;
  std::vector<float> left(kSegmentSamples);
  for (std::size_t t = 0; t < left.size(); ++t)
    left[t] = static_cast<float>(std::sin(2.0 * std::numbers::pi * static_cast<double>(kBin) *
                                          static_cast<double>(t + kSpecPadBefore) / 4096.0));
  const std::vector<float> right(kSegmentSamples);
  auto spec = spectro().spec_cac(left, right);
  ASSERT_TRUE(spec.has_value());
  const auto at = [&](std::size_t channel, std::size_t bin, std::size_t frame) {
    return (*spec)[(channel * kSpecBins + bin) * kSpecFrames + frame];
  };
  for (std::size_t frame : {std::size_t{5}, std::size_t{170}, std::size_t{330}}) {
    EXPECT_NEAR(at(0, kBin, frame), 0.0f, 1e-2) << frame;
    EXPECT_NEAR(at(1, kBin, frame), -16.0f, 1e-2) << frame;
    EXPECT_NEAR(at(1, kBin + 3, frame), 0.0f, 1e-2) << frame;
    EXPECT_EQ(at(2, kBin, frame), 0.0f);
    EXPECT_EQ(at(3, kBin, frame), 0.0f);
  }
}

TEST_F(SpectroTest, InverseAddsTheWindowBackInside) {
  const std::vector<float> left = signal(1.0);
  const std::vector<float> right = signal(2.7);
  auto spec = spectro().spec_cac(left, right);
  ASSERT_TRUE(spec.has_value());
  const std::span<const float> all(*spec);
  std::vector<float> out_left(kSegmentSamples + 100, 1.0f);
  std::vector<float> out_right(kSegmentSamples, 0.0f);
  ASSERT_TRUE(spectro().ispec_add(all.subspan(0, kSpecBlock), all.subspan(kSpecBlock, kSpecBlock), out_left));
  ASSERT_TRUE(spectro().ispec_add(all.subspan(2 * kSpecBlock, kSpecBlock),
                                  all.subspan(3 * kSpecBlock, kSpecBlock), out_right));
  // Every sample is covered by four filled frames except the first 1,536 and the last 1,452,
  // where the never-filled outer frames are missing from the overlap.
  for (std::size_t j = 1536; j < kSegmentSamples - 1452; ++j) {
    ASSERT_NEAR(out_left[j], left[j] + 1.0f, 1e-4) << j;
    ASSERT_NEAR(out_right[j], right[j], 1e-4) << j;
  }
  for (std::size_t j = kSegmentSamples; j < out_left.size(); ++j) ASSERT_EQ(out_left[j], 1.0f);
}

// One scratch kept from window to window, as a separation worker keeps it: every window's
// spectrogram and every inverse come out bit for bit as with fresh memory, so nothing of the
// previous window (the overlap-add sum, the mirrored signal) leaks into the next.
TEST_F(SpectroTest, AKeptScratchGivesEachWindowWhatFreshMemoryGives) {
  SpectroScratch scratch;
  std::vector<float> spec(kSpecValues, 7.0f);
  std::vector<float> out(kSegmentSamples);
  for (const double seed : {1.0, 2.7, 0.4}) {
    const std::vector<float> left = signal(seed);
    const std::vector<float> right = signal(seed + 0.5);
    auto fresh = spectro().spec_cac(left, right);
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE(spectro().spec_cac_into(left, right, spec, scratch).has_value());
    ASSERT_TRUE(spec == *fresh) << seed;

    const std::span<const float> all(spec);
    std::vector<float> want(kSegmentSamples, 0.5f);
    ASSERT_TRUE(spectro().ispec_add(all.subspan(0, kSpecBlock), all.subspan(kSpecBlock, kSpecBlock), want));
    std::fill(out.begin(), out.end(), 0.5f);
    ASSERT_TRUE(
        spectro().ispec_add(all.subspan(0, kSpecBlock), all.subspan(kSpecBlock, kSpecBlock), out, scratch));
    ASSERT_TRUE(out == want) << seed;
  }
  const std::vector<float> short_one(kSegmentSamples - 1);
  EXPECT_FALSE(spectro().spec_cac_into(short_one, short_one, spec, scratch).has_value());
  std::vector<float> small(kSpecValues - 1);
  EXPECT_FALSE(spectro().spec_cac_into(signal(1.0), signal(1.0), small, scratch).has_value());
}

// The two sides made at once on two threads, each in its own scratch, fill the very block the
// whole spectrogram gives; a side past the right, or a short channel, is refused.
TEST_F(SpectroTest, TheTwoSidesMadeApartAtOnceGiveTheWholeSpectrogram) {
  const std::vector<float> left = signal(1.3);
  const std::vector<float> right = signal(2.2);
  auto whole = spectro().spec_cac(left, right);
  ASSERT_TRUE(whole.has_value());
  std::vector<float> spec(kSpecValues, 7.0f);
  SpectroScratch scratches[2];
  bool made[2] = {false, false};
  std::thread other([&] { made[1] = spectro().spec_channel_into(right, 1, spec, scratches[1]).has_value(); });
  made[0] = spectro().spec_channel_into(left, 0, spec, scratches[0]).has_value();
  other.join();
  ASSERT_TRUE(made[0] && made[1]);
  EXPECT_TRUE(spec == *whole);
  EXPECT_FALSE(spectro().spec_channel_into(left, 2, spec, scratches[0]).has_value());
  const std::vector<float> short_one(kSegmentSamples - 1);
  EXPECT_FALSE(spectro().spec_channel_into(short_one, 0, spec, scratches[0]).has_value());
}

}  // namespace
}  // namespace tamrix::stems
