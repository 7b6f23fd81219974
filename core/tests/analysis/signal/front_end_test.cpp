/*
 * Checks the path from raw samples to the onset, loudness and tempo curves. The first tests pin
 * the frame arithmetic and feed small hand-made matrices and curves to single steps, so their
 * results can be worked out on paper. Later ones put synthetic sounds through run(), which makes
 * the spectrogram, its percussive part and the features in that order, and mostly judge where
 * peaks fall and how levels compare.
 */
#include "analysis/signal/onset_features.hpp"
#include "analysis/signal/percussive.hpp"
#include "analysis/signal/spectrogram.hpp"
#include "analysis/signal/tempo_onset.hpp"
#include "dsp/smooth.hpp"
#include "signals/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamrix::analysis {
namespace {

using Curve = std::vector<float>;

TEST(FrameSettings, HopFftAndRate) {
  struct Case {
    std::uint32_t sr;
    std::uint64_t hop, fft;
  };
  // The hop is the rate over 200, rounded: 44100 gives 220.5 and so 221, 22050 gives 110.25 and so
  // 110. It stays at least 1 even at rate 0. The FFT length doubles at exactly 32000 Hz, which the
  // pair 32000 and 31999 pins.
  const Case cases[] = {
      {44100, 221, 2048}, {48000, 240, 2048}, {22050, 110, 1024}, {32000, 160, 2048}, {31999, 160, 1024},
      {16000, 80, 1024},  {100, 1, 1024},     {1, 1, 1024},       {0, 1, 1024},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_hop(c.sr), c.hop) << c.sr;
    EXPECT_EQ(fft_length(c.sr), c.fft) << c.sr;
  }
  // The true rate follows from the rounded hop. Frame times computed with a flat 200 would drift
  // by over 20 ms in 10 s.
  EXPECT_DOUBLE_EQ(frame_rate(44100, 221), 44100.0 / 221.0);
  EXPECT_NEAR(frame_rate(44100, 221), 199.5475, 1e-4);
  EXPECT_DOUBLE_EQ(frame_rate(48000, 240), 200.0);
}

TEST(SongSpectrogram, TenSecondsAt44100) {
  const auto x = signals::silence(10.0, 44100);
  const dsp::BandSpectrogram s = song_spectrogram(x, 44100);
  // 441000 samples / 221 = 1995.5 hops, and the part hop at the end still gets a frame.
  EXPECT_EQ(s.frames, 1996u);
  EXPECT_EQ(s.bands, 82u);
  EXPECT_DOUBLE_EQ(s.frame_dur, 221.0 / 44100.0);
  EXPECT_EQ(percussive(s).size(), 82u * 1996u);
}

float identity(float x) { return x; }

TEST(BandFlux, HandCase) {
  // Band 1 (2000 Hz, lag 3) is compared with the louder of itself and band 0, which lies
  // outside the selected range but still counts as its neighbour.
  dsp::BandSpectrogram s;
  s.centres = {100, 2000};
  s.bands = 2;
  s.frames = 8;
  // Magnitudes lie band after band: band b at frame t is element b * frames + t.
  s.mags = {0, 0, 2, 0, 0, 0, 0, 0,   // band 0
            1, 0, 0, 0, 0, 3, 0, 4};  // band 1
  // reference r = [1, 0, 2, 0, 0, 3, 0, 4]
  // t = 5: 3 - max(r[0..3]) = 1; t = 6: 0 - 2 < 0; t = 7: 4 - max(r[2..5]) = 1.
  Curve e(8, 0.0f);
  // A lag of L compares frame t with frames t - L - 2 to t - 2, so lag 3 can first give flux at
  // frame 5. The rise of 1 is scaled by the weight 0.5.
  add_band_flux(s, s.mags, 1000, 3000, identity, 0.5f, e);
  EXPECT_EQ(e, (Curve{0, 0, 0, 0, 0, 0.5f, 0, 0.5f}));
  // Band 0 (lag 8) gives nothing before frame 10.
  Curve low(8, 0.0f);
  add_band_flux(s, s.mags, 50, 150, identity, 1.0f, low);
  EXPECT_EQ(low, Curve(8, 0.0f));
}

TEST(BandFlux, LagByCentreAndCompression) {
  // One band at 500 Hz (lag 5): frame t compares with frames t - 7 ... t - 2.
  dsp::BandSpectrogram s;
  s.centres = {500};
  s.bands = 1;
  s.frames = 10;
  s.mags = {0, 0, 0, 0, 0, 0, 0, 0.1f, 0, 0.1f};
  Curve e(10, 0.0f);
  add_band_flux(s, s.mags, 400, 600, dsp::log_compress_10, 1.0f, e);
  // The compression is ln(1 + 10 x), so 0.1 becomes ln 2.
  const float c = std::log(2.0f);
  EXPECT_FLOAT_EQ(e[7], c);  // r[0..5] all 0
  EXPECT_FLOAT_EQ(e[8], 0);
  EXPECT_FLOAT_EQ(e[9], 0);  // r[2..7] holds the earlier 0.1
  // No band in range, or a matrix that is too small: nothing added, nothing read.
  Curve none(10, 0.0f);
  add_band_flux(s, s.mags, 4000, 6000, dsp::log_compress_10, 1.0f, none);
  add_band_flux(s, std::span<const float>(s.mags).first(3), 400, 600, dsp::log_compress_10, 1.0f, none);
  EXPECT_EQ(none, Curve(10, 0.0f));
}

TEST(NormaliseEnvelope, QuantileScale) {
  Curve e(1000);
  for (std::size_t i = 0; i < e.size(); ++i) e[i] = static_cast<float>(i);
  // Divides by the value at index 994, a high quantile and not the maximum, so a few peaks may
  // pass 1: 999 becomes about 1.005.
  normalise_envelope(e);
  EXPECT_FLOAT_EQ(e[994], 1.0f);
  EXPECT_FLOAT_EQ(e[999], 999.0f / 994.0f);
  // The scale is 0 here, and dividing by it would turn the curve into NaN.
  Curve zeros(5, 0.0f);
  normalise_envelope(zeros);
  EXPECT_EQ(zeros, Curve(5, 0.0f));
  Curve empty;
  normalise_envelope(empty);
  EXPECT_TRUE(empty.empty());
}

TEST(LoudnessDb, WindowsOfFourHops) {
  const Curve x = {1, 0, 0, 0, 2, 0, 0, 0};
  // With hop 2, frame t covers samples 2t - 4 up to 2t + 4, cut to the signal. The mean divides by
  // the samples left after the cut: frame 1 has (1 + 4) / 6.
  const Curve db = loudness_db(x, 2, 7);
  // The 1e-10 keeps log10 finite and puts digital silence at -100 dB, below the -90 dB of an empty
  // window.
  auto level = [](double mean) { return static_cast<float>(10.0 * std::log10(mean + 1e-10)); };
  ASSERT_EQ(db.size(), 7u);
  EXPECT_FLOAT_EQ(db[0], level(1.0 / 4));  // [0, 4)
  EXPECT_FLOAT_EQ(db[1], level(5.0 / 6));  // [0, 6)
  EXPECT_FLOAT_EQ(db[2], level(5.0 / 8));  // [0, 8)
  EXPECT_FLOAT_EQ(db[3], level(4.0 / 6));  // [2, 8)
  EXPECT_FLOAT_EQ(db[4], level(4.0 / 4));  // [4, 8)
  EXPECT_FLOAT_EQ(db[5], level(0.0 / 2));  // [6, 8)
  EXPECT_FLOAT_EQ(db[6], -90.0f);          // [8, 8): empty
  EXPECT_TRUE(loudness_db(Curve{}, 221, 0).empty());
}

struct FrontEnd {
  dsp::BandSpectrogram spec;
  std::vector<float> perc;
  OnsetFeatures features;
  double fps = 0;
};

// The features need both earlier results. One hop serves them and fps, so a frame index over fps
// is a time in the song.
FrontEnd run(const signals::Samples& x, std::uint32_t sr) {
  FrontEnd f;
  f.spec = song_spectrogram(x, sr);
  f.perc = percussive(f.spec);
  f.features = onset_features(f.spec, f.perc, x, frame_hop(sr));
  f.fps = frame_rate(sr, frame_hop(sr));
  return f;
}

// Takes the first of equal maxima, so an all-zero curve gives frame 0 and a missing sound fails
// the time checks.
std::size_t argmax(const Curve& c) {
  return static_cast<std::size_t>(std::max_element(c.begin(), c.end()) - c.begin());
}

TEST(OnsetFeatures, SilenceGivesZerosAndTheFloorLevel) {
  const auto x = signals::silence(3.0, 44100);
  const FrontEnd f = run(x, 44100);
  const std::size_t n = f.spec.frames;
  for (const Curve* c : {&f.features.full, &f.features.kick, &f.features.snare, &f.features.hat,
                         &f.features.low_log, &f.features.high_log, &f.features.low_energy}) {
    EXPECT_EQ(*c, Curve(n, 0.0f));
  }
  EXPECT_EQ(f.features.loud_db, Curve(n, -100.0f));
}

TEST(OnsetFeatures, EmptySignalGivesEmptyCurves) {
  const FrontEnd f = run({}, 44100);
  EXPECT_EQ(f.spec.frames, 0u);
  EXPECT_TRUE(f.perc.empty());
  for (const Curve* c :
       {&f.features.full, &f.features.kick, &f.features.snare, &f.features.hat, &f.features.loud_db,
        &f.features.low_log, &f.features.high_log, &f.features.low_energy}) {
    EXPECT_TRUE(c->empty());
  }
  EXPECT_TRUE(tempo_onset(f.features).empty());
}

TEST(OnsetFeatures, KickAndHatLandInTheirEnvelopes) {
  constexpr std::uint32_t sr = 44100;
  auto x = signals::silence(3.0, sr);
  signals::add_kick(x, sr, 1.0);
  signals::add_hat(x, sr, 2.0);
  const FrontEnd f = run(x, sr);
  const auto kick_frame = static_cast<double>(argmax(f.features.kick));
  const auto hat_frame = static_cast<double>(argmax(f.features.hat));
  EXPECT_NEAR(kick_frame / f.fps, 1.0, 0.03);
  EXPECT_NEAR(hat_frame / f.fps, 2.0, 0.03);
  // Each sound leaves the other instrument's envelope low.
  const auto at = [&](const Curve& c, double t) {
    // The peak is sought about 50 ms to either side. t must lie at least 10 frames from both ends,
    // as centre - 10 is unsigned and would wrap.
    const auto centre = static_cast<std::size_t>(t * f.fps);
    return *std::max_element(c.begin() + static_cast<std::ptrdiff_t>(centre - 10),
                             c.begin() + static_cast<std::ptrdiff_t>(centre + 10));
  };
  EXPECT_LT(at(f.features.kick, 2.0), 0.1f * at(f.features.kick, 1.0));
  EXPECT_LT(at(f.features.hat, 1.0), 0.1f * at(f.features.hat, 2.0));
  // The first 10 kick frames never get flux (all kick bands have lag 8).
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(f.features.kick[i], 0.0f);
  // Both sounds show in the broadband envelope; the kick shows in the low-band energy.
  EXPECT_GT(at(f.features.full, 1.0), 0.5f);
  EXPECT_GT(at(f.features.full, 2.0), 0.5f);
  EXPECT_GT(at(f.features.low_energy, 1.0), 100.0f * at(f.features.low_energy, 2.0));
  EXPECT_GT(at(f.features.high_log, 2.0), at(f.features.high_log, 1.0));
}

TEST(OnsetFeatures, SnareLandsInTheSnareEnvelope) {
  constexpr std::uint32_t sr = 48000;
  auto x = signals::silence(3.0, sr);
  signals::add_snare(x, sr, 1.5);
  const FrontEnd f = run(x, sr);
  EXPECT_NEAR(static_cast<double>(argmax(f.features.snare)) / f.fps, 1.5, 0.03);
}

TEST(OnsetFeatures, LoudnessFollowsTheLevel) {
  constexpr std::uint32_t sr = 22050;
  auto x = signals::silence(2.0, sr);
  // Ten whole cycles in each loudness window (4 hops of 110 samples).
  signals::add_tone(x, sr, 1.0, 1.0, 22050.0 / 44.0, 1.0f);
  const FrontEnd f = run(x, sr);
  const auto frame = static_cast<std::size_t>(1.5 * f.fps);
  EXPECT_NEAR(f.features.loud_db[frame], 10.0 * std::log10(0.5), 1e-3);  // a sine's mean square
  EXPECT_FLOAT_EQ(f.features.loud_db[static_cast<std::size_t>(0.5 * f.fps)], -100.0f);
}

TEST(TempoOnset, FullPlusHalfKickSmoothed) {
  OnsetFeatures features;
  features.full = {0, 0, 0, 1, 0, 0, 0, 5};
  // One value shorter than full: the result stops at the shorter curve, so the 5 is dropped. Frame
  // 6 is 0 + 0.5 * 2 = 1 before smoothing.
  features.kick = {0, 0, 0, 0, 0, 0, 2};
  const Curve want = dsp::gauss_smooth(Curve{0, 0, 0, 1, 0, 0, 1}, 1.0f);
  EXPECT_EQ(tempo_onset(features), want);
}

}  // namespace
}  // namespace tamrix::analysis
