#include "analysis/stems.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "signals/signals.hpp"

namespace tamrix {
namespace {

constexpr std::uint32_t kRate = 22050;

// Sung notes with silence between them: a tone and its octave, short fades.
signals::Samples vocal_stem(double seconds, std::span<const double> starts, float gain = 0.3f,
                            std::uint32_t rate = kRate) {
  signals::Samples x = signals::silence(seconds, rate);
  double f = 330.0;
  for (const double t : starts) {
    signals::add_tone(x, rate, t, 0.6, f, gain, 0.005);
    signals::add_tone(x, rate, t, 0.6, 2.0 * f, gain * 0.5f, 0.005);
    f = f == 330.0 ? 392.0 : 330.0;
  }
  return x;
}

signals::Samples bass_stem(double seconds, std::span<const double> starts, std::uint32_t rate = kRate) {
  signals::Samples x = signals::silence(seconds, rate);
  for (const double t : starts) signals::add_bass_note(x, rate, t, 0.35, 55.0, 0.5f);
  return x;
}

Hit hit(double t, HitKind kind, float s) {
  Hit h;
  h.t = t;
  h.kind = kind;
  h.s = s;
  h.p = s;
  h.b = t / 0.5;
  return h;
}

// A finished analysis of a 6 s song at 120 BPM with a few hits of every mix kind and an old vocal hit.
Analysis mix_analysis() {
  Analysis a;
  a.duration = 6.0;
  a.sr = 44100;
  a.bpm = 120.0;
  a.tempo = {{0.0, 6.0, 120.0, true, 0.5}};
  for (int i = 0; i < 12; ++i)
    a.beats.push_back({0.5 * i, i / 4, static_cast<std::uint8_t>(i % 4 + 1), 0.5f});
  a.hits = {hit(0.0, HitKind::kick, 1.0f), hit(0.25, HitKind::bass, 0.6f), hit(1.0, HitKind::vocal, 0.7f),
            hit(1.0, HitKind::kick, 0.9f), hit(2.0, HitKind::snare, 0.8f), hit(3.1, HitKind::bass, 0.5f)};
  a.sections = {{0.0, 6.0, 3, 0.0f, SectionKind::verse}};
  a.events = {{EventKind::fill, 5.0, 5.9, 0.5f}};
  a.wave.peak = {1, 2, 3};
  return a;
}

std::vector<Hit> of_kind(const Analysis& a, HitKind kind) {
  std::vector<Hit> out;
  for (const Hit& h : a.hits) {
    if (h.kind == kind) out.push_back(h);
  }
  return out;
}

std::vector<double> beat_times(const Analysis& a) {
  std::vector<double> t;
  for (const Beat& b : a.beats) t.push_back(b.t);
  return t;
}

// Every found time lies near one expected time and every expected time has a hit.
void expect_times(const std::vector<Hit>& hits, std::span<const double> expected, double tol) {
  ASSERT_EQ(hits.size(), expected.size());
  for (std::size_t i = 0; i < hits.size(); ++i) EXPECT_NEAR(hits[i].t, expected[i], tol) << i;
}

const std::vector<double> kNotes{1.0, 2.5, 4.0, 5.2};
const std::vector<double> kBassNotes{0.5, 1.5, 2.5, 3.5, 4.5};

TEST(StemHits, VocalEntriesAfterSilence) {
  const Analysis a = mix_analysis();
  const auto hits = analysis::stem_hits(vocal_stem(6.0, kNotes), kRate, beat_times(a), HitKind::vocal);
  expect_times(hits, kNotes, 0.03);
  for (const Hit& h : hits) {
    EXPECT_EQ(h.kind, HitKind::vocal);
    EXPECT_GE(h.s, 0.85f);  // each entry follows a quiet stretch
    EXPECT_EQ(h.a, 0.0f);
    EXPECT_GT(h.p, 0.0f);
    EXPECT_LE(h.p, 1.0f);
    EXPECT_NEAR(h.b, h.t / 0.5, 1e-9);
  }
}

TEST(StemHits, BassNotes) {
  const auto hits = analysis::stem_hits(bass_stem(6.0, kBassNotes), kRate, {}, HitKind::bass);
  expect_times(hits, kBassNotes, 0.03);
  for (const Hit& h : hits) EXPECT_EQ(h.b, 0.0);  // no beats: position 0
}

TEST(StemHits, NothingFromShortQuietOrEmptyStems) {
  // 0.99 s of notes, notes at about -49 dB, silence and nothing.
  EXPECT_TRUE(
      analysis::stem_hits(vocal_stem(0.99, std::vector<double>{0.1}), kRate, {}, HitKind::vocal).empty());
  EXPECT_TRUE(analysis::stem_hits(vocal_stem(6.0, kNotes, 0.004f), kRate, {}, HitKind::vocal).empty());
  EXPECT_TRUE(analysis::stem_hits(signals::silence(3.0, kRate), kRate, {}, HitKind::bass).empty());
  EXPECT_TRUE(analysis::stem_hits({}, kRate, {}, HitKind::vocal).empty());
  // A rate of 0 counts as 1 Hz: no band fits, nothing is found, nothing breaks.
  EXPECT_TRUE(analysis::stem_hits(signals::Samples(3000, 0.25f), 0, {}, HitKind::vocal).empty());
}

TEST(WithStems, ReplacesVocalAndBassHitsAndKeepsTheRest) {
  const Analysis mix = mix_analysis();
  const Analysis out = analysis::with_stems(mix, vocal_stem(6.0, kNotes), bass_stem(6.0, kBassNotes), kRate);
  EXPECT_TRUE(out.vocals);
  // Everything but the hits is the mix's.
  Analysis rest = out;
  rest.hits = mix.hits;
  rest.vocals = false;
  EXPECT_EQ(rest, mix);

  expect_times(of_kind(out, HitKind::vocal), kNotes, 0.03);
  expect_times(of_kind(out, HitKind::bass), kBassNotes, 0.03);
  // Kept hits unchanged, in order.
  std::vector<Hit> kept;
  for (const Hit& h : out.hits) {
    if (h.kind != HitKind::vocal && h.kind != HitKind::bass) kept.push_back(h);
  }
  const std::vector<Hit> expected_kept{mix.hits[0], mix.hits[3], mix.hits[4]};
  EXPECT_EQ(kept, expected_kept);
  EXPECT_TRUE(
      std::is_sorted(out.hits.begin(), out.hits.end(), [](const Hit& x, const Hit& y) { return x.t < y.t; }));

  // Applying it again replaces the same hits with the same hits.
  const Analysis twice =
      analysis::with_stems(out, vocal_stem(6.0, kNotes), bass_stem(6.0, kBassNotes), kRate);
  EXPECT_EQ(twice, out);
}

TEST(WithStems, ShortOrMissingBassKeepsTheMixBass) {
  const Analysis mix = mix_analysis();
  const std::vector<Hit> mix_bass = of_kind(mix, HitKind::bass);
  const signals::Samples vocals = vocal_stem(6.0, kNotes, 0.3f, 44100);
  // 0.9 s at 44100 Hz: under a second.
  const signals::Samples short_bass = bass_stem(0.9, std::vector<double>{0.1}, 44100);
  ASSERT_EQ(short_bass.size(), 39690u);
  for (const auto& bass : {short_bass, signals::Samples{}}) {
    const Analysis out = analysis::with_stems(mix, vocals, bass, 44100);
    EXPECT_EQ(of_kind(out, HitKind::bass), mix_bass);
    expect_times(of_kind(out, HitKind::vocal), kNotes, 0.03);
    EXPECT_TRUE(out.vocals);
  }
}

TEST(WithStems, ShortVocalsRemoveTheOldVocalHits) {
  const Analysis mix = mix_analysis();
  const Analysis out = analysis::with_stems(mix, vocal_stem(0.5, std::vector<double>{0.1}), {}, kRate);
  EXPECT_TRUE(of_kind(out, HitKind::vocal).empty());
  EXPECT_TRUE(out.vocals);
  EXPECT_EQ(out.hits.size(), mix.hits.size() - 1);
}

}  // namespace
}  // namespace tamrix
