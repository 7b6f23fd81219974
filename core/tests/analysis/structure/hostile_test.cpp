// Curves with values that are not finite must not break the structure stages: every result stays a
// complete, finite record.
#include "analysis/structure/claps.hpp"
#include "analysis/structure/downbeats.hpp"
#include "analysis/structure/events.hpp"
#include "analysis/structure/hit_list.hpp"
#include "analysis/structure/sections.hpp"

#include <gtest/gtest.h>

#include "beat_grid.hpp"

#include <cmath>
#include <limits>

namespace tamrix {
namespace {

using structure_test::kFps;

// Chains the stages on one damaged set of curves, so a value that is not finite and slips out of
// an early stage is also fed to the later ones.
TEST(HostileCurves, NonFiniteValuesGiveFiniteRecords) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  analysis::OnsetFeatures f;
  // 4000 frames last 40 s at 100 frames per second. Every 97th is damaged, infinity first: frame 0
  // is inf, 97 NaN, 194 inf. That spacing puts at least two bad frames in each 2 s bar.
  for (auto* c : {&f.full, &f.kick, &f.loud_db, &f.low_log, &f.high_log, &f.low_energy}) {
    c->assign(4000, -10.0f);
    for (std::size_t i = 0; i < c->size(); i += 97) (*c)[i] = (i / 97) % 2 ? nan : inf;
  }
  std::vector<double> t;
  for (int i = 0; i < 72; ++i) t.push_back(0.5 * i);
  std::vector<Hit> hits;
  for (int i = 0; i < 72; ++i) {
    hits.push_back({.t = 0.5 * i, .kind = HitKind::kick, .s = 0.8f, .b = static_cast<double>(i)});
    hits.push_back({.t = 0.5 * i + 0.25, .kind = HitKind::onset, .s = 0.6f});
    if (i % 2) hits.push_back({.t = 0.5 * i, .kind = HitKind::snare, .s = 0.7f, .b = static_cast<double>(i)});
  }
  // The loop adds the snare at 0.5 i after the onset at 0.5 i + 0.25, so the list is out of time
  // order until sorted. The stable sort keeps a kick ahead of a snare at the same time.
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.t < b.t; });
  const std::vector<TempoSeg> tempo{{0.0, 40.0, 120.0, true, 0.0}};
  const std::vector<Beat> beats = analysis::downbeats(t, tempo, 4, hits, hits, f, kFps, {}, 44100);
  ASSERT_EQ(beats.size(), t.size());
  for (const Beat& b : beats) EXPECT_TRUE(std::isfinite(b.s));

  // Not const, because the event stage takes the sections too and may change them; the checks
  // below therefore come after it.
  std::vector<Section> sections = analysis::find_sections(beats, f, kFps, 40.0);
  ASSERT_FALSE(sections.empty());
  const std::vector<Event> events = analysis::musical_events(beats, hits, sections, f, kFps, 40.0, 4);
  for (const Section& s : sections) {
    // The level check cannot stand in for this one: level_of_db turns NaN into 1, which is within
    // range.
    EXPECT_TRUE(std::isfinite(s.db));
    EXPECT_GE(s.level, 1);
    EXPECT_LE(s.level, 5);
  }
  EXPECT_EQ(sections.front().start, 0.0);
  EXPECT_EQ(sections.back().end, 40.0);
  for (const Event& e : events) {
    EXPECT_TRUE(std::isfinite(e.start));
    EXPECT_TRUE(std::isfinite(e.end));
  }

  std::vector<Hit> list = hits;
  analysis::onset_accents(list, 4, kFps, dsp::BandSpectrogram{}, f.loud_db, f.high_log);
  analysis::normalize_hit_strengths(list);
  for (const Hit& h : list) {
    EXPECT_TRUE(std::isfinite(h.a));
    EXPECT_TRUE(std::isfinite(h.p));
  }
}

TEST(HostileCurves, HitsOutsideTheSongAndMismatchedScores) {
  // Snare hits before the song and far after it, with fewer scores than hits.
  std::vector<Hit> snares{{.t = -3.0, .kind = HitKind::snare, .s = 0.5f},
                          {.t = 1e9, .kind = HitKind::snare, .s = 0.5f}};
  std::vector<Beat> beats{{0.0, 0, 1, 0.5f}, {0.5, 0, 2, 0.5f}};
  // One score for two snares leaves the hit at 1e9 s without a score.
  const std::vector<analysis::SnareScore> one{{-5.0f, false}};
  const analysis::ClapSplit split = analysis::split_claps(snares, one, beats, {});
  // Which list a hit lands in is left open; the sum only shows that none is lost or doubled.
  EXPECT_EQ(split.snares.size() + split.claps.size(), 2u);
  // 1000 samples at 44100 Hz last about 23 ms, so both hits lie outside them.
  const std::vector<float> samples(1000, 0.1f);
  const auto scores = analysis::snare_score(samples, 44100, dsp::BandSpectrogram{}, {}, kFps, {}, snares, {});
  ASSERT_EQ(scores.size(), 2u);
  for (const auto& s : scores) EXPECT_FALSE(s.bursts);
}

}  // namespace
}  // namespace tamrix
