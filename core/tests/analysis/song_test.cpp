// The whole analysis on a generated club song with known bars: a quiet intro, a verse, a build
// with a snare roll, a loud drop with claps, a quiet break, a second drop and a quiet outro.
#include "analysis/analyze.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "signals-structure/songs.hpp"

namespace tamrix {
namespace {

constexpr double kBpm = 128.0;
constexpr double kBeat = 60.0 / kBpm;
constexpr double kBar = 4 * kBeat;
// Part starts in seconds, at 1.875 s a bar: 16, 24, 28 and 36 bars. They are not derived from the
// parts in club_song(), so a change to the tempo or to a bar count there must be carried over
// here.
constexpr double kDrop1 = 30.0, kBreak = 45.0, kDrop2 = 52.5, kOutro = 67.5;

signals::Song club_song() {
  using signals::SongPart;
  const std::vector<SongPart> parts = {
      {.bars = 4, .gain = 0.25f, .kick = false, .hats = true, .pad = true},
      {.bars = 8, .gain = 0.4f, .snare = true, .bass = true, .pad = true},
      {.bars = 4, .gain = 0.5f, .snare = true, .hats = false, .roll_bars = 2, .rising_noise = true},
      {.bars = 8, .gain = 1.0f, .clap = true, .bass = true, .pad = true, .crash = true},
      {.bars = 4, .gain = 0.3f, .kick = false, .hats = false, .pad = true},
      {.bars = 8, .gain = 1.0f, .clap = true, .bass = true, .pad = true},
      {.bars = 4, .gain = 0.2f, .kick = false, .hats = true},
  };
  return signals::make_song(parts, kBpm, 22050, 0.0, 0.3);
}

// An empty list gives 1e9, so a distance check against it fails instead of passing by default.
double nearest(const std::vector<double>& xs, double t) {
  double best = 1e9;
  for (double x : xs) best = std::min(best, std::abs(x - t));
  return best;
}

struct Result {
  signals::Song song;
  Analysis a;
};

// The song is made and analysed once, on the first call, and the tests share the result; it is
// const so that one test cannot change what another sees.
const Result& club() {
  static const Result r = [] {
    Result out;
    out.song = club_song();
    decode::MonoAudio audio;
    audio.samples = out.song.samples;
    audio.rate = out.song.rate;
    out.a = analysis::analyze(audio, {}, {});
    return out;
  }();
  return r;
}

// Sections are half-open, so a time on a boundary belongs to the later one, and a time in none of
// them falls to the last. There must be at least one section, and the reference lives only as long
// as the analysis.
const Section& section_at(const Analysis& a, double t) {
  for (const Section& s : a.sections) {
    if (s.start <= t && t < s.end) return s;
  }
  return a.sections.back();
}

TEST(ClubSong, TempoAndDownbeatsOnTheBarStarts) {
  const Result& r = club();
  EXPECT_NEAR(r.a.bpm, kBpm, 0.1);
  std::size_t downbeats = 0;
  for (const Beat& b : r.a.beats) {
    // The first bar and the outro are left out.
    if (b.n != 1 || b.t < kBar || b.t > kOutro) continue;
    ++downbeats;
    EXPECT_LT(nearest(r.song.bar_starts, b.t), 0.02) << b.t;
  }
  // Guards against a loop that checked nothing: about 36 bars start in the range, so a few may be
  // missed.
  EXPECT_GE(downbeats, 30u);
}

TEST(ClubSong, SectionsOnBarsWithRisingAndFallingLevels) {
  const Result& r = club();
  ASSERT_GE(r.a.sections.size(), 4u);
  for (std::size_t i = 1; i < r.a.sections.size(); ++i) {
    const double start = r.a.sections[i].start;
    EXPECT_LT(std::min(nearest(r.song.bar_starts, start), std::abs(start - r.song.duration)), 0.02) << start;
  }
  // One second into a part, so a slightly shifted boundary does not select the neighbour.
  const Section& drop1 = section_at(r.a, kDrop1 + 1.0);
  const Section& drop2 = section_at(r.a, kDrop2 + 1.0);
  EXPECT_EQ(drop1.kind, SectionKind::drop);
  EXPECT_EQ(drop2.kind, SectionKind::drop);
  EXPECT_NEAR(drop1.start, kDrop1, 0.02);
  EXPECT_LT(section_at(r.a, 1.0).level, drop1.level);
  EXPECT_LT(section_at(r.a, kBreak + 1.0).level, drop1.level);
  EXPECT_LT(section_at(r.a, kOutro + 1.0).level, drop2.level);
}

TEST(ClubSong, ClapsInTheDropsAndABuildBeforeTheFirst) {
  const Result& r = club();
  std::size_t claps_in_drops = 0, claps_elsewhere = 0;
  for (const Hit& h : r.a.hits) {
    if (h.kind != HitKind::clap) continue;
    const bool in_drop = (h.t > kDrop1 && h.t < kBreak) || (h.t > kDrop2 && h.t < kOutro);
    (in_drop ? claps_in_drops : claps_elsewhere) += 1;
  }
  // The drops span 16 bars together, so this asks for 1.5 claps a bar on average.
  EXPECT_GE(claps_in_drops, 24u);
  EXPECT_LE(claps_elsewhere, 2u);
  // A build is matched by where it ends, since it has to lead into the first drop; its start is
  // left open.
  const auto build = std::find_if(r.a.events.begin(), r.a.events.end(), [](const Event& e) {
    return e.kind == EventKind::build && std::abs(e.end - kDrop1) < 0.05;
  });
  EXPECT_NE(build, r.a.events.end());
}

}  // namespace
}  // namespace tamrix
