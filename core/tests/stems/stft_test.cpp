/*
 * Checks a short-time Fourier transform and its inverse against hand-worked numbers and against
 * each other. Each test builds a plan from a sample rate; the plan fixes the frame length n, the
 * hop of n / 4 and the window, and the other functions take it as their first argument. Frames lie
 * one after another in a flat array, bins() values apiece.
 */
#include "stems/stft.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tamrix::stems {
namespace {

TEST(Stft, SizesFollowTheRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t n;
  };
  // The frame length changes just above 24000: that rate still gets 1024, 24001 gets 2048.
  for (const Case c :
       {Case{8000, 1024}, Case{22050, 1024}, Case{24000, 1024}, Case{24001, 2048}, Case{44100, 2048}}) {
    const StftPlan p = stft_plan(c.rate);
    EXPECT_EQ(p.n, c.n) << c.rate;
    EXPECT_EQ(p.hop, c.n / 4);
    EXPECT_EQ(p.bins(), c.n / 2 + 1);
    ASSERT_NE(p.forward, nullptr);
    ASSERT_NE(p.inverse, nullptr);
  }
}

TEST(Stft, FrameCountCoversEverySampleFourTimes) {
  const StftPlan p = stft_plan(22050);
  EXPECT_EQ(stft_frame_count(p, 0), 5u);
  // The count is (samples + n) / hop + 1 in whole numbers: 255 gives 1279 / 256 + 1 = 5, 256 gives
  // 1280 / 256 + 1 = 6.
  EXPECT_EQ(stft_frame_count(p, 255), 5u);
  EXPECT_EQ(stft_frame_count(p, 256), 6u);
  EXPECT_EQ(stft_frame_count(p, 22050), (22050u + 1024u) / 256u + 1u);
}

TEST(Stft, PeriodicHannWindow) {
  const StftPlan p = stft_plan(22050);
  EXPECT_EQ(p.window[0], 0.0f);
  EXPECT_FLOAT_EQ(p.window[512], 1.0f);
  EXPECT_FLOAT_EQ(p.window[256], 0.5f);
  EXPECT_FLOAT_EQ(p.window[1], p.window[1023]);  // periodic: w[l] = w[n - l]
}

TEST(Stft, FirstFrameLiesBeforeTheSignal) {
  const StftPlan p = stft_plan(22050);
  const std::vector<float> x(2000, 0.5f);
  const auto frames = stft_frames(p, x);
  ASSERT_EQ(frames.size(), stft_frame_count(p, x.size()) * p.bins());
  // Frame 0 covers only the n positions ahead of sample 0, so its bins are exactly zero.
  for (std::size_t b = 0; b < p.bins(); ++b) EXPECT_EQ(frames[b], std::complex<float>(0.0f, 0.0f)) << b;
  // Frame 1 sees the first 256 samples in its last quarter: a nonzero mean.
  EXPECT_GT(std::abs(frames[p.bins()]), 1.0f);
}

TEST(Stft, InverseOfTheTransformGivesTheSignalBack) {
  for (const std::uint32_t rate : {22050u, 44100u}) {
    const StftPlan p = stft_plan(rate);
    std::vector<float> x(5000);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * 0.6 +
                                std::cos(1.3 * static_cast<double>(i)) * 0.2);
    const auto back = istft_overlap_add(p, stft_frames(p, x), x.size());
    ASSERT_EQ(back.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(back[i], x[i], 1e-5) << rate << " " << i;
  }
}

TEST(Stft, InverseGivesZerosPastItsFrames) {
  const StftPlan p = stft_plan(22050);
  const std::vector<float> x(300, 0.25f);
  const auto frames = stft_frames(p, x);
  const auto longer = istft_overlap_add(p, frames, 2000);
  ASSERT_EQ(longer.size(), 2000u);
  for (std::size_t i = 0; i < 300; ++i) ASSERT_NEAR(longer[i], 0.25f, 1e-5) << i;
  // Frames still reach these samples, so zero holds only up to rounding; past them the comparison
  // is exact.
  for (std::size_t i = 300; i < 1280; ++i) ASSERT_NEAR(longer[i], 0.0f, 1e-5) << i;
  // Beyond the last frame (n + hop x (F - 1) = 2304 buffer positions, sample 1280 on) nothing is heard.
  for (std::size_t i = 1280; i < 2000; ++i) ASSERT_EQ(longer[i], 0.0f) << i;
  EXPECT_TRUE(istft_overlap_add(p, {}, 10) == std::vector<float>(10, 0.0f));
}

}  // namespace
}  // namespace tamrix::stems
