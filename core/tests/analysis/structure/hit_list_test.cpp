#include "analysis/structure/hit_list.hpp"

#include <gtest/gtest.h>

#include "beat_grid.hpp"

#include <cmath>

namespace tamrix {
namespace {

using structure_test::kFps;

Hit hit(double t, HitKind kind, float s) { return {.t = t, .kind = kind, .s = s}; }

TEST(AssembleHits, JoinsTheKindsInOrderAndSetsPositions) {
  const std::vector<Hit> kicks{hit(1.0, HitKind::kick, 1.0f), hit(2.0, HitKind::kick, 1.0f)};
  const std::vector<Hit> snares{hit(1.0, HitKind::snare, 0.5f)};
  const std::vector<Hit> claps{hit(1.5, HitKind::clap, 0.5f)};
  const std::vector<Hit> hats{hit(0.25, HitKind::hat, 0.5f), hit(1.0, HitKind::hat, 0.5f)};
  const std::vector<Hit> bass{hit(1.0, HitKind::bass, 0.5f)};
  const std::vector<double> beats{1.0, 1.5, 2.0};
  const dsp::BandSpectrogram spec;
  const std::vector<Hit> out =
      analysis::assemble_hits({kicks, snares, claps, hats, {}, bass}, beats, 4, kFps, spec, {}, {});
  ASSERT_EQ(out.size(), 7u);
  const std::vector<std::pair<double, HitKind>> expected{
      {0.25, HitKind::hat}, {1.0, HitKind::kick}, {1.0, HitKind::snare}, {1.0, HitKind::hat},
      {1.0, HitKind::bass}, {1.5, HitKind::clap}, {2.0, HitKind::kick}};
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].t, expected[i].first) << i;
    EXPECT_EQ(out[i].kind, expected[i].second) << i;
  }
  EXPECT_DOUBLE_EQ(out[0].b, -1.5);  // extrapolated before the first beat
  EXPECT_DOUBLE_EQ(out[5].b, 1.0);
  EXPECT_TRUE(analysis::assemble_hits({}, beats, 4, kFps, spec, {}, {}).empty());
}

struct LocalCase {
  const char* name;
  float s;
  float p;
};

class LoneHitStrength : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LoneHitStrength, ItsOwnWindow) {
  std::vector<Hit> hits{hit(1.0, HitKind::vocal, GetParam().s)};
  analysis::normalize_hit_strengths(hits);
  EXPECT_FLOAT_EQ(hits[0].p, GetParam().p) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Cases, LoneHitStrength,
                         ::testing::Values(LocalCase{"strong", 0.8f, 1.0f},
                                           LocalCase{"at_floor", 0.05f, 1.0f},
                                           LocalCase{"below_floor", 0.02f, 0.4f},
                                           LocalCase{"zero", 0.0f, 0.0f}));

TEST(NormalizeHitStrengths, QuietPassagesReachOneAndKindsStaySeparate) {
  std::vector<Hit> hits;
  for (int i = 0; i < 20; ++i) hits.push_back(hit(0.5 * i, HitKind::kick, 1.0f));         // 0 ... 9.5 s
  for (int i = 0; i < 20; ++i) hits.push_back(hit(20.0 + 0.5 * i, HitKind::kick, 0.2f));  // 20 ... 29.5 s
  hits.push_back(hit(20.1, HitKind::snare, 0.5f));
  analysis::normalize_hit_strengths(hits);
  for (const Hit& h : hits) EXPECT_FLOAT_EQ(h.p, 1.0f) << h.t;
  // Within 4 s of a loud hit a weak one is measured against it.
  std::vector<Hit> mixed{hit(0.0, HitKind::hat, 1.0f), hit(3.9, HitKind::hat, 0.25f),
                         hit(8.0, HitKind::hat, 0.25f)};
  analysis::normalize_hit_strengths(mixed);
  EXPECT_FLOAT_EQ(mixed[1].p, 0.25f);
  EXPECT_FLOAT_EQ(mixed[2].p, 1.0f);
}

struct AccentCase {
  const char* name;
  float s;
  float a;
};

class LoneOnsetAccent : public ::testing::TestWithParam<AccentCase> {};

// One onset on flat curves: no echo (repetition 1), no loudness jump, no contrast, no brightening,
// so a is the strength ramp times 0.45 times the repetition ln((s + 0.02) / 0.1) / ln 3 (at most 1).
TEST_P(LoneOnsetAccent, RampTimesRepetition) {
  std::vector<Hit> hits{hit(1.0, HitKind::kick, 1.0f), hit(1.0, HitKind::onset, GetParam().s)};
  const std::vector<float> flat(300, -20.0f);
  analysis::onset_accents(hits, 4, kFps, dsp::BandSpectrogram{}, flat, flat);
  EXPECT_NEAR(hits[1].a, GetParam().a, 1e-5) << GetParam().name;
  EXPECT_EQ(hits[0].a, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Cases, LoneOnsetAccent,
                         ::testing::Values(AccentCase{"full_ramp", 0.5f, 0.45f},
                                           AccentCase{"ramp_ends", 0.35f, 0.45f},
                                           AccentCase{"too_weak", 0.1f, 0.0f},
                                           // x = 0.4: r = 0.16 × 2.2 = 0.352; repetition ln 2.2 / ln 3
                                           AccentCase{"mid_ramp", 0.2f, 0.352f * 0.45f * 0.717676f}));

TEST(OnsetAccents, RepeatedOnsetsScoreLowerThanALoudBrightOne) {
  // Onsets with beat positions every four beats (one bar) of equal strength echo each other; the
  // last one follows a 20 dB rise in loudness and brightness and has no equal in the bars before.
  std::vector<Hit> hits;
  for (int i = 0; i < 6; ++i) {
    Hit h = hit(2.0 * i, HitKind::onset, 0.5f);
    h.b = 4.0 * i;
    hits.push_back(h);
  }
  hits.back().s = 1.0f;
  std::vector<float> loud(1300, -30.0f), high(1300, 0.0f);
  for (std::size_t f = 1000; f < 1300; ++f) {
    loud[f] = -10.0f;
    high[f] = 2.0f;
  }
  analysis::onset_accents(hits, 4, kFps, dsp::BandSpectrogram{}, loud, high);
  // The repeated ones: ln(0.52 / 0.6) / ln 3 < 0, so only the ramp and nothing else.
  for (int i = 1; i < 5; ++i) EXPECT_NEAR(hits[i].a, 0.0f, 1e-6) << i;
  // The last: repetition ln(1.02 / 0.6) / ln 3, loudness jump 1, brightness 1.
  const float rep = std::log(1.02f / 0.6f) / std::log(3.0f);
  EXPECT_NEAR(hits[5].a, 0.45f * rep + 0.2f + 0.2f, 1e-5);
}

TEST(OnsetAccents, EmptyCurvesAndSpectrogramDoNotFail) {
  std::vector<Hit> hits{hit(0.0, HitKind::onset, 1.0f), hit(100.0, HitKind::onset, 1.0f)};
  analysis::onset_accents(hits, 0, kFps, dsp::BandSpectrogram{}, {}, {});
  for (const Hit& h : hits) {
    EXPECT_GE(h.a, 0.0f);
    EXPECT_LE(h.a, 1.0f);
  }
}

}  // namespace
}  // namespace tamrix
