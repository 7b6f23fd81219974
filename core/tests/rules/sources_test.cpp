// Every rule source over one hand-made song: which analysis items become presses, with which
// strength.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "rules/presses.hpp"
#include "songs.hpp"

namespace tamrix::rules {
namespace {

using namespace test;

// Beats every 0.5 s over 20 s, four sections, hits of every kind and three kinds of events.
Analysis kit() {
  Analysis a = beat_song(20.0);
  a.sections = four_sections();
  a.hits = {
      hit(0.0, HitKind::kick, 0.9f),
      hit(0.25, HitKind::onset, 0.5f, 1.3f, 1.4f),
      hit(0.5, HitKind::snare, 0.8f),
      hit(0.75, HitKind::hat, 0.7f),
      hit(1.0, HitKind::kick, 0.4f),
      hit(1.25, HitKind::hat, 0.5f),
      hit(1.5, HitKind::clap, 0.6f),
      hit(1.75, HitKind::bass, 0.55f),
      hit(2.0, HitKind::kick, 1.2f),
      hit(2.25, HitKind::vocal, 0.65f),
      hit(2.5, HitKind::snare, 0.3f),
      hit(3.0, HitKind::onset, 0.1f, 0.4f, 0.9f),
      hit(4.02, HitKind::onset, 0.8f, 0.6f, 0.6f),
      hit(15.0, HitKind::kick, 0.9f),
      hit(15.02, HitKind::snare, 0.7f),
      hit(15.5, HitKind::onset, 0.15f, 0.1f, 0.1f),
      hit(15.75, HitKind::clap, 0.3f),
      hit(15.77, HitKind::kick, 0.8f),
      hit(16.25, HitKind::snare, 0.5f),
      hit(16.26, HitKind::snare, 0.5f),
      hit(16.75, HitKind::snare, 0.5f),
      hit(17.25, HitKind::clap, 0.5f),
      hit(17.75, HitKind::snare, 0.5f),
  };
  a.events = {
      Event{EventKind::build, 2.0, 4.0, 0.5f},    // one snare hit inside: its beats
      Event{EventKind::cut, 11.0, 11.5, 0.7f},    //
      Event{EventKind::cut, 13.0, 13.5, 0.4f},    // too weak for the default window
      Event{EventKind::fill, 15.0, 16.0, 0.8f},   //
      Event{EventKind::build, 16.0, 18.0, 0.9f},  // four spaced snare and clap hits: those
  };
  return a;
}

struct SourceCase {
  std::string name;
  RuleSource source;
  std::function<void(PadRule&)> edit;
  std::vector<Want> want;
};

const auto keep_default = [](PadRule&) {};

TEST(Sources, EachSourcePicksItsCandidates) {
  const Analysis a = kit();
  const std::vector<SourceCase> cases = {
      // Accent: onsets by accent; the default max 1.0 sets no upper limit, the press is clamped.
      {"accent", RuleSource::accent, keep_default, {{0.25, 1.0f}, {4.02, 0.6f}}},
      // Hit: onsets of strength >= 0.12 by `p`, which the press keeps unclamped.
      {"hit", RuleSource::hit, keep_default, {{0.25, 1.4f}, {4.02, 0.6f}}},
      {"kick", RuleSource::kick, keep_default, {{0.0, 0.9f}, {2.0, 1.0f}, {15.0, 0.9f}, {15.77, 0.8f}}},
      {"snare and clap",
       RuleSource::snare,
       keep_default,
       {{0.5, 0.8f},
        {1.5, 0.6f},
        {15.02, 0.7f},
        {16.25, 0.5f},
        {16.26, 0.5f},
        {16.75, 0.5f},
        {17.25, 0.5f},
        {17.75, 0.5f}}},
      {"snare only",
       RuleSource::snareonly,
       keep_default,
       {{0.5, 0.8f}, {15.02, 0.7f}, {16.25, 0.5f}, {16.26, 0.5f}, {16.75, 0.5f}, {17.75, 0.5f}}},
      {"clap", RuleSource::clap, keep_default, {{1.5, 0.6f}, {17.25, 0.5f}}},
      {"hat", RuleSource::hat, keep_default, {{0.75, 0.7f}, {1.25, 0.5f}}},
      {"bass", RuleSource::bass, keep_default, {{1.75, 0.55f}}},
      {"vocal", RuleSource::vocal, keep_default, {{2.25, 0.65f}}},
      // Window [0.7, 0.7] when max lies below min.
      {"max below min",
       RuleSource::snare,
       [](PadRule& r) {
         r.min = 0.7f;
         r.max = 0.6f;
       },
       {{15.02, 0.7f}}},
      {"upper bound", RuleSource::kick, [](PadRule& r) { r.max = 0.85f; }, {{15.77, 0.8f}}},
      // Beat: downbeats (0.99) and third beats (0.6) pass the default window.
      {"beat",
       RuleSource::beat,
       [](PadRule& r) {
         r.ranges = {{0.0, 2.5}};
       },
       {{0.0, 0.99f}, {1.0, 0.6f}, {2.0, 0.99f}}},
      // A weak beat that passes gets 0.5.
      {"beat weak",
       RuleSource::beat,
       [](PadRule& r) {
         r.min = 0.1f;
         r.ranges = {{0.0, 1.2}};
       },
       {{0.0, 0.99f}, {0.5, 0.5f}, {1.0, 0.6f}}},
      // `min` 1.0 asks only 0.99 of a beat.
      {"beat min 1",
       RuleSource::beat,
       [](PadRule& r) {
         r.min = 1.0f;
         r.ranges = {{0.0, 4.5}};
       },
       {{0.0, 0.99f}, {2.0, 0.99f}, {4.0, 0.99f}}},
      {"bar",
       RuleSource::bar,
       [](PadRule& r) {
         r.ranges = {{0.0, 5.0}};
       },
       {{0.0, 1.0f}, {2.0, 1.0f}, {4.0, 1.0f}}},
      {"phrase of 4", RuleSource::phrase, keep_default, {{0.0, 1.0f}, {8.0, 1.0f}, {16.0, 1.0f}}},
      {"phrase of 0 is every bar",
       RuleSource::phrase,
       [](PadRule& r) {
         r.bars = 0;
         r.ranges = {{0.0, 5.0}};
       },
       {{0.0, 1.0f}, {2.0, 1.0f}, {4.0, 1.0f}}},
      // Section starts but the first, moved onto a strong onset within 40 ms.
      {"section", RuleSource::section, keep_default, {{4.02, 1.0f}, {12.0, 1.0f}, {16.0, 1.0f}}},
      {"drop", RuleSource::drop, keep_default, {{4.02, 1.0f}}},
      {"break", RuleSource::break_, keep_default, {{12.0, 1.0f}}},
      {"manual", RuleSource::manual, [](PadRule& r) { r.added = {3.3}; }, {{3.3, 1.0f, true}}},
      // Off-beats: the strongest snare, hat, onset, clap or bass hit at each half beat, the later
      // of equals (16.26 s); the clap at 15.75 s is too weak, a vocal hit does not count.
      {"offbeat",
       RuleSource::offbeat,
       keep_default,
       {{0.25, 0.5f},
        {0.75, 0.7f},
        {1.25, 0.5f},
        {1.75, 0.55f},
        {16.26, 0.5f},
        {16.75, 0.5f},
        {17.25, 0.5f},
        {17.75, 0.5f}}},
      // Build-ups rise from 0.3 to 1: the first over its beats (one snare hit only), the second
      // over its four spaced hits (16.26 s is too close to 16.25 s).
      {"build",
       RuleSource::build,
       [](PadRule& r) { r.min = 0.3f; },
       {{2.0, 0.3f},
        {2.5, 0.475f},
        {3.0, 0.65f},
        {3.5, 0.825f},
        {16.25, 0.3875f},
        {16.75, 0.5625f},
        {17.25, 0.7375f},
        {17.75, 0.9125f}}},
      {"build window",
       RuleSource::build,
       keep_default,
       {{3.0, 0.65f}, {3.5, 0.825f}, {16.75, 0.5625f}, {17.25, 0.7375f}, {17.75, 0.9125f}}},
      {"cut", RuleSource::cut, keep_default, {{11.0, 0.7f}}},
      {"cut low", RuleSource::cut, [](PadRule& r) { r.min = 0.4f; }, {{11.0, 0.7f}, {13.0, 0.4f}}},
      // Fill: 15.02 s is too close to 15.0 s; the clap at 15.75 s is below the window but still
      // spaces out the kick at 15.77 s.
      {"fill", RuleSource::fill, keep_default, {{15.0, 0.9f}}},
      {"fill low", RuleSource::fill, [](PadRule& r) { r.min = 0.2f; }, {{15.0, 0.9f}, {15.75, 0.3f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PadRule rule;
    rule.source = c.source;
    c.edit(rule);
    expect_presses(presses(a, rule), c.want);
  }
}

TEST(Sources, PhraseCountsBarsFromZeroBothWays) {
  Analysis a = beat_song(20.0);
  a.beats.clear();
  add_beats(a, 0.0, 0.5, 40, 4, -4);  // bars -4 .. 5
  PadRule rule;
  rule.source = RuleSource::phrase;
  rule.bars = 4;
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{0.0, 8.0, 16.0}));  // bars -4, 0, 4
  rule.bars = 3;
  EXPECT_EQ(times_of(presses(a, rule)), (std::vector<double>{2.0, 8.0, 14.0}));  // bars -3, 0, 3
}

TEST(Sources, SectionNeedsTwoSections) {
  Analysis a = beat_song(20.0);
  a.sections = {Section{0.0, 20.0, 3, -10.0f, SectionKind::verse}};
  PadRule rule;
  rule.source = RuleSource::section;
  EXPECT_TRUE(presses(a, rule).empty());
}

TEST(Sources, OnsetAlignmentTakesTheStrongestLaterOnTies) {
  Analysis a = beat_song(20.0);
  a.sections = four_sections();
  a.hits = {hit(3.97, HitKind::onset, 0.6f),  hit(4.03, HitKind::onset, 0.6f),
            hit(4.035, HitKind::onset, 0.5f), hit(11.97, HitKind::onset, 0.9f),
            hit(12.05, HitKind::onset, 1.0f), hit(15.99, HitKind::kick, 1.0f)};
  PadRule rule;
  rule.source = RuleSource::section;
  // 4.0: 3.97 and 4.03 tie, the later wins; 12.0: the stronger onset at 12.05 is too far;
  // 16.0: only onsets count.
  expect_presses(presses(a, rule), {{4.03, 1.0f}, {11.97, 1.0f}, {16.0, 1.0f}});
}

TEST(Sources, OffbeatTakesTheStrongestHitLaterOnTies) {
  Analysis a = beat_song(4.0);
  a.hits = {hit(0.22, HitKind::hat, 0.7f),  hit(0.28, HitKind::snare, 0.7f),  // tie: the later
            hit(0.74, HitKind::hat, 0.9f),  hit(0.76, HitKind::bass, 0.6f),   // the stronger
            hit(1.286, HitKind::hat, 0.9f),                                   // 36 ms off: none
            hit(1.75, HitKind::kick, 0.9f)};                                  // not a kind that counts
  PadRule rule;
  rule.source = RuleSource::offbeat;
  expect_presses(presses(a, rule), {{0.28, 0.7f}, {0.74, 0.9f}});
  // Without two beats there are no half beats.
  a.beats.resize(1);
  EXPECT_TRUE(presses(a, rule).empty());
}

TEST(Sources, BuildWithoutBeatsPressesItsStart) {
  Analysis a;
  a.duration = 10.0;
  a.events = {Event{EventKind::build, -1.0, 1.0, 0.5f}, Event{EventKind::build, 5.0, 6.0, 0.5f}};
  PadRule rule;
  rule.source = RuleSource::build;
  rule.min = 0.3f;
  expect_presses(presses(a, rule), {{0.0, 0.3f}, {5.0, 0.3f}});
  rule.min = 0.31f;
  EXPECT_TRUE(presses(a, rule).empty());
}

}  // namespace
}  // namespace tamrix::rules
