#pragma once
// Small hand-made analyses for the press rules, and a compact way to compare presses.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <vector>

#include "records/analysis.hpp"
#include "rules/press.hpp"

namespace tamrix::rules {

// Found by argument lookup, so failures print presses readably.
inline std::ostream& operator<<(std::ostream& o, const Press& p) {
  return o << "{t " << p.t << ", s " << p.s << ", slot " << p.slot << (p.manual ? ", manual}" : "}");
}

}  // namespace tamrix::rules

namespace tamrix::rules::test {

// `count` beats `step` seconds apart from `first`, `per_bar` to a bar, bars numbered from
// `first_bar`. Downbeats have strength 0.99, third beats 0.6, the others 0.2.
inline void add_beats(Analysis& a, double first, double step, int count, int per_bar = 4, int first_bar = 0) {
  a.beatsPerBar = static_cast<std::uint8_t>(per_bar);
  for (int i = 0; i < count; ++i) {
    const int n = i % per_bar + 1;
    const float s = n == 1 ? 0.99f : n == 3 ? 0.6f : 0.2f;
    a.beats.push_back(Beat{first + step * i, first_bar + i / per_bar, static_cast<std::uint8_t>(n), s});
  }
}

// A song of `duration` seconds with beats every 0.5 s from 0 (4 to a bar) and no wave.
inline Analysis beat_song(double duration = 20.0) {
  Analysis a;
  a.duration = duration;
  a.bpm = 120.0;
  a.wave.peak.clear();
  add_beats(a, 0.0, 0.5, static_cast<int>(duration / 0.5));
  return a;
}

inline Hit hit(double t, HitKind kind, float s, float a = 0.0f, float p = 0.0f) {
  return Hit{t, kind, s, a, p, t / 0.5};  // b: beat position on the 0.5 s beats of beat_song
}

// Four sections over 20 s: intro (level 2), drop (5), break (1), outro (3).
inline std::vector<Section> four_sections() {
  return {Section{0.0, 4.0, 2, -12.0f, SectionKind::intro}, Section{4.0, 12.0, 5, -6.0f, SectionKind::drop},
          Section{12.0, 16.0, 1, -20.0f, SectionKind::break_},
          Section{16.0, 20.0, 3, -10.0f, SectionKind::outro}};
}

// An expected press: time and strength (slot 0).
struct Want {
  double t;
  float s;
  bool manual = false;
};

// Times within 1e-9 s, strengths within 1e-6, slot 0 and the manual flag exactly.
inline void expect_presses(const std::vector<Press>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].t, want[i].t, 1e-9) << "press " << i;
    EXPECT_NEAR(got[i].s, want[i].s, 1e-6) << "press " << i;
    EXPECT_EQ(got[i].slot, 0u) << "press " << i;
    EXPECT_EQ(got[i].manual, want[i].manual) << "press " << i;
  }
}

inline std::vector<double> times_of(const std::vector<Press>& list) {
  std::vector<double> out;
  for (const Press& p : list) out.push_back(p.t);
  return out;
}

}  // namespace tamrix::rules::test
