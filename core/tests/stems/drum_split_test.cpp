/*
 * Checks split_drums on synthetic loops whose kick, snare and hat are also kept apart, so an
 * output track can be held against the very sound that went into the mix. drum_loop builds the
 * parts and their sum, match turns the difference between a track and its source into one ratio,
 * and energy serves both that ratio and the shares measured for a lone instrument. Further tests
 * need the three tracks to sum to the input and to come out byte for byte the same on different
 * thread counts.
 */
#include "stems/drum_split.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "signals/signals.hpp"

namespace tamrix::stems {
namespace {

constexpr std::uint32_t kRate = 22050;

double energy(std::span<const float> x) {
  double e = 0.0;
  for (const float v : x) e += static_cast<double>(v) * v;
  return e;
}

// Four bars at 120 BPM of one instrument or of all three, each instrument also kept alone.
struct Loop {
  signals::Samples kick;
  signals::Samples snare;
  signals::Samples hat;
  signals::Samples mix;
};

// A beat lasts 0.5 s at 120 BPM, so seconds * 2 is the beat count: 16 for 8 s, and 18 for 9.3 s
// because the cast drops the fraction. Kicks fall on even beats, snares on odd ones, and a hat
// 0.25 s after each beat, halfway to the next.
Loop drum_loop(double seconds = 8.0) {
  Loop l;
  l.kick = l.snare = l.hat = signals::silence(seconds, kRate);
  const auto beats = signals::beat_times({{120.0, static_cast<int>(seconds * 2)}}, 0.0);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    if (i % 2 == 0) signals::add_kick(l.kick, kRate, beats[i]);
    if (i % 2 == 1) signals::add_snare(l.snare, kRate, beats[i], 0.6f, static_cast<std::uint32_t>(i + 1));
    signals::add_hat(l.hat, kRate, beats[i] + 0.25, 0.4f, static_cast<std::uint32_t>(100 + i));
  }
  l.mix.resize(l.kick.size());
  for (std::size_t i = 0; i < l.mix.size(); ++i) l.mix[i] = l.kick[i] + l.snare[i] + l.hat[i];
  return l;
}

// How much of the source the track holds: source energy over the energy of what differs.
double match(std::span<const float> track, std::span<const float> source) {
  // A silent track leaves the whole source as difference and gives about 1; a result of 4 means
  // the error holds a quarter of the source's energy. The track's length bounds the loop, so the
  // source must be at least as long.
  double diff = 0.0;
  for (std::size_t i = 0; i < track.size(); ++i) {
    const double d = static_cast<double>(track[i]) - source[i];
    diff += d * d;
  }
  // The small term keeps an exact match from dividing by zero.
  return energy(source) / (diff + 1e-12);
}

TEST(DrumSplit, EachInstrumentLandsInItsTrack) {
  const Loop l = drum_loop();
  const DrumTracks out = split_drums(l.mix, kRate, 3);
  // Fatal checks, because match would read past the end of a source shorter than its track.
  ASSERT_EQ(out.kick.size(), l.mix.size());
  ASSERT_EQ(out.snare.size(), l.mix.size());
  ASSERT_EQ(out.hat.size(), l.mix.size());
  const double kick = match(out.kick, l.kick);
  const double snare = match(out.snare, l.snare);
  const double hat = match(out.hat, l.hat);
  // Each track is closer to its own instrument than silence is (ratio 1), by a wide margin.
  EXPECT_GT(kick, 4.0) << kick;
  EXPECT_GT(snare, 4.0) << snare;
  EXPECT_GT(hat, 2.0) << hat;
}

TEST(DrumSplit, OneInstrumentAloneStaysInItsOwnTrack) {
  const Loop l = drum_loop(6.0);
  struct Case {
    const char* name;
    const signals::Samples* input;
    std::vector<float> DrumTracks::*own;
  };
  // Each case pairs an input part with the member pointer of the track it belongs in. The share is
  // taken of the energy in the three outputs, not of the input's, so it measures leakage between
  // tracks and not loudness.
  for (const Case c : {Case{"kick", &l.kick, &DrumTracks::kick}, Case{"snare", &l.snare, &DrumTracks::snare},
                       Case{"hat", &l.hat, &DrumTracks::hat}}) {
    const DrumTracks out = split_drums(*c.input, kRate, 2);
    const double own = energy(out.*(c.own));
    const double all = energy(out.kick) + energy(out.snare) + energy(out.hat);
    EXPECT_GT(own / all, 0.75) << c.name << ": " << own / all;
  }
}

TEST(DrumSplit, TracksAddUpToTheInput) {
  const Loop l = drum_loop(3.0);
  const DrumTracks out = split_drums(l.mix, kRate, 2);
  for (std::size_t i = 0; i < l.mix.size(); ++i)
    ASSERT_NEAR(out.kick[i] + out.snare[i] + out.hat[i], l.mix[i], 1e-5) << i;
}

// Compares bit patterns, since == on floats would let 0.0 pass for -0.0.
bool same_bytes(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(DrumSplit, SameBytesForEveryThreadCountAndEveryRun) {
  // Long enough for many frame blocks, with a length that cuts them unevenly.
  const Loop l = drum_loop(9.3);
  const DrumTracks one = split_drums(l.mix, kRate, 1);
  // The 1 repeats the reference run, so a result that changes from run to run shows up even
  // without a change of thread count.
  for (const std::size_t threads : {1u, 4u, 40u}) {
    const DrumTracks other = split_drums(l.mix, kRate, threads);
    EXPECT_TRUE(same_bytes(one.kick, other.kick)) << threads;
    EXPECT_TRUE(same_bytes(one.snare, other.snare)) << threads;
    EXPECT_TRUE(same_bytes(one.hat, other.hat)) << threads;
  }
}

TEST(DrumSplit, EmptyAndSilentInput) {
  const DrumTracks empty = split_drums({}, kRate, 4);
  EXPECT_TRUE(empty.kick.empty() && empty.snare.empty() && empty.hat.empty());
  const std::vector<float> quiet(5000, 0.0f);
  const DrumTracks silent = split_drums(quiet, kRate, 4);
  EXPECT_EQ(silent.kick, quiet);
  EXPECT_EQ(silent.snare, quiet);
  EXPECT_EQ(silent.hat, quiet);
  // Three samples are far shorter than the other inputs; only the lengths of the result are
  // checked.
  const std::vector<float> tiny{0.5f, -0.5f, 0.25f};
  const DrumTracks three = split_drums(tiny, kRate, 4);
  EXPECT_EQ(three.kick.size(), 3u);
  EXPECT_EQ(three.hat.size(), 3u);
}

TEST(DrumSplit, HigherRatesUseTheLargerTransform) {
  // At 44.1 kHz the hat band and the gates move with the bins; the split still holds.
  constexpr std::uint32_t rate = 44100;
  signals::Samples kick = signals::silence(4.0, rate);
  signals::Samples hat = signals::silence(4.0, rate);
  for (int i = 0; i < 8; ++i) {
    signals::add_kick(kick, rate, 0.5 * i);
    signals::add_hat(hat, rate, 0.5 * i + 0.25, 0.4f, static_cast<std::uint32_t>(i + 9));
  }
  signals::Samples mix(kick.size());
  for (std::size_t i = 0; i < mix.size(); ++i) mix[i] = kick[i] + hat[i];
  const DrumTracks out = split_drums(mix, rate, 2);
  EXPECT_GT(match(out.kick, kick), 4.0);
  EXPECT_GT(match(out.hat, hat), 2.0);
}

}  // namespace
}  // namespace tamrix::stems
