#include "analysis/signal/percussive.hpp"
#include "analysis/signal/spectrogram.hpp"
#include "signals-structure/songs.hpp"
#include "analysis/rhythm/attacks.hpp"
#include "analysis/structure/claps.hpp"

#include <gtest/gtest.h>

#include "beat_grid.hpp"

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tamrix {
namespace {

using analysis::SnareScore;

Hit snare_at(double t, float s = 0.5f) { return {.t = t, .kind = HitKind::snare, .s = s}; }

std::vector<Hit> snares_of(std::size_t n, float s = 0.5f) {
  std::vector<Hit> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(snare_at(1.0 + static_cast<double>(i), s));
  return out;
}

std::vector<SnareScore> scores_of(const std::vector<float>& scores, bool bursts = false) {
  std::vector<SnareScore> out;
  for (float v : scores) out.push_back({v, bursts});
  return out;
}

std::size_t clap_count(const analysis::ClapSplit& split) { return split.claps.size(); }

struct SplitCase {
  const char* name;
  std::vector<float> scores;
  bool bursts;
  std::size_t claps;
};

class ClapThreshold : public ::testing::TestWithParam<SplitCase> {};

// No beats: the vote is skipped and the threshold alone decides.
TEST_P(ClapThreshold, ScoresAgainstTheSongsSplit) {
  const SplitCase& c = GetParam();
  const std::vector<Hit> snares = snares_of(c.scores.size());
  const analysis::ClapSplit split = analysis::split_claps(snares, scores_of(c.scores, c.bursts), {}, {});
  EXPECT_EQ(clap_count(split), c.claps) << c.name;
  EXPECT_EQ(split.claps.size() + split.snares.size(), snares.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClapThreshold,
    ::testing::Values(
        // The widest gap (15) has its middle at -7.5: everything below is a clap, the rest snares.
        SplitCase{"found_split", {-20, -19, -18, -17, -16, -15, 0, 1, 2, 3, 4, 5}, true, 6},
        // Shifted by +30 no gap qualifies: limit 0, and every score is 6 or more.
        SplitCase{"middle_too_high", {10, 11, 12, 13, 14, 15, 30, 31, 32, 33, 34, 35}, true, 0},
        // A gap of exactly 7 splits, so the second bursts of the scores 2.5 ... 2.9 no longer count.
        SplitCase{"gap_of_seven",
                  {-5, -4.9f, -4.8f, -4.7f, -4.6f, -4.5f, 2.5f, 2.6f, 2.7f, 2.8f, 2.9f, 3.0f},
                  true,
                  6},
        // 6.9 does not: limit 0, negatives are claps and 2.4 ... 2.9 claps by their second burst.
        SplitCase{"gap_below_seven",
                  {-5, -4.9f, -4.8f, -4.7f, -4.6f, -4.5f, 2.4f, 2.5f, 2.6f, 2.7f, 2.8f, 2.9f},
                  true,
                  12},
        SplitCase{"no_second_bursts",
                  {-5, -4.9f, -4.8f, -4.7f, -4.6f, -4.5f, 2.4f, 2.5f, 2.6f, 2.7f, 2.8f, 2.9f},
                  false,
                  6},
        // Five hits (N = 5): no split is searched.
        SplitCase{"five_hits", {-30, -29, -28, 10, 11}, false, 3}));

TEST(ClapSplit, NoSnaresGiveEmptyLists) {
  const analysis::ClapSplit split = analysis::split_claps({}, {}, {}, {});
  EXPECT_TRUE(split.snares.empty());
  EXPECT_TRUE(split.claps.empty());
}

TEST(ClapSplit, WeakHitsAreFlaggedButDoNotShapeTheThreshold) {
  // Twelve scores with a clean gap, but all weak (s < 0.2): no split, limit 0.
  std::vector<Hit> snares = snares_of(12, 0.1f);
  const auto split = analysis::split_claps(
      snares, scores_of({-20, -19, -18, -17, -16, -15, 1, 1, 1, 1, 1, 1}, true), {}, {});
  EXPECT_EQ(split.claps.size(), 12u);  // negatives below 0, the others by their second burst
  // Each list is re-scaled by its own 0.98-quantile.
  for (const Hit& h : split.claps) EXPECT_EQ(h.s, 1.0f);
}

using structure_test::beats_of;

struct VoteCase {
  const char* name;
  std::vector<float> scores;  // one hit per bar on the second beat; weak hits, so limit 0
  std::size_t claps;
};

class ClapVote : public ::testing::TestWithParam<VoteCase> {};

TEST_P(ClapVote, RepeatedPositionsAgree) {
  const VoteCase& c = GetParam();
  std::vector<Hit> snares;
  for (std::size_t i = 0; i < c.scores.size(); ++i)
    snares.push_back(snare_at(0.5 + 2.0 * static_cast<double>(i), 0.1f));
  const std::vector<Section> sections{{0.0, 40.0, 3, 0.0f, SectionKind::verse}};
  const auto split = analysis::split_claps(snares, scores_of(c.scores), beats_of(80), sections);
  EXPECT_EQ(split.claps.size(), c.claps) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ClapVote,
                         ::testing::Values(VoteCase{"two_of_three_keep", {-5, -5, 10}, 2},
                                           VoteCase{"three_of_four_all_claps", {-5, -5, -5, 10}, 4},
                                           VoteCase{"one_of_three_keeps", {-5, 10, 10}, 1},
                                           VoteCase{"one_of_four_all_snares", {-5, 10, 10, 10}, 0},
                                           VoteCase{"two_hits_no_vote", {-5, 10}, 1}));

TEST(ClapVote, ALateSnareCountsWithTheNextBeat) {
  // b = 7.9 lies a tenth of a beat before beat 8, the downbeat of bar 2: it joins the snares on the
  // downbeats of bars 3, 4 and 5 (three claps of four) and becomes a clap with them.
  std::vector<Hit> snares{snare_at(3.95, 0.1f), snare_at(6.0, 0.1f), snare_at(8.0, 0.1f),
                          snare_at(10.0, 0.1f)};
  const auto split = analysis::split_claps(snares, scores_of({10, -5, -5, -5}), beats_of(40), {});
  ASSERT_EQ(split.claps.size(), 4u);
  EXPECT_NEAR(split.claps[0].b, 7.9, 1e-9);
  EXPECT_EQ(split.claps[0].kind, HitKind::clap);
}

TEST(PureKicks, StrongKicksWithoutASnareNearby) {
  const std::vector<Hit> kicks{
      {.t = 1.0, .s = 0.5f}, {.t = 2.0, .s = 0.1f}, {.t = 3.0, .s = 0.5f}, {.t = 4.0, .s = 0.15f}};
  const std::vector<Hit> snares{snare_at(3.03), snare_at(4.05)};
  EXPECT_EQ(analysis::pure_kicks(kicks, snares), (std::vector<std::size_t>{0, 3}));
}

struct Scored {
  std::vector<SnareScore> scores;
  std::string debug;
};

// Scores of hits placed exactly on the sounds of a generated signal.
Scored score(const signals::Samples& x, const std::vector<Hit>& kicks, const std::vector<Hit>& snares,
             bool debug = false) {
  const std::uint64_t hop = analysis::frame_hop(22050);
  const double fps = analysis::frame_rate(22050, hop);
  const dsp::BandSpectrogram spec = analysis::song_spectrogram(x, 22050);
  const std::vector<float> perc = analysis::percussive(spec);
  Scored out;
  analysis::DebugLineFn lines;
  if (debug) lines = [&out](std::string_view line) { out.debug += line; };
  out.scores = analysis::snare_score(x, 22050, spec, perc, fps, kicks, snares, lines);
  return out;
}

TEST(SnareScore, ClapsScoreLowAndBurstTwice) {
  signals::Samples x = signals::silence(6.0, 22050);
  std::vector<Hit> snares;
  for (int i = 0; i < 4; ++i) {
    signals::add_snare(x, 22050, 0.5 + i, 0.6f, 3 + i);
    signals::add_clap(x, 22050, 1.0 + i, 0.6f, 9 + i);
    snares.push_back(snare_at(0.5 + i));
    snares.push_back(snare_at(1.0 + i));
  }
  const Scored r = score(x, {}, snares, true);
  ASSERT_EQ(r.scores.size(), snares.size());
  for (std::size_t i = 0; i < snares.size(); i += 2) {
    EXPECT_GT(r.scores[i].score, r.scores[i + 1].score + 6.0f) << i;
    EXPECT_FALSE(r.scores[i].bursts) << i;
    EXPECT_TRUE(r.scores[i + 1].bursts) << i;
  }
  // One line per snare, no kick near any of them.
  EXPECT_EQ(std::count(r.debug.begin(), r.debug.end(), '\n'), 8);
  EXPECT_EQ(r.debug.rfind("snare-band 0.500  s 0.50  kick false  score ", 0), 0u) << r.debug;
  EXPECT_NE(r.debug.find("bursts true\n"), std::string::npos);
}

TEST(SnareScore, WorkersGiveTheSameScoresAndLinesInSnareOrder) {
  // Twenty seconds of kicks on every beat, with snares and claps on the backbeats (most on a kick)
  // and a few alone between the beats: many pure kicks lie further than the reference distance
  // from each snare. Spread over workers, every score and the debug text match the serial ones.
  signals::Samples x = signals::silence(20.0, 22050);
  std::vector<Hit> kicks, snares;
  for (int i = 0; i < 38; ++i) {
    const double t = 0.5 + 0.5 * i;
    signals::add_kick(x, 22050, t, i % 3 == 0 ? 0.5f : 0.9f);
    kicks.push_back({.t = t, .kind = HitKind::kick, .s = i % 3 == 0 ? 0.5f : 0.9f});
    if (i % 4 == 1) {
      signals::add_snare(x, 22050, t, 0.6f, i);
      snares.push_back(snare_at(t));
    } else if (i % 8 == 3) {
      signals::add_clap(x, 22050, t, 0.6f, i);
      snares.push_back(snare_at(t));
    } else if (i % 8 == 6) {
      signals::add_snare(x, 22050, t + 0.25, 0.5f, i);
      snares.push_back(snare_at(t + 0.25));
    }
  }
  const Scored serial = score(x, kicks, snares, true);
  ASSERT_EQ(serial.scores.size(), snares.size());

  const auto runner = [](std::size_t count, const std::function<void(std::size_t)>& task) {
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&task, i] { task(i); });
    for (auto& t : threads) t.join();
  };
  const std::uint64_t hop = analysis::frame_hop(22050);
  const double fps = analysis::frame_rate(22050, hop);
  const dsp::BandSpectrogram spec = analysis::song_spectrogram(x, 22050);
  const std::vector<float> perc = analysis::percussive(spec);
  for (const std::size_t width : {std::size_t{2}, std::size_t{5}}) {
    std::string debug;
    const auto spread = analysis::snare_score(
        x, 22050, spec, perc, fps, kicks, snares, [&debug](std::string_view line) { debug += line; },
        dsp::Tasks{runner, width});
    ASSERT_EQ(spread.size(), serial.scores.size());
    for (std::size_t i = 0; i < spread.size(); ++i) {
      EXPECT_EQ(spread[i].score, serial.scores[i].score) << width << " " << i;
      EXPECT_EQ(spread[i].bursts, serial.scores[i].bursts) << width << " " << i;
    }
    EXPECT_EQ(debug, serial.debug) << width;
  }
}

TEST(SnareScore, OnAKickTheHighBandAboveThePureKicksDecides) {
  // Kicks on every beat; snares (broad noise, bright) and claps (band-limited to the mids) on the
  // backbeat, each with a kick under it.
  signals::Samples x = signals::silence(9.0, 22050);
  std::vector<Hit> kicks, snares;
  for (int i = 0; i < 16; ++i) {
    const double t = 0.5 + 0.5 * i;
    signals::add_kick(x, 22050, t, 0.9f);
    kicks.push_back({.t = t, .kind = HitKind::kick, .s = 0.9f});
    if (i % 2 == 1) {
      if (i % 4 == 1) signals::add_snare(x, 22050, t, 0.6f, i);
      if (i % 4 == 3) signals::add_clap(x, 22050, t, 0.6f, i);
      snares.push_back(snare_at(t));
    }
  }
  const Scored r = score(x, kicks, snares, true);
  for (std::size_t i = 0; i + 1 < r.scores.size(); i += 2)
    EXPECT_GT(r.scores[i].score, r.scores[i + 1].score + 10.0f);
  EXPECT_NE(r.debug.find("kick true"), std::string::npos);
  EXPECT_EQ(r.debug.find("kick false"), std::string::npos);
}

TEST(SnareScore, AKickWithoutPureKicksToCompareTakesTheWholeBurst) {
  // The only kick lies under the snare, so no pure kick serves as reference: d_mid = Em, d_high = Eh.
  signals::Samples x = signals::silence(2.0, 22050);
  signals::add_kick(x, 22050, 1.0, 0.9f);
  signals::add_snare(x, 22050, 1.0, 0.6f, 4);
  const std::vector<Hit> kicks{{.t = 1.0, .kind = HitKind::kick, .s = 0.9f}};
  const Scored r = score(x, kicks, {snare_at(1.0)});
  const double em = analysis::band_burst(x, 22050, 800.0, 3500.0, 1.0);
  const double eh = analysis::band_burst(x, 22050, 5000.0, 12000.0, 1.0);
  const double expected =
      (std::clamp(10.0 * std::log10((eh + 1e-12) / (em + 1e-12)), -40.0, 20.0) + 3.0) * 1.5;
  ASSERT_EQ(r.scores.size(), 1u);
  EXPECT_NEAR(r.scores[0].score, expected, 1e-4);
}

TEST(SnareScore, HitsAtTheEdgesOfTheSongHaveNoSecondBurst) {
  const signals::Samples x = signals::silence(1.0, 22050);
  const Scored r = score(x, {}, {snare_at(0.0), snare_at(0.999), snare_at(5.0)});
  ASSERT_EQ(r.scores.size(), 3u);
  for (const SnareScore& s : r.scores) EXPECT_FALSE(s.bursts);
}

}  // namespace
}  // namespace tamrix
