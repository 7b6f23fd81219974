// The rhythm stages on generated music, after the real front end: the hits, tempo and beats
// found must be the ones the music was made of.
#include "analysis/signal/onset_features.hpp"
#include "analysis/signal/percussive.hpp"
#include "analysis/signal/spectrogram.hpp"
#include "analysis/signal/tempo_onset.hpp"
#include "analysis/rhythm/beats.hpp"
#include "analysis/rhythm/hits.hpp"
#include "analysis/rhythm/tempo.hpp"
#include "dsp/dsp.hpp"
#include "signals-extra/signals_extra.hpp"
#include "signals-structure/songs.hpp"
#include "signals/signals.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tamrix {
namespace {

constexpr std::uint32_t kRate = 44100;

struct Front {
  dsp::BandSpectrogram spec;
  std::vector<float> perc;
  analysis::OnsetFeatures features;
  std::vector<float> onset;
  double fps = 0.0;
};

Front front_end(const signals::Samples& x, std::uint32_t rate) {
  Front f;
  const std::uint64_t hop = analysis::frame_hop(rate);
  f.fps = analysis::frame_rate(rate, hop);
  f.spec = analysis::song_spectrogram(x, rate);
  f.perc = analysis::percussive(f.spec);
  f.features = analysis::onset_features(f.spec, f.perc, x, hop);
  f.onset = analysis::tempo_onset(f.features);
  return f;
}

struct Result {
  analysis::HitLists hits;
  std::vector<analysis::TempoSpan> spans;
  analysis::BeatTrack beats;
};

Result run(const signals::Samples& x, std::uint32_t rate = kRate) {
  const Front f = front_end(x, rate);
  Result r;
  r.spans = analysis::tempo_spans(f.onset, f.fps, std::nullopt, 55.0, 215.0);
  r.hits = analysis::find_hits(x, rate, f.spec, f.features, f.fps);
  const double duration = static_cast<double>(x.size()) / rate;
  r.beats =
      analysis::beat_stage(f.onset, r.spans, f.fps, duration, r.hits.kick, r.hits.onset, f.features.loud_db);
  return r;
}

// Distance from t to the nearest of the times.
double nearest(const std::vector<double>& times, double t) {
  double best = 1e9;
  for (const double v : times) best = std::min(best, std::abs(v - t));
  return best;
}

std::vector<double> times_of(const std::vector<Hit>& hits) {
  std::vector<double> out;
  for (const Hit& h : hits) out.push_back(h.t);
  return out;
}

// Every true time has a hit within `tolerance`, and every hit lies within `tolerance` of a true time.
void expect_on_times(const std::vector<Hit>& hits, const std::vector<double>& truth, double tolerance,
                     const char* what) {
  const auto found = times_of(hits);
  for (const double t : truth) EXPECT_LE(nearest(found, t), tolerance) << what << " missing at " << t;
  for (const double t : found) EXPECT_LE(nearest(truth, t), tolerance) << what << " extra at " << t;
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i].t - hits[i - 1].t, 0.02) << what;
}

std::vector<double> every(const std::vector<double>& beats, int from, int step) {
  std::vector<double> out;
  for (std::size_t i = static_cast<std::size_t>(from); i < beats.size();
       i += static_cast<std::size_t>(step)) {
    out.push_back(beats[i]);
  }
  return out;
}

TEST(Pipeline, SteadyDrumsGiveTheirHitsTempoAndBeats) {
  // 124 BPM: kick on beats 1 and 3, snare on 2 and 4, no hats; 36 s.
  const auto beats = signals::beat_times({{124.0, 72}}, 0.5);
  auto x = signals::silence(36.0, kRate);
  signals::DrumPattern pattern;
  pattern.hats_per_beat = 0;
  signals::add_drums(x, kRate, beats, pattern);
  const Result r = run(x);

  expect_on_times(r.hits.kick, every(beats, 0, 2), 0.004, "kick");
  expect_on_times(r.hits.snare, every(beats, 1, 2), 0.004, "snare");
  for (const double t : beats) EXPECT_LE(nearest(times_of(r.hits.onset), t), 0.005) << "onset at " << t;

  ASSERT_EQ(r.beats.tempo.size(), 1u);
  EXPECT_TRUE(r.beats.tempo[0].grid);
  EXPECT_NEAR(r.beats.tempo[0].bpm, 124.0, 0.05);
  EXPECT_EQ(r.beats.tempo[0].start, 0.0);
  EXPECT_EQ(r.beats.tempo[0].end, 36.0);
  // Every beat lies within a few milliseconds of a true beat, and nearly all true beats are there.
  ASSERT_GE(r.beats.beats.size(), beats.size() - 2);
  for (const double b : r.beats.beats) EXPECT_LE(nearest(beats, b), 0.004) << b;
  for (std::size_t i = 1; i < r.beats.beats.size(); ++i) EXPECT_GT(r.beats.beats[i], r.beats.beats[i - 1]);
}

TEST(Pipeline, OtherSampleRates) {
  // The same drums at 48 kHz and 22.05 kHz (FFT 2048 and 1024): kicks, snares, tempo and beats.
  for (const std::uint32_t rate : {48000u, 22050u}) {
    const auto beats = signals::beat_times({{132.0, 48}}, 0.4);
    auto x = signals::silence(22.5, rate);
    signals::DrumPattern pattern;
    pattern.hats_per_beat = 0;
    signals::add_drums(x, rate, beats, pattern);
    const Result r = run(x, rate);
    expect_on_times(r.hits.kick, every(beats, 0, 2), 0.004, "kick");
    expect_on_times(r.hits.snare, every(beats, 1, 2), 0.004, "snare");
    ASSERT_EQ(r.beats.tempo.size(), 1u) << rate;
    EXPECT_NEAR(r.beats.tempo[0].bpm, 132.0, 0.05) << rate;
    EXPECT_GE(r.beats.beats.size(), beats.size() - 2) << rate;
    for (const double b : r.beats.beats) EXPECT_LE(nearest(beats, b), 0.004) << rate << " " << b;
  }
}

TEST(Pipeline, HatsBetweenTheBeats) {
  // Kicks on every beat at 120 BPM and a hat half-way between them.
  const auto beats = signals::beat_times({{120.0, 40}}, 0.5);
  auto x = signals::silence(21.0, kRate);
  std::vector<double> hats;
  for (const double t : beats) {
    signals::add_kick(x, kRate, t);
    signals::add_hat(x, kRate, t + 0.25);
    hats.push_back(t + 0.25);
  }
  const Result r = run(x);
  expect_on_times(r.hits.hat, hats, 0.004, "hat");
  expect_on_times(r.hits.kick, beats, 0.004, "kick");
}

TEST(Pipeline, BassNotes) {
  // Bass notes of E3 to A3 (165 to 220 Hz) every 0.6 s. Their energy lies above the kick band, so
  // the kick detector leaves them to the bass detector. (A note below 135 Hz that starts out of
  // silence looks like a kick to the kick band test, and the bass list leaves out what is a kick.)
  const auto starts = signals::beat_times({{100.0, 24}}, 0.8);
  auto x = signals::silence(16.0, kRate);
  const double freqs[] = {165.0, 185.0, 196.0, 220.0};
  for (std::size_t i = 0; i < starts.size(); ++i)
    signals::add_bass_note(x, kRate, starts[i], 0.2, freqs[i % 4], 0.5f);
  const Result r = run(x);
  expect_on_times(r.hits.bass, starts, 0.005, "bass");
  EXPECT_TRUE(r.hits.kick.empty());
}

TEST(Pipeline, NoiseBurstsAreOnsets) {
  const std::vector<double> bursts{0.7, 1.9, 2.6, 4.05, 5.5, 6.25, 7.8};
  auto x = signals::silence(9.0, kRate);
  for (const double t : bursts) signals::add_noise_burst(x, kRate, t, 0.15, 0.5f);
  const Result r = run(x);
  expect_on_times(r.hits.onset, bursts, 0.004, "onset");
}

TEST(Pipeline, TempoChangeGivesTwoSegments) {
  // 118 BPM for 80 beats (about 40.7 s), then 136 BPM for 92 beats (about 40.6 s).
  const auto beats = signals::beat_times({{118.0, 80}, {136.0, 92}}, 0.5);
  const double change = beats[80];
  auto x = signals::silence(82.0, kRate);
  signals::DrumPattern pattern;
  pattern.hats_per_beat = 0;
  signals::add_drums(x, kRate, beats, pattern);
  const Result r = run(x);

  ASSERT_EQ(r.spans.size(), 2u);
  ASSERT_EQ(r.beats.tempo.size(), 2u);
  EXPECT_NEAR(r.beats.tempo[0].bpm, 118.0, 0.05);
  EXPECT_NEAR(r.beats.tempo[1].bpm, 136.0, 0.05);
  EXPECT_NEAR(r.beats.tempo[0].end, change, 0.6);
  EXPECT_EQ(r.beats.tempo[1].start, r.beats.tempo[0].end);
  EXPECT_EQ(r.beats.tempo[1].end, 82.0);
  for (const double b : r.beats.beats) EXPECT_LE(nearest(beats, b), 0.005) << b;
  EXPECT_GE(r.beats.beats.size(), beats.size() - 4);
  for (const auto& seg : r.beats.tempo) EXPECT_TRUE(seg.grid) << seg.start;
}

// Median distance of the times from their nearest true beat, in beat periods (0 to 0.5).
double median_beat_offset(const std::vector<double>& times, const std::vector<double>& truth, double period) {
  std::vector<double> offsets;
  for (const double t : times) offsets.push_back(nearest(truth, t) / period);
  return dsp::median(offsets);
}

struct OffBeatCase {
  const char* name;
  signals::Loop (*make)(int, double, std::uint32_t, double);
  double bpm;
  double kick_offset;  // of the loop's off-beat kicks, in periods after the beat
};

TEST(Pipeline, KicksBetweenTheBeatsLeaveTheBeatsWhereTheyAre) {
  // Most strong "kicks" of these loops lie between the beats; they outweigh the onsets on the beat,
  // so the best grid for them lies off the beat. The tracked beats follow the beat, and a grid that
  // would move them by more than an eighth of a beat is refused.
  const OffBeatCase cases[] = {
      {"bass notes on every off-beat", signals::offbeat_bass_loop, 124.0, 0.5},
      {"kicks on the swung and", signals::swung_kick_loop, 100.0, 2.0 / 3.0},
  };
  for (const auto& c : cases) {
    const signals::Loop loop = c.make(64, c.bpm, kRate, 0.5);
    const double period = 60.0 / c.bpm;
    const Result r = run(loop.samples);
    // The trap is there: strong kick hits off the beat.
    std::vector<double> off_beat;
    for (const double t : loop.beats) off_beat.push_back(t + c.kick_offset * period);
    std::size_t strong_off = 0;
    for (const Hit& k : r.hits.kick) strong_off += k.s > 0.3f && nearest(off_beat, k.t) < 0.02;
    EXPECT_GE(strong_off, loop.beats.size() / 2) << c.name;

    ASSERT_EQ(r.beats.tempo.size(), 1u) << c.name;
    EXPECT_NEAR(r.beats.tempo[0].bpm, c.bpm, 0.05) << c.name;
    EXPECT_FALSE(r.beats.tempo[0].grid) << c.name;
    const double offset = median_beat_offset(r.beats.beats, loop.beats, period);
    RecordProperty(std::string("beat_offset_") + c.name, std::to_string(offset));
    EXPECT_LT(offset, 0.02) << c.name;
    EXPECT_GE(r.beats.beats.size(), loop.beats.size() - 2) << c.name;
    const auto astray = std::count_if(r.beats.beats.begin(), r.beats.beats.end(),
                                      [&](double b) { return nearest(loop.beats, b) > 0.01; });
    EXPECT_EQ(astray, 0) << c.name;
  }
}

struct QuietCase {
  double db_under;                   // intro and build under the drop
  std::size_t min_found, max_found;  // of their 64 kicks
};

TEST(Pipeline, KicksOfAQuietIntroAndBuildAreFound) {
  // Against the whole song's kicks, those of an intro and build 15 dB under the drop would all fall
  // under the floor; against their neighbours they stand out. The last few before the drop have drop
  // kicks among their 12 nearest candidates and may still be lost. Kicks 22 dB under stay below a
  // hundredth of the song's kicks, the floor under every local one.
  const QuietCase cases[] = {{15.0, 58, 64}, {22.0, 0, 2}};
  for (const auto& c : cases) {
    using signals::SongPart;
    const auto quiet = static_cast<float>(std::pow(10.0, -c.db_under / 20.0));
    const std::vector<SongPart> parts = {
        {.bars = 8, .gain = quiet, .pad = true},
        {.bars = 8, .gain = quiet, .snare = true, .bass = true},
        {.bars = 16, .gain = 1.0f, .clap = true, .bass = true, .pad = true, .crash = true},
    };
    const signals::Song song = signals::make_song(parts, 126.0, kRate, 0.5, 0.5);
    const double drop = song.part_starts[2];
    const Result r = run(song.samples);

    std::vector<double> before, after;
    for (const double t : song.beats) (t < drop ? before : after).push_back(t);
    ASSERT_EQ(before.size(), 64u);
    const auto found = times_of(r.hits.kick);
    std::size_t found_before = 0;
    for (const double t : before) found_before += nearest(found, t) <= 0.004;
    RecordProperty("quiet_kicks_found_" + std::to_string(static_cast<int>(c.db_under)) + "dB",
                   std::to_string(found_before));
    EXPECT_GE(found_before, c.min_found) << c.db_under;
    EXPECT_LE(found_before, c.max_found) << c.db_under;
    for (const double t : after) EXPECT_LE(nearest(found, t), 0.004) << "drop kick missing at " << t;
    for (const double t : found) {
      if (t < drop) {
        EXPECT_LE(nearest(before, t), 0.004) << "extra quiet kick at " << t;
      }
    }
  }
}

TEST(Pipeline, SilenceHasNoHits) {
  const auto x = signals::silence(21.0, kRate);
  const Result r = run(x);
  EXPECT_TRUE(r.hits.kick.empty());
  EXPECT_TRUE(r.hits.snare.empty());
  EXPECT_TRUE(r.hits.hat.empty());
  EXPECT_TRUE(r.hits.onset.empty());
  EXPECT_TRUE(r.hits.bass.empty());
  ASSERT_EQ(r.spans.size(), 1u);
  EXPECT_DOUBLE_EQ(r.spans[0].bpm, 110.0);
  ASSERT_EQ(r.beats.tempo.size(), 1u);
  EXPECT_EQ(r.beats.tempo[0].end, 21.0);
  EXPECT_FALSE(r.beats.tempo[0].grid);
}

struct ShortCase {
  const char* name;
  double seconds;
};

TEST(Pipeline, TracksShorterThanTheWindows) {
  // Shorter than the tempo windows (10 s), the contrast window (16 frames) and the bass minimum (32 frames).
  const ShortCase cases[] = {{"3 s", 3.0}, {"0.15 s", 0.15}, {"0.05 s", 0.05}, {"one sample", 1.0 / kRate}};
  for (const auto& c : cases) {
    auto x = signals::silence(c.seconds, kRate);
    for (double t = 0.02; t < c.seconds; t += 0.5) signals::add_drums(x, kRate, std::vector<double>{t});
    const Result r = run(x);
    ASSERT_EQ(r.spans.size(), 1u) << c.name;
    EXPECT_EQ(r.beats.tempo.size(), 1u) << c.name;
    for (const auto* list : {&r.hits.kick, &r.hits.snare, &r.hits.hat, &r.hits.onset, &r.hits.bass}) {
      EXPECT_TRUE(std::is_sorted(list->begin(), list->end(), [](const Hit& a, const Hit& b) {
        return a.t < b.t;
      })) << c.name;
    }
    if (c.seconds * 200.0 < 32.0) {
      EXPECT_TRUE(r.hits.bass.empty()) << c.name;
    }
    for (const double b : r.beats.beats) {
      EXPECT_GE(b, 0.0);
      EXPECT_LT(b, c.seconds);
    }
  }
  // 3 s of drums still finds the kick at 0.02 s and 2.52 s.
  auto x = signals::silence(3.0, kRate);
  signals::add_kick(x, kRate, 0.52);
  signals::add_kick(x, kRate, 2.02);
  const Result r = run(x);
  expect_on_times(r.hits.kick, {0.52, 2.02}, 0.004, "kick");
}

}  // namespace
}  // namespace tamrix
