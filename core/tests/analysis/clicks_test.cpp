// The whole analysis on click tracks and on the self-check track, with and without a tempo hint:
// tempo, grid flag, beat count and beats on the clicks.
#include "analysis/analyze.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "analysis/test_track.hpp"
#include "signals/signals.hpp"

namespace tamrix {
namespace {

struct Track {
  decode::MonoAudio audio;
  std::vector<double> clicks;
};

Track click_track(double bpm, int clicks, double start, std::uint32_t rate) {
  Track t;
  t.clicks = signals::beat_times({{bpm, clicks}}, start);
  t.audio.rate = rate;
  t.audio.samples = signals::silence(start + clicks * 60.0 / bpm + 0.5, rate);
  signals::add_clicks(t.audio.samples, rate, t.clicks);
  return t;
}

Track self_check_track() {
  Track t;
  t.audio.rate = testing::kTrackRate;
  t.audio.samples = testing::track_samples();
  t.clicks = testing::track_beat_times();
  return t;
}

Analysis analyse(const Track& t, std::optional<double> hint) {
  analysis::AnalyzeOptions options;
  options.hint = hint;
  options.bpm_min = 55.0;
  options.bpm_max = 215.0;
  options.beats_per_bar = 4;
  return analysis::analyze(t.audio, options, {});
}

// The largest distance from a beat to its nearest click.
double worst_beat(const Analysis& a, const std::vector<double>& clicks) {
  double worst = 0.0;
  for (const Beat& b : a.beats) {
    double nearest = 1e9;
    for (const double c : clicks) nearest = std::min(nearest, std::abs(c - b.t));
    worst = std::max(worst, nearest);
  }
  return worst;
}

struct FullTempoCase {
  const char* name;
  Track (*make)();
  std::optional<double> hint;
  double bpm;
  std::size_t beats;
};

TEST(ClickTracks, GridOnEveryClick) {
  const FullTempoCase cases[] = {
      {"120 BPM at 44.1 kHz", [] { return click_track(120.0, 60, 0.5, 44100); }, std::nullopt, 120.0, 60},
      {"120 BPM at 48 kHz", [] { return click_track(120.0, 60, 0.5, 48000); }, std::nullopt, 120.0, 60},
      {"120 BPM with a hint of 120", [] { return click_track(120.0, 60, 0.5, 44100); }, 120.0, 120.0, 60},
      {"180 BPM with a hint of 180", [] { return click_track(180.0, 90, 0.5, 44100); }, 180.0, 180.0, 90},
      {"self-check track with a hint of 128", self_check_track, 128.0, 128.0, 61},
      {"self-check track with a hint of 130", self_check_track, 130.0, 128.0, 61},
  };
  for (const auto& c : cases) {
    const Track t = c.make();
    const Analysis a = analyse(t, c.hint);
    ASSERT_EQ(a.tempo.size(), 1u) << c.name;
    EXPECT_TRUE(a.tempo[0].grid) << c.name;
    EXPECT_NEAR(a.bpm, c.bpm, 0.05) << c.name;
    EXPECT_EQ(a.beats.size(), c.beats) << c.name;
    EXPECT_LT(worst_beat(a, t.clicks), 0.002) << c.name;
  }
}

struct HalfTempoCase {
  const char* name;
  Track (*make)();
  std::optional<double> hint;
  double bpm;
  std::size_t min_beats, max_beats;
};

TEST(ClickTracks, HalfTempoTakesEveryOtherClick) {
  // Read at half tempo, either set of alternate clicks is a right answer. The tracker takes one; the
  // grid fit may take the other, and a grid half a beat from the tracked beats is not used, so these
  // spans may keep their tracked beats and lose the grid flag. Tempo, beat count and beats on clicks
  // hold either way (with an odd number of clicks the two sets differ by one beat).
  const HalfTempoCase cases[] = {
      {"180 BPM at 44.1 kHz", [] { return click_track(180.0, 60, 1.0, 44100); }, std::nullopt, 90.0, 30, 30},
      {"180 BPM at 48 kHz", [] { return click_track(180.0, 90, 0.5, 48000); }, std::nullopt, 90.0, 45, 45},
      {"self-check track with a hint of 64", self_check_track, 64.0, 64.0, 30, 31},
  };
  for (const auto& c : cases) {
    const Track t = c.make();
    const Analysis a = analyse(t, c.hint);
    ASSERT_EQ(a.tempo.size(), 1u) << c.name;
    EXPECT_NEAR(a.bpm, c.bpm, 0.05) << c.name;
    EXPECT_GE(a.beats.size(), c.min_beats) << c.name;
    EXPECT_LE(a.beats.size(), c.max_beats) << c.name;
    EXPECT_LT(worst_beat(a, t.clicks), 0.002) << c.name;
    RecordProperty(std::string("grid ") + c.name, a.tempo[0].grid ? "yes" : "no");
  }
}

}  // namespace
}  // namespace tamrix
