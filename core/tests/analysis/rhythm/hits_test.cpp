#include "analysis/rhythm/hits.hpp"

#include <gtest/gtest.h>

#include "pulses.hpp"

namespace tamrix {
namespace {

using analysis::KickProfile;
using analysis::Refiner;

// A spectrogram of the given band centres and frames, all magnitudes 0.
dsp::BandSpectrogram empty_spec(std::vector<float> centres, std::uint64_t frames) {
  dsp::BandSpectrogram s;
  s.bands = centres.size();
  s.centres = std::move(centres);
  s.frames = frames;
  s.mags.assign(s.bands * frames, 0.0f);
  return s;
}

void set(dsp::BandSpectrogram& s, std::size_t band, std::uint64_t from, std::uint64_t to, float v) {
  for (std::uint64_t i = from; i < to && i < s.frames; ++i) s.mags[band * s.frames + i] = v;
}

using rhythm_test::hit;

struct ContrastCase {
  const char* name;
  std::uint64_t frames;
  std::uint64_t frame;
  float lo, hi;
  float want;
};

TEST(BandContrast, RiseOverTheQuietMomentBefore) {
  const ContrastCase cases[] = {
      // Frame 3: the background is frame 0 alone (1.5), the peak 2 (frames 3 ... 12): 4 − 2.25.
      {"background of frame 3 is frame 0", 20, 3, 30, 60, 1.75f},
      // Last frame: the peak window is that frame alone (3); background frames 5 ... 14 hold 1.
      {"peak of the last frame is that frame", 20, 19, 30, 60, 8.0f},
      // Both bands of the range add their rises: band 0 peaks at 5 (frame 18) over a background of 1
      // (frames 0 ... 5), band 1 rises from 0 to 2 at frame 10.
      {"two bands", 20, 10, 30, 120, 24.0f + 4.0f},
      {"no band in the range", 20, 10, 300, 900, 0.0f},
      {"frame past the end", 20, 20, 30, 60, 0.0f},
      {"fewer than 16 frames", 15, 3, 30, 60, 0.0f},
  };
  for (const auto& c : cases) {
    auto s = empty_spec({50.0f, 100.0f}, c.frames);
    set(s, 0, 0, c.frames, 1.0f);
    set(s, 0, 0, 1, 1.5f);
    set(s, 0, 3, 4, 2.0f);
    set(s, 0, 18, 19, 5.0f);
    set(s, 0, 19, 20, 3.0f);
    set(s, 1, 10, 12, 2.0f);
    EXPECT_FLOAT_EQ(analysis::band_contrast(s, s.mags, c.frame, c.lo, c.hi), c.want) << c.name;
  }
  // A magnitude matrix of the wrong shape is not read.
  const auto s = empty_spec({50.0f}, 20);
  EXPECT_EQ(analysis::band_contrast(s, std::vector<float>(5, 1.0f), 3, 30, 60), 0.0f);
}

struct FrameCase {
  double t;
  std::uint64_t frames;
  std::uint64_t want;
};

TEST(ContrastFrame, OneFrameAfterTheHit) {
  auto spec = empty_spec({50.0f}, 100);
  const FrameCase cases[] = {{0.0, 100, 1},  {0.104, 100, 11}, {0.105, 100, 12},
                             {-1.0, 100, 1}, {5.0, 100, 99},   {0.5, 0, 0}};
  for (const auto& c : cases) {
    spec.frames = c.frames;
    EXPECT_EQ(analysis::contrast_frame(spec, c.t, 100.0), c.want) << c.t;
  }
}

TEST(KickProfile, NeedsEightStrongKicksWithLowEnergy) {
  // 100 frames per second; each kick rises in the low band (1 → ratio denominators 1), the mid band
  // by 0.5 (ratio 0.25) and the high band by 0.2 (ratio 0.04).
  auto spec = empty_spec({100.0f, 3000.0f, 10000.0f}, 2000);
  std::vector<Hit> kicks;
  for (int k = 0; k < 9; ++k) {
    const double t = 1.0 + k;
    const auto f = static_cast<std::uint64_t>(t * 100.0);
    set(spec, 0, f, f + 20, 1.0f);
    set(spec, 1, f, f + 20, 0.5f);
    set(spec, 2, f, f + 20, 0.2f);
    kicks.push_back(hit(t, k == 8 ? 0.2f : 0.9f, HitKind::kick));  // the last one is too weak
  }
  const KickProfile seven = analysis::kick_profile(spec, std::span(kicks).subspan(1), 100.0);
  EXPECT_FALSE(seven.valid);
  EXPECT_EQ(seven.mid_ratio, 0.0f);
  const KickProfile eight = analysis::kick_profile(spec, kicks, 100.0);
  EXPECT_TRUE(eight.valid);
  EXPECT_FLOAT_EQ(eight.mid_ratio, 0.25f);
  EXPECT_FLOAT_EQ(eight.high_ratio, 0.2f * 0.2f);
}

struct HatCase {
  const char* name;
  int snares;    // strong snares, at 1, 2, 3, ... s
  float near_s;  // strength of the snare 10 ms before the hat (at 20 s)
  bool hat_stays;
};

TEST(HatsOnSnares, RemovedNextToStrongSnaresWithLittleHighBand) {
  const HatCase cases[] = {
      {"hat 10 ms after a strong snare is removed", 6, 0.5f, false},
      {"next to a snare of s 0.4 it stays", 6, 0.4f, true},
      {"with five strong snares nothing is removed", 4, 0.5f, true},
  };
  for (const auto& c : cases) {
    // Every snare rises equally in the 3 kHz and 10 kHz bands: ratio 1, limit 2.
    auto spec = empty_spec({3000.0f, 10000.0f}, 3000);
    std::vector<Hit> snares;
    const auto add_snare = [&](double t, float s) {
      const auto f = static_cast<std::uint64_t>(t * 100.0);
      set(spec, 0, f, f + 15, 1.0f);
      set(spec, 1, f, f + 15, 1.0f);
      snares.push_back(hit(t, s, HitKind::snare));
    };
    for (int k = 0; k < c.snares; ++k) add_snare(1.0 + k, 0.8f);
    add_snare(20.0, c.near_s);
    std::vector<Hit> hats{hit(20.01, 0.7f, HitKind::hat), hit(25.0, 0.7f, HitKind::hat)};
    analysis::remove_hats_on_snares(hats, snares, spec, 100.0);
    ASSERT_EQ(hats.size(), c.hat_stays ? 2u : 1u) << c.name;
    EXPECT_EQ(hats.back().t, 25.0) << c.name;
  }
}

struct BassCase {
  const char* name;
  double kick_before;  // seconds from the kick to the bass rise at 1.0 s; 0 for no kick
  std::uint64_t frames;
  std::size_t want;
};

TEST(DetectBass, MaskedAroundKicksAndNeedsFrames) {
  const BassCase cases[] = {
      {"alone", 0.0, 300, 1},
      {"50 ms after a kick of s 0.3", 0.05, 300, 0},
      {"80 ms after a kick of s 0.3", 0.08, 300, 1},
      {"31 frames", 0.0, 31, 0},
  };
  const Refiner none;  // no envelopes: attacks stay at the coarse times
  for (const auto& c : cases) {
    auto spec = empty_spec({80.0f}, c.frames);
    // At 100 frames per second a rise at frame 20 (or 100 for the longer song).
    const std::uint64_t f = c.frames > 100 ? 100 : 20;
    set(spec, 0, f, c.frames, 1.0f);
    std::vector<Hit> kicks;
    if (c.kick_before > 0.0)
      kicks.push_back(hit(static_cast<double>(f) / 100.0 - c.kick_before, 0.3f, HitKind::kick));
    const auto bass = analysis::detect_bass(spec, kicks, {}, none, 100.0);
    ASSERT_EQ(bass.size(), c.want) << c.name;
    if (!bass.empty()) {
      EXPECT_NEAR(bass[0].t, 1.005, 1e-9) << c.name;  // the plateau of two flux frames, half a frame on
      EXPECT_EQ(bass[0].kind, HitKind::bass);
      EXPECT_FLOAT_EQ(bass[0].s, 1.0f);
    }
  }
  EXPECT_TRUE(analysis::detect_bass(empty_spec({}, 300), {}, {}, none, 100.0).empty());
  EXPECT_TRUE(analysis::detect_bass(empty_spec({400.0f}, 300), {}, {}, none, 100.0).empty());
}

TEST(DetectHits, ZeroContrastAcceptsEveryPeak) {
  // A spectrogram of silence: every contrast is 0, so each kick, snare and hat candidate passes its
  // band test with value 0 and the floor of 0; the hits are the envelope's peaks, 20 ms apart or more.
  const auto spec = empty_spec({50.0f, 3000.0f, 10000.0f}, 400);
  std::vector<float> env(400, 0.0f);
  for (const std::uint64_t f : {50u, 150u, 250u}) env[f] = 1.0f;
  env[250] = 0.5f;
  const Refiner none;
  for (const HitKind kind : {HitKind::kick, HitKind::snare, HitKind::hat}) {
    const auto hits = analysis::detect_hits(env, kind, 9, 0.1f, 0.05f, none, spec, KickProfile{}, 100.0);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_DOUBLE_EQ(hits[0].t, 0.5);
    EXPECT_DOUBLE_EQ(hits[1].t, 1.5);
    EXPECT_DOUBLE_EQ(hits[2].t, 2.5);
    // Strength against the 0.98 quantile of the peak values (1.0).
    EXPECT_FLOAT_EQ(hits[2].s, 0.5f);
    EXPECT_EQ(hits[0].kind, kind);
  }
}

struct GapCase {
  const char* name;
  std::uint64_t second_rise;  // envelope index of the second sound's rise
  std::size_t want;
};

TEST(DetectHits, AttacksCloserThan20MsMerge) {
  // At 1000 frames and envelope values per second: onset peaks at 1.000 s and 1.050 s. The first
  // sound's attack envelope rises at 1.019 s; the second rises 15 or 25 ms after the first.
  const GapCase cases[] = {{"15 ms apart: one hit", 1035, 1}, {"25 ms apart: two hits", 1045, 2}};
  const auto spec = empty_spec({50.0f}, 2000);
  std::vector<float> env(2000, 0.0f);
  env[1000] = 1.0f;
  env[1050] = 0.9f;
  for (const auto& c : cases) {
    std::vector<float> attack(2000, 0.0f);
    for (std::size_t i = 1020; i < 1030; ++i) attack[i] = 5.0f - 0.45f * static_cast<float>(i - 1020);
    for (std::size_t i = 1030; i < c.second_rise; ++i) attack[i] = 0.5f;
    for (std::size_t i = c.second_rise; i < 1100; ++i) attack[i] = 2.0f;
    Refiner r;
    r.low_env = attack;
    r.high_env = attack;
    r.wide_env = attack;
    r.env_rate = 1000.0;
    const auto hits =
        analysis::detect_hits(env, HitKind::kick, 9, 0.1f, 0.05f, r, spec, KickProfile{}, 1000.0);
    ASSERT_EQ(hits.size(), c.want) << c.name;
    // The first: the quarter of the rise from 0 to 5 between 1.019 and 1.020, plus 1.8 ms.
    EXPECT_NEAR(hits[0].t, 1.01925 + 0.0018, 1e-9) << c.name;
    if (c.want == 2) {
      EXPECT_NEAR(hits[1].t, static_cast<double>(c.second_rise - 1) / 1000.0 + 0.0018, 1e-9) << c.name;
    }
  }
}

}  // namespace
}  // namespace tamrix
