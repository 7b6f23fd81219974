// The structure stages on a generated song with known bars: a quiet intro, a verse, a build with a
// snare roll and a gap, a loud drop with claps, a crash and a fill, a quiet break, a second drop and
// a quiet outro. The times checked are those the song was made with.
#include "pipeline.hpp"

#include <gtest/gtest.h>

namespace tamrix::structure_test {
namespace {

constexpr double kBpm = 128.0;
constexpr double kBeat = 60.0 / kBpm;  // 0.46875 s
constexpr double kBar = 4 * kBeat;     // 1.875 s

signals::Song club_song() {
  using signals::SongPart;
  const std::vector<SongPart> parts = {
      {.bars = 4, .gain = 0.25f, .kick = false, .hats = true, .pad = true},  // intro 0
      {.bars = 8, .gain = 0.4f, .snare = true, .bass = true, .pad = true},   // verse 7.5
      {.bars = 4,
       .gain = 0.5f,
       .snare = true,
       .hats = false,
       .roll_bars = 2,
       .rising_noise = true,
       .gap_beats = 2},  // build 22.5
      {.bars = 8,
       .gain = 1.0f,
       .clap = true,
       .bass = true,
       .pad = true,
       .fill = true,
       .crash = true},                                                       // drop
                                                                             // 30
      {.bars = 4, .gain = 0.3f, .kick = false, .hats = false, .pad = true},  // break 45
      {.bars = 8, .gain = 1.0f, .clap = true, .bass = true, .pad = true},    // drop 52.5
      {.bars = 4, .gain = 0.2f, .kick = false, .hats = true},                // outro 67.5
  };
  return signals::make_song(parts, kBpm, 22050, 0.0, 0.3);
}

const SongRun& club_run() {
  static const SongRun run = run_song(club_song());
  return run;
}

constexpr double kDrop1 = 30.0, kBreak = 45.0, kDrop2 = 52.5, kOutro = 67.5, kMusicEnd = 75.0;

TEST(ClubSong, DownbeatsOnTheTrueBarStarts) {
  const signals::Song song = club_song();
  const SongRun& r = club_run();
  ASSERT_FALSE(r.beats.empty());
  // The quiet intro's first beat may be missed; every bar start from the first tracked beat on
  // must be found, and nothing else.
  const double first = r.beats.front().t;
  std::vector<double> expected;
  for (double t : song.bar_starts) {
    if (t > first - 0.02) expected.push_back(t);
  }
  std::vector<double> found;
  for (const Beat& b : r.beats) {
    if (b.n == 1 && b.t < kMusicEnd - 0.1) found.push_back(b.t);
  }
  ASSERT_EQ(found.size(), expected.size());
  for (double t : found) EXPECT_LT(nearest(expected, t), 0.012) << t;
  // The first downbeat opens bar 0, later ones count up by one, and the beats before it are in bar -1
  // with their places at the end of a bar.
  for (const Beat& b : r.beats) {
    if (b.t >= kMusicEnd - 0.1) continue;
    const double bars = (b.t - found.front()) / kBar;
    EXPECT_EQ(b.bar, static_cast<std::int32_t>(std::floor(bars + 0.01))) << b.t;
    EXPECT_EQ(b.n, static_cast<int>(std::lround((bars - std::floor(bars + 0.01)) * 4)) + 1) << b.t;
  }
  // Beats in the loud drop are stronger than beats of the quiet intro.
  float intro = 0, drop = 0;
  for (const Beat& b : r.beats) {
    if (b.t < 7.4) intro = std::max(intro, b.s);
    if (b.t > kDrop1 + 0.1 && b.t < kBreak) drop = std::max(drop, b.s);
  }
  EXPECT_GT(drop, intro);
}

TEST(ClubSong, SectionsOnBarBoundariesWithRisingAndFallingLevels) {
  const signals::Song song = club_song();
  const SongRun& r = club_run();
  ASSERT_GE(r.sections.size(), 5u);
  EXPECT_EQ(r.sections.front().start, 0.0);
  EXPECT_EQ(r.sections.back().end, r.front.duration);
  for (std::size_t i = 1; i < r.sections.size(); ++i) {
    EXPECT_EQ(r.sections[i].start, r.sections[i - 1].end);
    // Builds start 5 ms before their first bar.
    EXPECT_LT(
        std::min(nearest(song.bar_starts, r.sections[i].start), std::abs(r.sections[i].start - kMusicEnd)),
        0.012)
        << r.sections[i].start;
  }
  const auto at = [&](double t) -> const Section& {
    for (const Section& s : r.sections) {
      if (s.start <= t && t < s.end) return s;
    }
    return r.sections.back();
  };
  // The drops start where they were made and are the loudest parts.
  for (double start : {kDrop1, kDrop2}) {
    const Section& drop = at(start + 1.0);
    EXPECT_NEAR(drop.start, start, 0.012);
    EXPECT_EQ(drop.kind, SectionKind::drop);
    EXPECT_EQ(drop.level, 5);
  }
  EXPECT_EQ(at(1.0).kind, SectionKind::intro);
  EXPECT_LT(at(1.0).level, at(10.0).level);         // rises into the verse
  EXPECT_LT(at(10.0).level, at(kDrop1 + 1).level);  // and into the drop
  EXPECT_NEAR(at(kBreak + 1).start, kBreak, 0.012);
  EXPECT_LT(at(kBreak + 1).level, at(kDrop1 + 1).level);  // falls into the break
  // The quiet break before the second drop is short enough to count as its build.
  EXPECT_EQ(at(kBreak + 1).kind, SectionKind::build);
  EXPECT_NEAR(at(kOutro + 1).start, kOutro, 0.012);
  EXPECT_EQ(at(kOutro + 1).kind, SectionKind::outro);
  EXPECT_LT(at(kOutro + 1).level, at(kDrop2 + 1).level);
  // The snare roll of the build became a section of its own.
  const Section& roll = at(kDrop1 - 1.0);
  EXPECT_EQ(roll.kind, SectionKind::build);
  EXPECT_NEAR(roll.start, kDrop1 - 2 * kBar - 0.005, 0.012);
}

TEST(ClubSong, ClapsInTheDropsAndSnaresElsewhere) {
  const SongRun& r = club_run();
  std::vector<double> true_claps;
  for (double start : {kDrop1, kDrop2}) {
    for (int bar = 0; bar < 8; ++bar) {
      for (int beat : {1, 3}) true_claps.push_back(start + bar * kBar + beat * kBeat);
    }
  }
  std::size_t matched = 0;
  for (const Hit& h : r.split.claps) {
    EXPECT_EQ(h.kind, HitKind::clap);
    // The attack of a clap may land on its second or third slap.
    EXPECT_LT(nearest(true_claps, h.t), 0.03) << h.t;
    if (nearest(true_claps, h.t) < 0.03) ++matched;
  }
  EXPECT_GE(matched, 30u);
  // Every snare hit is a real snare: verse backbeat, build roll or the fill at the end of the first drop.
  for (const Hit& h : r.split.snares) {
    EXPECT_EQ(h.kind, HitKind::snare);
    const bool in_drop = (h.t > kDrop1 && h.t < kBreak - kBar / 2) || (h.t > kDrop2 && h.t < kOutro);
    EXPECT_FALSE(in_drop) << h.t;
  }
  float top = 0.0f;
  for (const Hit& h : r.split.claps) top = std::max(top, h.s);
  EXPECT_EQ(top, 1.0f);
}

TEST(ClubSong, HitListOrderPositionsAndAccents) {
  const SongRun& r = club_run();
  ASSERT_FALSE(r.hits.empty());
  for (std::size_t i = 1; i < r.hits.size(); ++i) EXPECT_LE(r.hits[i - 1].t, r.hits[i].t);
  for (const Hit& h : r.hits) {
    EXPECT_GE(h.p, 0.0f);
    EXPECT_LE(h.p, 1.0f);
    if (h.kind != HitKind::onset) {
      EXPECT_EQ(h.a, 0.0f);
    }
    // b counts beats from the first beat.
    if (h.t < kMusicEnd) {
      EXPECT_NEAR(h.b, (h.t - r.track.beats.front()) / kBeat, 0.05) << h.t;
    }
  }
  // The drop's first downbeat, with the crash after the gap, is the song's strongest accent.
  const Hit* drop_onset = nullptr;
  float others = 0.0f;
  for (const Hit& h : r.hits) {
    if (h.kind != HitKind::onset) continue;
    if (std::abs(h.t - kDrop1) < 0.02) {
      drop_onset = &h;
    } else if (h.t > kDrop1 + 0.5 && h.t < kBreak - kBar) {
      others = std::max(others, h.a);
    }
  }
  ASSERT_NE(drop_onset, nullptr);
  EXPECT_GT(drop_onset->a, 0.6f);
  EXPECT_GT(drop_onset->a, others + 0.2f);
  // Weak hits of the quiet intro reach p = 1 against their own neighbours.
  bool weak_but_local_top = false;
  for (const Hit& h : r.hits) {
    if (h.t < 7.0 && h.s < 0.5f && h.p == 1.0f) weak_but_local_top = true;
  }
  EXPECT_TRUE(weak_but_local_top);
}

TEST(ClubSong, EventsTheMusicHolds) {
  const SongRun& r = club_run();
  const auto find = [&](EventKind kind, double end, double reach) -> const Event* {
    for (const Event& e : r.events) {
      if (e.kind == kind && std::abs(e.end - end) < reach) return &e;
    }
    return nullptr;
  };
  for (std::size_t i = 1; i < r.events.size(); ++i) EXPECT_LE(r.events[i - 1].start, r.events[i].start);
  // The two silent beats before the first drop.
  const Event* cut = find(EventKind::cut, kDrop1, 0.02);
  ASSERT_NE(cut, nullptr);
  EXPECT_NEAR(cut->start, kDrop1 - 2 * kBeat, 0.02);
  EXPECT_EQ(cut->s, 1.0f);  // a drop follows it
  // The two bars of snare roll lead into the first drop.
  const Event* roll = find(EventKind::build, kDrop1, 0.02);
  ASSERT_NE(roll, nullptr);
  EXPECT_NEAR(roll->start, kDrop1 - 2 * kBar - 0.005, 0.012);
  EXPECT_EQ(roll->s, 1.0f);
  // The quiet section before the second drop is a weak build.
  const Event* quiet = find(EventKind::build, kDrop2, 0.02);
  ASSERT_NE(quiet, nullptr);
  EXPECT_NEAR(quiet->start, kBreak, 0.012);
  EXPECT_EQ(quiet->s, 0.6f);
  // The snare fill in the last two beats of the first drop: first fill snare a sixteenth after beat 3.
  const Event* fill = find(EventKind::fill, kBreak - 0.001, 0.005);
  ASSERT_NE(fill, nullptr);
  EXPECT_NEAR(fill->start, kBreak - 2 * kBeat + kBeat / 4 - 0.005, 0.012);
  EXPECT_EQ(fill->s, 1.0f);
  EXPECT_EQ(r.events.size(), 4u);
}

}  // namespace
}  // namespace tamrix::structure_test

namespace tamrix::structure_test {
namespace {

TEST(WaltzSong, ThreeFourBarsAtFullRate) {
  // 44.1 kHz, 3/4 at 120 BPM: kick on every beat, a snare on the second, a chord change every bar;
  // quiet for 8 bars, then 8 loud bars with bass.
  using signals::SongPart;
  const std::vector<SongPart> parts = {{.bars = 8, .gain = 0.35f, .snare = true, .pad = true},
                                       {.bars = 8, .gain = 1.0f, .snare = true, .bass = true, .pad = true}};
  const signals::Song song = signals::make_song(parts, 120.0, 44100, 0.0, 0.3, 3);
  const SongRun r = run_song(song, false, 3);
  ASSERT_FALSE(r.beats.empty());
  std::vector<double> found;
  for (const Beat& b : r.beats) {
    EXPECT_GE(b.n, 1);
    EXPECT_LE(b.n, 3);
    if (b.n == 1 && b.t < 23.9) found.push_back(b.t);
  }
  std::vector<double> expected;
  for (double t : song.bar_starts) {
    if (t > r.beats.front().t - 0.02) expected.push_back(t);
  }
  ASSERT_EQ(found.size(), expected.size());
  for (double t : found) EXPECT_LT(nearest(expected, t), 0.012) << t;
  // Sections cut at the bar where the loud part begins, rising from the first to the second; the
  // beat tracker's downbeat in the silent tail leaves a last, silent outro.
  ASSERT_GE(r.stage_sections.size(), 2u);
  ASSERT_LE(r.stage_sections.size(), 3u);
  EXPECT_NEAR(r.stage_sections[1].start, 12.0, 0.012);
  EXPECT_EQ(r.stage_sections[0].kind, SectionKind::intro);
  EXPECT_LT(r.stage_sections[0].level, r.stage_sections[1].level);
  EXPECT_EQ(r.stage_sections[1].kind, SectionKind::drop);
  EXPECT_EQ(r.stage_sections[1].level, 5);
  if (r.stage_sections.size() == 3) {
    EXPECT_NEAR(r.stage_sections[2].start, 24.0, 0.012);
    EXPECT_EQ(r.stage_sections[2].kind, SectionKind::outro);
  }
}

}  // namespace
}  // namespace tamrix::structure_test
