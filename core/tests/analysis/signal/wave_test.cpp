#include "analysis/signal/spectrogram.hpp"
#include "analysis/signal/wave.hpp"
#include "signals/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tamrix::analysis {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WaveOverview, PeakRowBlocks) {
  struct Case {
    std::size_t len;
    std::uint32_t sr;
    std::size_t blocks;
  };
  const Case cases[] = {
      {0, 44100, 0},   {1000, 44100, 3}, {441, 44100, 1}, {442, 44100, 2}, {480, 48000, 1},
      {221, 22050, 1}, {5, 50, 5},       {3, 1, 3},       {3, 0, 3},
  };
  for (const auto& c : cases) {
    const std::vector<float> x(c.len, 0.0f);
    const Wave w = wave_overview(x, c.sr, nullptr);
    EXPECT_EQ(w.peak.size(), c.blocks) << c.len << " at " << c.sr;
    EXPECT_TRUE(w.low.empty() && w.mid.empty() && w.high.empty());
    EXPECT_DOUBLE_EQ(w.dt, 0.01);
  }
}

TEST(WaveOverview, PeakBytes) {
  // Blocks of 441 samples at 44100 Hz; the last block (118 samples) holds the loudest one.
  std::vector<float> x(1000, 0.0f);
  for (std::size_t i = 0; i < 441; ++i) x[i] = (i % 2 == 0) ? 1.0f : -1.0f;  // full-scale square
  x[500] = -0.25f;
  x[999] = 2.0f;  // above full scale: clamped
  const Wave w = wave_overview(x, 44100, nullptr);
  EXPECT_EQ(w.peak, (Bytes{255, 128, 255}));
  x.assign(1000, 0.0f);
  x[900] = 0.01f;  // sqrt(0.01) * 255 = 25.5 -> 26
  EXPECT_EQ(wave_overview(x, 44100, nullptr).peak, (Bytes{0, 0, 26}));
}

TEST(WaveBandBytes, MeansOfCompressedFramesScaledToTheQuantile) {
  dsp::BandSpectrogram s;
  s.centres = {100};
  s.bands = 1;
  s.frames = 6;
  s.frame_dur = 0.005;
  s.mags = {0.001f, 0.003f, 0.001f, 0.001f, 0, 0};
  // Blocks of two frames: 1.5 ln 2, ln 2, 0; the reference is the largest (rank 2 of 3).
  Bytes row = {7};
  wave_band_bytes(3, 0.01, s, 0, 1, row);
  EXPECT_EQ(row, (Bytes{7, 255, 170, 0}));

  // Frames longer than blocks: every block reads at least one frame; past the end, the last.
  s.frame_dur = 0.02;
  s.frames = 3;
  s.mags = {0.001f, 0, 0.003f};
  Bytes slow;
  wave_band_bytes(7, 0.01, s, 0, 1, slow);
  // Frames 0, 0, 1, 1, 2, 2, 2 -> ln 2, ln 2, 0, 0, ln 4 (x3): reference ln 4.
  EXPECT_EQ(slow, (Bytes{128, 128, 0, 0, 255, 255, 255}));

  Bytes empty_range;
  wave_band_bytes(3, 0.01, s, 1, 1, empty_range);
  EXPECT_EQ(empty_range, Bytes(3, 0));
}

TEST(WaveBandBytes, ConstantRows) {
  dsp::BandSpectrogram s;
  s.centres = {100, 200};
  s.bands = 2;
  s.frames = 4;
  s.frame_dur = 0.005;
  s.mags.assign(8, 0.5f);
  Bytes row;
  wave_band_bytes(2, 0.01, s, 0, 2, row);
  EXPECT_EQ(row, Bytes(2, 255));
  s.mags.assign(8, 0.0f);
  row.clear();
  wave_band_bytes(2, 0.01, s, 0, 2, row);
  EXPECT_EQ(row, Bytes(2, 0));
}

TEST(WaveOverview, BandRowsFromTheSpectrogram) {
  constexpr std::uint32_t sr = 44100;
  auto x = signals::silence(3.0, sr);
  // Faded in and out: an abrupt start would light every band for a moment.
  signals::add_tone(x, sr, 0.5, 0.5, 100.0, 0.5f, 0.05);   // low
  signals::add_tone(x, sr, 1.5, 0.5, 1000.0, 0.5f, 0.05);  // mid
  signals::add_tone(x, sr, 2.5, 0.4, 8000.0, 0.5f, 0.05);  // high
  const dsp::BandSpectrogram spec = song_spectrogram(x, sr);
  const Wave w = wave_overview(x, sr, &spec);
  ASSERT_EQ(w.peak.size(), 300u);
  ASSERT_EQ(w.low.size(), 300u);
  ASSERT_EQ(w.mid.size(), 300u);
  ASSERT_EQ(w.high.size(), 300u);
  EXPECT_GE(w.low[75], 245);
  EXPECT_LT(w.low[175], 60);
  EXPECT_GE(w.mid[175], 245);
  EXPECT_LT(w.mid[75], 60);
  EXPECT_GE(w.high[270], 245);
  EXPECT_LT(w.high[175], 60);
  EXPECT_EQ(w.low[10], 0);
  EXPECT_EQ(w.peak[10], 0);
  EXPECT_EQ(w.peak[75], static_cast<std::uint8_t>(std::round(std::sqrt(0.5f) * 255.0f)));
}

TEST(WaveOverview, LowRateHasNoHighBands) {
  constexpr std::uint32_t sr = 8000;  // top edge below 4000 Hz
  auto x = signals::silence(2.5, sr);
  signals::add_noise_burst(x, sr, 0.5, 1.0, 0.5f);
  const dsp::BandSpectrogram spec = song_spectrogram(x, sr);
  const Wave w = wave_overview(x, sr, &spec);
  ASSERT_EQ(w.high.size(), w.peak.size());
  EXPECT_EQ(w.high, Bytes(w.peak.size(), 0));
  EXPECT_EQ(*std::max_element(w.mid.begin(), w.mid.end()), 255);
}

}  // namespace
}  // namespace tamrix::analysis
