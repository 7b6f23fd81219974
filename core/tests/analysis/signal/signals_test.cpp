// The test-signal maker the analysis tests are built on.
#include "signals/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tamrix::signals {
namespace {

TEST(Signals, BeatTimesFollowTheTempoSteps) {
  const std::vector<double> t = beat_times({{120, 4}, {60, 2}}, 1.0);
  const std::vector<double> want = {1.0, 1.5, 2.0, 2.5, 3.0, 4.0};
  ASSERT_EQ(t.size(), want.size());
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_NEAR(t[i], want[i], 1e-12);
}

TEST(Signals, SoundsStartAtTheirTimeAndStayInside) {
  auto x = silence(1.0, 1000);
  ASSERT_EQ(x.size(), 1000u);
  add_kick(x, 1000, 0.5);
  add_snare(x, 1000, 0.95);  // cut off at the end
  add_hat(x, 1000, -0.05);   // starts before the buffer
  EXPECT_TRUE(std::all_of(x.begin() + 100, x.begin() + 500, [](float v) { return v == 0.0f; }));
  EXPECT_NE(x[501], 0.0f);
  auto same = silence(1.0, 1000);
  add_snare(same, 1000, 0.95);
  EXPECT_EQ(same[990], x[990]);  // deterministic noise
}

TEST(Signals, WavHeaderAndSamples) {
  const std::vector<Samples> channels = {{0.0f, 1.0f}, {-1.0f, 0.5f}};
  const auto wav = wav_pcm16(channels, 8000);
  ASSERT_EQ(wav.size(), 44u + 8u);
  EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 12), "WAVE");
  EXPECT_EQ(wav[22], 2);                      // channels
  EXPECT_EQ(wav[24] | (wav[25] << 8), 8000);  // rate
  // Interleaved: left 0, right -1, left 1, right 0.5.
  EXPECT_EQ(wav[46] | (wav[47] << 8), 0x8001);
  EXPECT_EQ(wav[48] | (wav[49] << 8), 32767);
  EXPECT_EQ(wav_pcm16({}, 8000).size(), 44u);
}

}  // namespace
}  // namespace tamrix::signals
