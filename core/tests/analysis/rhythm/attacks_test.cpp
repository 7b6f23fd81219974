#include "analysis/rhythm/attacks.hpp"

#include "signals/signals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace tamrix {
namespace {

using analysis::Biquad;
using analysis::Refiner;

// Steady-state gain of a filter at a frequency, measured on a long sine.
double gain_at(const Biquad& f, double freq, double sr) {
  std::vector<float> x(static_cast<std::size_t>(sr));
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / sr));
  }
  analysis::biquad_filter(x, f);
  double peak = 0.0;
  for (std::size_t i = x.size() / 2; i < x.size(); ++i)
    peak = std::max(peak, std::abs(static_cast<double>(x[i])));
  return peak;
}

TEST(Biquad, CornersAndPassBands) {
  const double sr = 44100.0;
  const auto low = analysis::biquad_lowpass(160.0, sr);
  const auto high = analysis::biquad_highpass(1800.0, sr);
  // Q = 1/1.414: Butterworth, −3 dB at the corner.
  EXPECT_NEAR(gain_at(low, 160.0, sr), std::sqrt(0.5), 0.01);
  EXPECT_NEAR(gain_at(low, 20.0, sr), 1.0, 0.01);
  EXPECT_LT(gain_at(low, 2000.0, sr), 0.01);
  EXPECT_NEAR(gain_at(high, 1800.0, sr), std::sqrt(0.5), 0.01);
  EXPECT_NEAR(gain_at(high, 12000.0, sr), 1.0, 0.01);
  EXPECT_LT(gain_at(high, 150.0, sr), 0.01);
}

TEST(FilteredEnvelope, QuarterRateBlockMaxima) {
  EXPECT_TRUE(analysis::filtered_envelope({}, Biquad{}, 4).empty());
  // The identity filter with a window of 1 leaves |x|; 10 values give 3 blocks, the last of 2.
  const std::vector<float> x{0, -1, 0, 0, 2, 0, 0, 0, 0, -3};
  EXPECT_EQ(analysis::filtered_envelope(x, Biquad{}, 1), (std::vector<float>{1, 2, 3}));
}

TEST(RefinerMake, EnvelopesAreTheZeroPhaseFilteredEnvelopes) {
  // The refiner's fused passes must give exactly the values of filtered_envelope for each filter.
  for (const std::uint32_t sr : {44100u, 22050u, 8000u}) {
    auto x = signals::silence(0.7, sr);
    signals::add_kick(x, sr, 0.1);
    signals::add_snare(x, sr, 0.3);
    signals::add_noise_burst(x, sr, 0.45, 0.2, 0.3f);
    x.resize(x.size() - 3);  // a last block shorter than 4
    const Refiner r = Refiner::make(x, sr);
    const double d = sr;
    const auto win = [&](double ms) {
      return static_cast<std::uint64_t>(std::max(std::round(d * ms / 1000.0), 1.0));
    };
    EXPECT_EQ(r.low_env, analysis::filtered_envelope(x, analysis::biquad_lowpass(160.0, d), win(4.0))) << sr;
    EXPECT_EQ(r.high_env, analysis::filtered_envelope(x, analysis::biquad_highpass(1800.0, d), win(1.0)))
        << sr;
    EXPECT_EQ(r.wide_env, analysis::filtered_envelope(x, analysis::biquad_highpass(40.0, d), win(1.5))) << sr;
    EXPECT_EQ(r.env_rate, d * 0.25);
    EXPECT_EQ(r.low_env.size(), (x.size() + 3) / 4);
  }
  const Refiner empty = Refiner::make({}, 44100);
  EXPECT_TRUE(empty.low_env.empty());
  EXPECT_TRUE(empty.wide_env.empty());
}

TEST(RefinerMake, BlockEdgesChangeNoValue) {
  // The refiner filters in blocks: lengths at and around block edges, shorter than one window,
  // and a few blocks long must still give exactly the one-pass envelopes.
  constexpr std::uint32_t sr = 44100;
  const std::size_t b = analysis::kRefinerBlock;
  auto song = signals::silence(3.5 * static_cast<double>(b) / sr, sr);
  for (double t = 0.01; t < 3.4 * static_cast<double>(b) / sr; t += 0.045) signals::add_kick(song, sr, t);
  signals::add_noise_burst(song, sr, 0.05, 0.2, 0.3f);
  const auto win = [](double ms) { return static_cast<std::uint64_t>(std::round(sr * ms / 1000.0)); };
  for (const std::size_t n :
       {std::size_t{1}, std::size_t{5}, std::size_t{40}, b - 1, b, b + 1, 2 * b + 88, 3 * b, 3 * b + 3}) {
    const std::span<const float> x(song.data(), n);
    const Refiner r = Refiner::make(x, sr);
    EXPECT_EQ(r.low_env, analysis::filtered_envelope(x, analysis::biquad_lowpass(160.0, sr), win(4.0))) << n;
    EXPECT_EQ(r.high_env, analysis::filtered_envelope(x, analysis::biquad_highpass(1800.0, sr), win(1.0)))
        << n;
    EXPECT_EQ(r.wide_env, analysis::filtered_envelope(x, analysis::biquad_highpass(40.0, sr), win(1.5))) << n;
  }
}

TEST(RefinerMake, WorkersGiveTheSameEnvelopes) {
  // Spread over workers in rounds of blocks, the refiner must still give exactly its serial
  // values: songs shorter than a round, of a round and a bit, and of several rounds with a short
  // last block, for several worker counts.
  constexpr std::uint32_t sr = 44100;
  const std::size_t b = analysis::kRefinerBlock;
  auto song = signals::silence(75.5 * static_cast<double>(b) / sr, sr);
  for (double t = 0.02; t < 75.0 * static_cast<double>(b) / sr; t += 0.23) {
    signals::add_kick(song, sr, t);
    signals::add_snare(song, sr, t + 0.11);
  }
  const auto runner = [](std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&task, i] { task(i); });
    for (auto& t : threads) t.join();
  };
  for (const std::size_t n : {5 * b + 17, 33 * b, song.size()}) {
    const std::span<const float> x(song.data(), n);
    const Refiner serial = Refiner::make(x, sr);
    for (const std::size_t width : {std::size_t{2}, std::size_t{5}, std::size_t{9}}) {
      const Refiner spread = Refiner::make(x, sr, dsp::Tasks{runner, width});
      EXPECT_EQ(spread.low_env, serial.low_env) << n << " " << width;
      EXPECT_EQ(spread.high_env, serial.high_env) << n << " " << width;
      EXPECT_EQ(spread.wide_env, serial.wide_env) << n << " " << width;
    }
  }
}

// A refiner whose three envelopes are the given values at 1000 values per second.
Refiner refiner_of(std::vector<float> env) {
  Refiner r;
  r.low_env = env;
  r.high_env = env;
  r.wide_env = env;
  r.env_rate = 1000.0;
  return r;
}

struct AttackCase {
  const char* name;
  HitKind kind;
  double coarse;
  double want;
};

TEST(RefinerAttack, QuarterRiseCrossing) {
  // Foot 0 at index 0, peak 5 at index 12: level 1.25 is crossed between index 10 (1) and 11 (3),
  // at 10 + (1.25 − 1) / (3 − 1) = 10.125 values.
  std::vector<float> env(40, 0.0f);
  const float rise[] = {1, 3, 5, 5, 4, 3, 2, 1};
  for (int i = 0; i < 8; ++i) env[10 + i] = rise[i];
  const Refiner r = refiner_of(env);
  const AttackCase cases[] = {
      {"onset", HitKind::onset, 0.012, 0.010125},
      {"hat", HitKind::hat, 0.012, 0.010125},
      {"kick adds 1.8 ms", HitKind::kick, 0.012, 0.010125 + 0.0018},
      {"bass adds 1.8 ms", HitKind::bass, 0.012, 0.010125 + 0.0018},
      // lo = round(0.031 × 1000) = 31 lies past the peak: the window 31 ... 39 is flat zeros.
      {"window after the rise", HitKind::onset, 0.051, 0.051},
      // lo = round(0.5 × 1000) = 500 ≥ hi = 39.
      {"window past the end", HitKind::kick, 0.52, 0.52},
  };
  for (const auto& c : cases) EXPECT_NEAR(r.attack(c.kind, c.coarse), c.want, 1e-12) << c.name;
}

TEST(RefinerAttack, SmallRisesAndEmptyEnvelopesKeepTheTime) {
  // Peak 1.15 × foot is not a rise: the time stays, and a kick gets no 1.8 ms either.
  std::vector<float> env(40, 1.0f);
  for (int i = 12; i < 20; ++i) env[i] = 1.15f;
  EXPECT_EQ(refiner_of(env).attack(HitKind::kick, 0.013), 0.013);
  EXPECT_EQ(refiner_of({}).attack(HitKind::snare, 0.5), 0.5);
  EXPECT_EQ(refiner_of(std::vector<float>(100, 0.0f)).attack(HitKind::onset, 0.05), 0.05);
}

struct SoundCase {
  const char* name;
  HitKind kind;
  void (*add)(signals::Samples&, std::uint32_t, double);
  double tolerance;  // seconds, after the attack (the quarter-rise point lies just after the start)
};

TEST(RefinerAttack, FindsTheStartOfRealSounds) {
  constexpr std::uint32_t sr = 44100;
  const double t0 = 1.2345;
  const SoundCase cases[] = {
      {"kick", HitKind::kick,
       [](signals::Samples& x, std::uint32_t r, double t) { signals::add_kick(x, r, t); }, 0.005},
      {"snare", HitKind::snare,
       [](signals::Samples& x, std::uint32_t r, double t) { signals::add_snare(x, r, t); }, 0.003},
      {"hat", HitKind::hat, [](signals::Samples& x, std::uint32_t r, double t) { signals::add_hat(x, r, t); },
       0.003},
      {"noise onset", HitKind::onset,
       [](signals::Samples& x, std::uint32_t r, double t) { signals::add_noise_burst(x, r, t, 0.1, 0.5f); },
       0.004},
  };
  for (const auto& c : cases) {
    auto x = signals::silence(2.5, sr);
    c.add(x, sr, t0);
    const Refiner r = Refiner::make(x, sr);
    // Coarse times as a 5 ms frame grid might give them, before and after the attack.
    for (const double coarse : {t0 - 0.012, t0 + 0.004, t0 + 0.012}) {
      const double t = r.attack(c.kind, coarse);
      // The centred RMS window lets the rise show up to half a window (0.5 to 2 ms) early.
      EXPECT_GE(t, t0 - 0.001) << c.name << " from " << coarse;
      EXPECT_LE(t, t0 + c.tolerance) << c.name << " from " << coarse;
    }
  }
}

TEST(BandBurst, EnergyOfTheWindowThatExists) {
  // 1000 Hz, 100 samples: at t = 0.091 the window is samples 91 ... 99 (9 of them); at 0.092 only 8.
  std::vector<float> x(100);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i % 2 == 0) ? 0.5f : -0.5f;
  EXPECT_GT(analysis::band_burst(x, 1000, 100.0, 450.0, 0.091), 0.0);
  EXPECT_EQ(analysis::band_burst(x, 1000, 100.0, 450.0, 0.092), 0.0);
  EXPECT_EQ(analysis::band_burst(x, 1000, 100.0, 450.0, 2.0), 0.0);
  EXPECT_EQ(analysis::band_burst({}, 1000, 100.0, 450.0, 0.0), 0.0);

  // A 3 kHz burst carries energy in a 2 to 4 kHz band and almost none in 100 to 300 Hz.
  constexpr std::uint32_t sr = 44100;
  auto y = signals::silence(1.0, sr);
  signals::add_tone(y, sr, 0.5, 0.1, 3000.0, 0.5f);
  const double in_band = analysis::band_burst(y, sr, 2000.0, 4000.0, 0.5);
  const double out_band = analysis::band_burst(y, sr, 100.0, 300.0, 0.5);
  // 60 ms of a 0.5 sine is 0.125 × 2646 samples; the two Butterworth slopes pass 3 kHz with power
  // 1 / (1 + (2/3)^4) and 1 / (1 + (3/4)^4).
  const double power = 1.0 / (1.0 + std::pow(2.0 / 3.0, 4)) / (1.0 + std::pow(0.75, 4));
  EXPECT_NEAR(in_band, 0.125 * 0.06 * sr * power, 0.05 * 0.125 * 0.06 * sr * power);
  EXPECT_LT(out_band, 0.01 * in_band);
}

}  // namespace
}  // namespace tamrix
