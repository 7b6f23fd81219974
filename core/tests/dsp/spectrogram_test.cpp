/*
 * Pins down the band layout, the framed magnitudes and the percussive filter with small
 * hand-worked tables and one reference implementation. A layout is a list of half-open bin ranges
 * with centres in Hz. The spectrogram sums the signal up per band and frame, and stores band b,
 * frame i at mags[b * frames + i], the index used throughout. Band selection by frequency, the log
 * mean and the percussive filter then work on that array together with centres, bands and frames,
 * so several tests fill the struct by hand instead of analysing audio.
 */
#include "dsp/band_spectrogram.hpp"
#include "dsp/hpss.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace tamrix::dsp {
namespace {

using Curve = std::vector<float>;

// Counts the bands whose centre lies in [lo, hi]; band_range gives a half-open index pair, so the
// difference is the count.
std::size_t count_in(const std::vector<SpectrogramBand>& bands, float lo, float hi) {
  std::vector<float> centres;
  for (const auto& b : bands) centres.push_back(b.centre);
  const auto [first, end] = band_range(centres, lo, hi);
  return end - first;
}

TEST(SpectrogramBands, CountsAtTheAnalysisRates) {
  struct Case {
    std::uint32_t sr;
    std::uint64_t n_fft;
    std::size_t bands, kick, hat;
  };
  // The bin width decides how many low bands merge: 44100 / 2048 is 21.5 Hz, wider than the
  // semitone steps near 30 Hz, so only 6 bands remain between 30 and 135 Hz.
  const Case cases[] = {
      {44100, 2048, 82, 6, 15},
      {48000, 2048, 80, 0, 0},  // 0: not checked
      {22050, 1024, 76, 0, 9},
      {16000, 1024, 74, 0, 3},
  };
  for (const auto& c : cases) {
    const auto bands = spectrogram_bands(c.sr, c.n_fft, 30.0f, 16000.0f, 12.0f);
    EXPECT_EQ(bands.size(), c.bands) << c.sr;
    if (c.kick != 0) {
      EXPECT_EQ(count_in(bands, 30, 135), c.kick) << c.sr;
    }
    if (c.hat != 0) {
      EXPECT_EQ(count_in(bands, 7000, 16000), c.hat) << c.sr;
    }
    // Starts at 1 because each band is compared with the one before it; an empty list simply skips
    // the loop.
    for (std::size_t b = 1; b < bands.size(); ++b) {
      EXPECT_EQ(bands[b].lo, bands[b - 1].hi);  // contiguous, no overlap
      EXPECT_GT(bands[b].centre, bands[b - 1].centre);
    }
  }
}

TEST(SpectrogramBands, EdgesAt44100) {
  const auto bands = spectrogram_bands(44100, 2048, 30.0f, 16000.0f, 12.0f);
  ASSERT_EQ(bands.size(), 82u);
  // 30 and 31.78 Hz both map to bin 1 and merge; the band closes at the 33.67 Hz edge.
  EXPECT_EQ(bands[0].lo, 1u);
  // hi is exclusive: 33.67 / 21.53 = 1.56 rounds to bin 2, so the band holds bin 1 alone.
  EXPECT_EQ(bands[0].hi, 2u);
  // The centre is the geometric mean of the unrounded edges, 30 and 33.67 Hz, and not of the bin
  // frequencies, 21.5 and 43.1 Hz.
  EXPECT_NEAR(bands[0].centre, std::sqrt(30.0f * 30.0f * std::pow(2.0f, 2.0f / 12.0f)), 0.01f);
  EXPECT_NEAR(bands[0].centre, 31.8f, 0.05f);
  EXPECT_EQ(bands[80].lo, 673u);
  EXPECT_EQ(bands[80].hi, 713u);
  // The last band is cut short by fmax. It starts nine octaves above 30 Hz, at 15360 Hz (713.3
  // bins), and a full step would end at 16273 Hz; 16000 Hz gives bin 743 instead.
  EXPECT_EQ(bands[81].lo, 713u);
  EXPECT_EQ(bands[81].hi, 743u);
  // Merged edges again: this band runs from 120 to 142.7 Hz, and sqrt(120 * 142.7) = 130.9.
  EXPECT_NEAR(bands[5].centre, 130.9f, 0.1f);  // the last kick band
}

TEST(SpectrogramBands, TopEdgeAndHatBandsAtLowRates) {
  const auto low = spectrogram_bands(16000, 1024, 30.0f, 16000.0f, 12.0f);
  ASSERT_EQ(low.size(), 74u);
  EXPECT_NEAR(low[71].centre, 7042.6f, 0.1f);
  EXPECT_NEAR(low[72].centre, 7461.4f, 0.1f);
  EXPECT_NEAR(low[73].centre, 7830.7f, 0.1f);
  // With fmax above half the sample rate, the top edge is one bin below that half: 8000 - 15.625 =
  // 7984.375 Hz, which is bin 511. At 22050 Hz the same rule gives 11025 - 21.533 = 11003.467 Hz,
  // bin 511 again.
  EXPECT_EQ(low.back().hi, static_cast<std::size_t>(std::lround(7984.375 / 15.625)));
  const auto mid = spectrogram_bands(22050, 1024, 30.0f, 16000.0f, 12.0f);
  EXPECT_EQ(mid.back().hi, static_cast<std::size_t>(std::lround(11003.467 / (22050.0 / 1024))));
}

TEST(SpectrogramBands, UnusableSettingsGiveNoBandsAndNeverHang) {
  struct Case {
    std::uint32_t sr;
    std::uint64_t n_fft;
    float fmin, fmax, bpo;
  };
  // Stepping from edge to edge ends only if the edge rises. A negative bands-per-octave makes it
  // fall, and for 1e9 the factor 2^(1/1e9) is exactly 1 in float. The NaN rows matter because
  // every ordered comparison with NaN is false, so a plain range check can let them through.
  const Case cases[] = {
      {44100, 0, 30, 16000, 12},       {44100, 1, 30, 16000, 12},     {44100, 2048, 0, 16000, 12},
      {44100, 2048, -5, 16000, 12},    {44100, 2048, 30, 16000, -12}, {44100, 2048, 30, 16000, 1e9f},
      {44100, 2048, 20000, 16000, 12}, {44100, 2048, 30, NAN, 12},    {44100, 2048, NAN, 16000, 12},
      {0, 2048, 30, 16000, 12},
  };
  for (const auto& c : cases) EXPECT_TRUE(spectrogram_bands(c.sr, c.n_fft, c.fmin, c.fmax, c.bpo).empty());
  // bands per octave 0: one octave step of infinity, a single wide band.
  EXPECT_EQ(spectrogram_bands(44100, 2048, 30, 16000, 0).size(), 1u);
}

TEST(BandSpectrogram, FramesAndShape) {
  struct Case {
    std::size_t len;
    std::uint64_t hop;
    std::uint64_t frames;
  };
  // The count is 1 + len / hop in whole numbers, and 0 for an empty signal: 441000 / 221 = 1995.4
  // gives 1996. A hop of 0 counts as 1, so 10 samples give 11 frames.
  const Case cases[] = {{0, 221, 0}, {1, 221, 1}, {221, 221, 2}, {441000, 221, 1996}, {10, 0, 11}};
  for (const auto& c : cases) {
    const Curve x(c.len, 0.0f);
    const BandSpectrogram s = band_spectrogram(x, 44100, c.hop, 2048, 30, 16000, 12, 0);
    EXPECT_EQ(s.frames, c.frames) << c.len;
    EXPECT_EQ(s.bands, 82u);
    EXPECT_EQ(s.centres.size(), 82u);
    // With no frames the array still holds one zero per band, so its size is not bands * frames in
    // that case.
    EXPECT_EQ(s.mags.size(), 82u * std::max<std::uint64_t>(c.frames, 1));
    EXPECT_TRUE(std::all_of(s.mags.begin(), s.mags.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(s.start, 0.0);
  }
  const BandSpectrogram s = band_spectrogram(Curve(1000, 0.0f), 44100, 221, 2048, 30, 16000, 12, 0);
  EXPECT_DOUBLE_EQ(s.frame_dur, 221.0 / 44100.0);
}

TEST(BandSpectrogram, FullScaleSineOnABinGivesOne) {
  // Bin 1 at 44100 / 2048 Hz is exactly the first band; a Hann window puts nothing of the
  // sine into the bins two and more away, so the band reads the sine's amplitude.
  const float freq = 44100.0f / 2048.0f;
  Curve x(44100);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = std::sin(6.283185307f * freq * static_cast<float>(i) / 44100.0f);
  // The last argument, 0 here, leaves the magnitudes linear; a positive value c turns v into log(1
  // + c * v).
  const BandSpectrogram s = band_spectrogram(x, 44100, 221, 2048, 30, 16000, 12, 0);
  // One second gives 200 frames, so the middle one is centred near sample 22100 and its
  // 2048-sample window lies wholly inside the sine.
  const std::size_t mid = s.frames / 2;
  EXPECT_NEAR(s.mags[0 * s.frames + mid], 1.0f, 2e-3f);
  // A band far above holds almost nothing.
  EXPECT_LT(s.mags[40 * s.frames + mid], 1e-3f);
  // Half the window lies before the start at frame 0: about half the amplitude.
  EXPECT_LT(s.mags[0], 0.75f);

  // The same analysis with compression 3: a magnitude of 1 becomes log(4), about 1.386.
  const BandSpectrogram c = band_spectrogram(x, 44100, 221, 2048, 30, 16000, 12, 3.0f);
  EXPECT_NEAR(c.mags[mid], std::log(1.0f + 3.0f * s.mags[mid]), 1e-6f);
}

TEST(BandSpectrogram, ToneLandsInItsBand) {
  Curve x(22050);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 0.5f * std::sin(6.283185307f * 1000.0f * static_cast<float>(i) / 44100.0f);
  const BandSpectrogram s = band_spectrogram(x, 44100, 221, 2048, 30, 16000, 12, 0);
  const std::size_t mid = s.frames / 2;
  std::size_t loudest = 0;
  // The strict comparison keeps the lower band on a tie.
  for (std::size_t b = 0; b < s.bands; ++b) {
    if (s.mags[b * s.frames + mid] > s.mags[loudest * s.frames + mid]) loudest = b;
  }
  // Bands a semitone wide reach about 2.9 % (2^(1/24)) to either side of their centre, so 3 %
  // accepts the band that holds the tone but not its neighbours.
  EXPECT_LT(std::abs(s.centres[loudest] - 1000.0f), 1000.0f * 0.03f);
}

TEST(BandRange, ClosedRangesOfCentres) {
  const Curve centres = {100, 200, 250, 400};
  struct Case {
    float lo, hi;
    std::size_t first, end;
  };
  // Both ends count, so {250, 250} still selects one band. With nothing inside, first equals end.
  // Reversed limits keep that rule: 300 puts first at 3, and end is 3 as well rather than 2, so
  // end - first cannot wrap around.
  const Case cases[] = {
      {100, 250, 0, 3}, {150, 300, 1, 3}, {250, 250, 2, 3}, {500, 900, 4, 4}, {0, 50, 0, 0}, {300, 200, 3, 3},
  };
  for (const auto& c : cases) {
    const auto [first, end] = band_range(centres, c.lo, c.hi);
    EXPECT_EQ(first, c.first) << c.lo;
    EXPECT_EQ(end, c.end) << c.lo;
  }
}

TEST(BandMeanLog, MeanOfCompressedBands) {
  BandSpectrogram s;
  s.centres = {100, 200, 5000};
  s.bands = 3;
  s.frames = 2;
  // Bands 100 and 200 are averaged and the 9s of band 5000 must stay out. Frame 0 holds 0 and
  // 0.002, which gives (log(1) + log(1 + 1000 * 0.002)) / 2 = log(3) / 2.
  s.mags = {0.0f, 0.001f, 0.002f, 0.0f, 9.0f, 9.0f};
  const Curve y = band_mean_log(s, 2, 50, 250);
  ASSERT_EQ(y.size(), 2u);
  EXPECT_NEAR(y[0], std::log(3.0f) / 2, 1e-6f);
  EXPECT_NEAR(y[1], std::log(2.0f) / 2, 1e-6f);
  // No centre lies between 300 and 400, so the result is zeros of the requested length, not a
  // division by zero bands.
  EXPECT_EQ(band_mean_log(s, 2, 300, 400), Curve(2, 0.0f));
  // Frames past the end of the spectrogram read as 0.
  const Curve longer = band_mean_log(s, 4, 50, 250);
  EXPECT_EQ(longer.size(), 4u);
  EXPECT_EQ(longer[3], 0.0f);
  EXPECT_FLOAT_EQ(log_compress_10(1.0f), std::log(11.0f));
  EXPECT_FLOAT_EQ(log_compress_1000(0.001f), std::log(2.0f));
}

// Straightforward reference: sort-based medians, the time ends repeated.
std::vector<float> brute_hpss(const BandSpectrogram& s, std::uint64_t time_len, std::uint64_t freq_len) {
  // Signed, because i - h and b - g go below zero near the edges.
  const auto frames = static_cast<std::int64_t>(s.frames);
  const auto bands = static_cast<std::int64_t>(s.bands);
  const std::int64_t h = time_len < 2 ? 0 : static_cast<std::int64_t>(time_len / 2);
  // Half the length on either side, so an even length grows by one: 4 bands give g = 2 and a
  // window of 5.
  const std::int64_t g = static_cast<std::int64_t>(freq_len / 2);
  std::vector<float> out(s.mags.size());
  auto at = [&](std::int64_t b, std::int64_t i) { return s.mags[static_cast<std::size_t>(b * frames + i)]; };
  for (std::int64_t b = 0; b < bands; ++b) {
    for (std::int64_t i = 0; i < frames; ++i) {
      std::vector<float> tw, fw;
      // Repeating the end frames keeps this window at 2h + 1 values, always an odd count.
      for (std::int64_t j = i - h; j <= i + h; ++j)
        tw.push_back(at(b, std::clamp<std::int64_t>(j, 0, frames - 1)));
      // The band window is cut at the edges instead, so it can hold an even number of values.
      for (std::int64_t j = std::max<std::int64_t>(b - g, 0); j <= std::min(b + g, bands - 1); ++j)
        fw.push_back(at(j, i));
      std::sort(tw.begin(), tw.end());
      std::sort(fw.begin(), fw.end());
      // For an even count, size / 2 picks the upper of the two middle values, without averaging.
      const float hv = tw[tw.size() / 2];
      const float pv = fw[fw.size() / 2];
      const float sv = at(b, i);
      // The share P² / (P² + H²) of the value; 1e-12 keeps the result at 0 instead of NaN when
      // both medians are 0. The comparison below is exact, so regrouping the factors could break
      // it through rounding alone.
      out[static_cast<std::size_t>(b * frames + i)] = sv * (pv * pv) / (pv * pv + hv * hv + 1e-12f);
    }
  }
  return out;
}

TEST(HpssPercussive, HandCase) {
  // Three bands, three frames, no time smoothing (H = S): P per frame from neighbouring bands.
  BandSpectrogram s;
  s.centres = {100, 200, 300};
  s.bands = 3;
  s.frames = 3;
  // One row per band and one column per frame, so p[4] is band 1 in frame 1.
  s.mags = {1, 0, 0,  //
            0, 2, 0,  //
            0, 0, 3};
  // Frame 0, band 0: bands {0, 1} = {1, 0}: rank 1 of 2 -> 1; result 1 * 1 / (1 + 1) = 0.5.
  const std::vector<float> p = hpss_percussive(s, 1, 3);
  ASSERT_EQ(p.size(), 9u);
  EXPECT_FLOAT_EQ(p[0], 0.5f);
  // Frame 1, band 1: bands {0, 1, 2} = {0, 2, 0}: median 0 -> 0.
  EXPECT_FLOAT_EQ(p[4], 0.0f);
  // Frame 2, band 2: bands {1, 2} = {0, 3}: upper middle 3 -> 3 * 9 / 18 = 1.5.
  EXPECT_FLOAT_EQ(p[8], 1.5f);
}

TEST(HpssPercussive, MatchesSortedWindows) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  BandSpectrogram s;
  s.bands = 12;
  s.frames = 50;
  for (std::size_t b = 0; b < s.bands; ++b) s.centres.push_back(100.0f * static_cast<float>(b + 1));
  s.mags.resize(s.bands * s.frames);
  for (float& v : s.mags) v = value(rng);
  // Besides a usual pair, these cover an even band length, single-value windows, and windows
  // larger than the 50 frames and 12 bands, which meet an edge at every position.
  for (auto [t, f] : {std::pair{31, 9}, std::pair{5, 4}, std::pair{1, 1}, std::pair{100, 30}}) {
    const auto got = hpss_percussive(s, t, f);
    const auto want = brute_hpss(s, t, f);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << t << " " << f << " at " << i;
  }
}

TEST(HpssPercussive, EmptyShapes) {
  BandSpectrogram none;
  EXPECT_TRUE(hpss_percussive(none, 31, 9).empty());
  // Zero frames, yet 82 filler values in mags; the filter must go by the frame count and return
  // nothing.
  const BandSpectrogram silent = band_spectrogram(Curve{}, 44100, 221, 2048, 30, 16000, 12, 0);
  EXPECT_TRUE(hpss_percussive(silent, 31, 9).empty());
  BandSpectrogram broken;  // claims more values than it holds
  broken.bands = 4;
  broken.frames = 10;
  broken.mags.resize(5);
  EXPECT_TRUE(hpss_percussive(broken, 31, 9).empty());
}

}  // namespace
}  // namespace tamrix::dsp
