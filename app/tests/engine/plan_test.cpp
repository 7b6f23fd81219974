// The press plan: placements, units, swaps, holds, spreading, order, duplicates, tempo sync,
// the preview and the host warm-up.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "engine/plan_fixture.hpp"
#include "osc/osc.hpp"
#include "resolume/composition.hpp"

using namespace press_test;
using engine::Plan;

TEST(Plan, NothingPlacedGivesAnEmptyPlanAndANewGeneration) {
  PlanFixture fx;
  // A frame rate of 0 cannot scale anything, so the plan falls back to 30 frames per second.
  fx.set_fps(0.0);
  // The generation is read before the rebuild because even an empty plan must raise it by one.
  const std::uint64_t gen = fx.engine->plan_gen.load();
  auto plan = fx.rebuild();
  EXPECT_TRUE(plan->entries.empty());
  EXPECT_EQ(plan->scale, 30.0);
  EXPECT_FALSE(plan->folder);
  EXPECT_FALSE(plan->preview);
  EXPECT_EQ(fx.engine->plan_gen.load(), gen + 1);
  EXPECT_TRUE(fx.engine->state_dirty.load());

  // The clock's folder comes before the project's.
  fx.engine->tc_state.with([](engine::TcState& tc) {
    // With both folders set, the playing one wins over the active one. The clock's folder, set
    // afterwards, then wins over both.
    tc.activeFolderId = "act";
    tc.playingFolderId = "play";
  });
  EXPECT_EQ(fx.rebuild()->folder, "play");
  fx.engine->show_clock.with([](engine::ShowClock& c) { c.folder = "clock"; });
  EXPECT_EQ(fx.rebuild()->folder, "clock");
}

TEST(Plan, ScaleFromTheProjectFrameRate) {
  struct Case {
    double fps;
    double scale;
  };
  // The rate is rounded to a whole number, with 24.5 going up to 25. Zero and negative rates
  // become 30, and 0.3 would round to 0 but is raised to 1.
  for (const Case c : {Case{29.97, 30}, Case{23.976, 24}, Case{0, 30}, Case{-5, 30}, Case{24.5, 25},
                       Case{0.3, 1}, Case{60, 60}}) {
    SCOPED_TRACE(c.fps);
    PlanFixture fx;
    fx.set_fps(c.fps);
    EXPECT_EQ(fx.rebuild()->scale, c.scale);
  }
  // With the first argument true the plan counts in milliseconds, and the frame rate plays no
  // part.
  EXPECT_EQ(engine::plan_scale(true, 25.0), 1000.0);
}

TEST(Plan, PressesMapOntoThePlacement) {
  PlanFixture fx;
  // The start has a small tolerance: a press 2 ns before second 12 is dropped, one 0.5 ns before
  // it is kept.
  fx.add_song(song1, {pad_with({keyed(1)})},
              {{press(12.0 - 2e-9), press(12.0 - 5e-10), press(14.5), press(15.0), press(20.0)}});
  // 10 s of the song from second 12, at frame 1000: frames 1000 .. 1150 (exclusive).
  fx.place(song1, 1000.0, 240.0, 12.0);
  fx.place(song1, 5000.0, 150.0, 15.0, "other");  // another folder: not planned
  auto plan = fx.rebuild();
  // At 30 frames per second the 240 frames cover seconds 12 to 20. The press at 14.5 lands on 1000
  // + 2.5 * 30 = 1075 and the one at 15 on 1090. The press at 20 would land on frame 1240, the
  // exclusive end, so three of the five remain.
  ASSERT_EQ(plan->entries.size(), 3u);
  EXPECT_NEAR(plan->entries[0].at, 1000.0, 1e-6);
  EXPECT_EQ(plan->entries[1].at, 1075.0);
  EXPECT_EQ(plan->entries[1].t, 14.5);
  EXPECT_EQ(plan->entries[2].at, 1090.0);
  EXPECT_EQ(plan->entries[2].song, song1);
  EXPECT_EQ(plan->entries[2].kind, pressplan::PressOrigin::pad);
  EXPECT_EQ(plan->folder, "f1");

  // The press at exactly the placement's end is left out.
  PlanFixture edge;
  // Second 2 maps to frame 60, which is the end of a 60 frame placement. Only second 1, frame 30,
  // is inside.
  edge.add_song(song1, {pad_with({keyed(1)})}, {{press(1.0), press(2.0)}});
  edge.place(song1, 0.0, 60.0, 0.0);
  EXPECT_EQ(PlanFixture::ats(*edge.rebuild()), (std::vector<double>{30.0}));
}

TEST(Plan, PadsThatAreNotPlanned) {
  PlanFixture fx;
  Pad disabled = pad_with({keyed(1)});
  disabled.enabled = false;
  Pad swaps_only = pad_with({});
  // This swap covers the press at second 1 and has a target, but a pad without targets of its own
  // is still passed over.
  swaps_only.swaps = {Swap{"w", 0.0, 100.0, {}, {keyed(2)}}};
  Pad fine = pad_with({keyed(3)});
  Pad no_list = pad_with({keyed(4)});
  // Press lists are paired with pads by index. Three lists for four pads leave the last pad
  // without one, which must be skipped and not read out of range.
  fx.add_song(song1, {disabled, swaps_only, fine, no_list}, {{press(1)}, {press(1)}, {press(1)}});
  fx.place(song1, 0, 1e6, 0);
  fx.place("unknown", 0, 1e6, 0);  // a hash the engine does not hold
  EXPECT_EQ(PlanFixture::keys(*fx.rebuild()), (std::vector<std::string>{"n:1:3"}));
}

TEST(Plan, SwapChoice) {
  struct Case {
    const char* what;
    std::vector<Swap> swaps;
    double t;
    const char* key;
  };
  // A swap is given as id, range start, range end, single times and targets. A single time matches
  // within a narrow window: 12.01 is 0.01 s away from 12 and matches, 12.0201 is 0.0201 s away and
  // falls back to the range. Among ranges the shortest wins, so a span of 10 beats 30 and 40, and
  // of two equal spans the later in the list wins.
  const std::vector<Case> cases = {
      {"single time beats a range",
       {Swap{"r", 10, 20, {}, {keyed(11)}}, Swap{"a", 0, 0, {12.0}, {keyed(12)}}},
       12.01,
       "n:1:12"},
      {"outside the time window",
       {Swap{"r", 10, 20, {}, {keyed(11)}}, Swap{"a", 0, 0, {12.0}, {keyed(12)}}},
       12.0201,
       "n:1:11"},
      {"equal spans: the later",
       {Swap{"r", 10, 20, {}, {keyed(11)}}, Swap{"q", 5, 15, {}, {keyed(13)}}},
       12,
       "n:1:13"},
      {"smaller span wins over order",
       {Swap{"q", 0, 30, {}, {keyed(13)}}, Swap{"r", 10, 20, {}, {keyed(11)}},
        Swap{"s", 0, 40, {}, {keyed(14)}}},
       12,
       "n:1:11"},
      {"an empty swap never matches", {Swap{"e", 0, 100, {}, {}}}, 12, "n:1:1"},
      {"range end is exclusive", {Swap{"r", 10, 12, {}, {keyed(11)}}}, 12, "n:1:1"},
      {"no swap", {}, 12, "n:1:1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanFixture fx;
    // The pad's own target has the key n:1:1, so that key in a case means no swap was chosen.
    Pad p = pad_with({keyed(1)});
    p.swaps = c.swaps;
    fx.add_song(song1, {p}, {{press(c.t)}});
    fx.place(song1, 0, 1e6, 0);
    EXPECT_EQ(PlanFixture::keys(*fx.rebuild()), (std::vector<std::string>{c.key}));
  }
}

TEST(Plan, HoldRule) {
  struct Case {
    const char* what;
    std::uint32_t flash;
    float beats;
    std::vector<double> beat_times;
    double t;
    std::uint32_t hold;
  };
  // With holdBeats above 0 and at least two beats, the hold is holdBeats times the beat gap around
  // the press, otherwise it is flashMs. The gap is first limited to 0.15 to 3 s and the result to
  // 20 to 60000 ms. For example, beats at 0 and 4 give a gap of 4 s, counted as 3 s, and half a
  // beat of that is 1500 ms.
  const std::vector<Case> cases = {
      {"flash time", 120, 0.0f, {0, 0.5, 1.0}, 0.7, 120},
      {"half a beat of 0.5 s", 120, 0.5f, {0, 0.5, 1.0}, 0.7, 250},
      {"before the first beat uses the first gap", 120, 1.0f, {1.0, 1.4, 2.4}, 0.2, 400},
      {"after the last beat uses the last gap", 120, 1.0f, {1.0, 1.4, 2.4}, 9.0, 1000},
      {"a 4 s gap counts as 3 s", 120, 0.5f, {0, 4.0}, 1.0, 1500},
      {"a tiny gap counts as 0.15 s", 120, 1.0f, {0, 0.01, 0.02}, 0.011, 150},
      {"one beat is not enough", 120, 1.0f, {0}, 1.0, 120},
      {"at least 20 ms", 5, 0.0f, {}, 1.0, 20},
      {"at most 60 s", 100000, 0.0f, {}, 1.0, 60000},
      {"many beats at most 60 s", 120, 1000.0f, {0, 3}, 1.0, 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanFixture fx;
    Pad p = pad_with({keyed(1)});
    // Flash mode matters here: a trigger pad's job holds for 60 ms whatever hold it is given.
    p.mode = PadMode::flash;
    p.flashMs = c.flash;
    p.holdBeats = c.beats;
    fx.add_song(song1, {p}, {{press(c.t)}}, c.beat_times);
    fx.place(song1, 0, 1e6, 0);
    auto plan = fx.rebuild();
    ASSERT_EQ(plan->entries.size(), 1u);
    EXPECT_EQ(plan->entries[0].job->hold_ms, c.hold);
  }
}

TEST(Plan, SpreadingOverTargets) {
  const std::vector<Target> three = {keyed(1), keyed(2), keyed(3)};
  const std::vector<Target> four = {keyed(1), keyed(2), keyed(3), keyed(4)};
  struct Case {
    const char* what;
    Spread spread;
    std::vector<Target> targets;
    std::vector<engine::Press> presses;
    std::vector<std::string> keys;
  };
  // The second number of a press is its slot, which turn ignores. Strength reads it as thousandths
  // of the list: 250 of four targets is index 1, and 5000 is capped at the last target. Beat wraps
  // it around the count, so slot 4 of three targets is index 1. For random, slot 1 gives index 1;
  // the same slot again would repeat it, so it moves on by 0 + 1 to index 2. A single target has
  // nowhere to move and does repeat.
  const std::vector<Case> cases = {
      {"turns, presses before the placement do not count",
       Spread::turn,
       three,
       {press(0.5), press(1), press(2), press(3), press(4), press(5)},
       {"n:1:1", "n:1:2", "n:1:3", "n:1:1", "n:1:2"}},
      {"strength",
       Spread::strength,
       four,
       {press(1, 999), press(2, 250), press(3, 0), press(4, 5000)},
       {"n:1:4", "n:1:2", "n:1:1", "n:1:4"}},
      {"beat", Spread::beat, three, {press(1, 4), press(2, 3)}, {"n:1:2", "n:1:1"}},
      {"bars", Spread::bars, three, {press(1, 2)}, {"n:1:3"}},
      // slot 1 twice: the second moves on by ((slot >> 16) mod 2) + 1.
      {"random never repeats",
       Spread::random,
       three,
       {press(1, 1), press(2, 1), press(3, 1u | (1u << 16)), press(4, 0)},
       {"n:1:2", "n:1:3", "n:1:2", "n:1:1"}},
      {"random with one target", Spread::random, {keyed(7)}, {press(1, 5), press(2, 5)}, {"n:1:7", "n:1:7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlanFixture fx;
    fx.add_song(song1, {pad_with(c.targets, c.spread)}, {c.presses});
    // The audio offset of 1 s cuts off the press at 0.5 in the first case. Turns are counted over
    // the planned presses, so the press at second 1 still gets the first target.
    fx.place(song1, 0, 1e6, 1.0);
    EXPECT_EQ(PlanFixture::keys(*fx.rebuild()), c.keys);
  }
}

TEST(Plan, ASwapCountsItsOwnTurns) {
  PlanFixture fx;
  Pad p = pad_with({keyed(1), keyed(2)});
  p.swaps = {Swap{"w", 10, 20, {}, {keyed(5), keyed(6)}}};
  // The presses at 11, 12 and 13 fall in the swap and alternate between its two targets. They
  // leave the pad's own count alone, so the press at 21 takes the pad's second target, the next
  // one after the press at 1.
  fx.add_song(song1, {p}, {{press(1), press(11), press(12), press(13), press(21)}});
  fx.place(song1, 0, 1e6, 0);
  EXPECT_EQ(PlanFixture::keys(*fx.rebuild()),
            (std::vector<std::string>{"n:1:1", "n:1:5", "n:1:6", "n:1:5", "n:1:2"}));
}

TEST(Plan, AllTargetsAtOnceAreOrderedByKeyThenLabel) {
  PlanFixture fx;
  // The targets are listed out of order on purpose, and two share a key, so that the label has to
  // decide between them.
  Pad p = pad_with({keyed(9, "b"), keyed(3, "z"), keyed(9, "a")});
  p.all = true;
  fx.add_song(song1, {p}, {{press(2)}});
  fx.place(song1, 0, 1e6, 0);
  auto plan = fx.rebuild();
  ASSERT_EQ(plan->entries.size(), 3u);
  std::vector<std::string> labels;
  for (const auto& e : plan->entries) {
    // One press yields an entry for each target, all at the same moment: 2 s at 30 frames per
    // second is frame 60.
    EXPECT_EQ(e.at, 60.0);
    EXPECT_EQ(e.t, 2.0);
    labels.push_back(e.job->key + " " + e.job->label);
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"n:1:3 P \u2192 z", "n:1:9 P \u2192 a", "n:1:9 P \u2192 b"}));
}

TEST(Plan, JobsAreSharedAndSongsPlacedTwiceFireOnce) {
  PlanFixture fx;
  fx.add_song(song1, {pad_with({keyed(1), keyed(2)})}, {{press(1), press(2), press(3), press(4)}});
  fx.place(song1, 100, 1e6, 0);
  // Two identical placements would give eight entries. Those equal in time and job collapse, which
  // leaves four.
  fx.place(song1, 100, 1e6, 0);
  auto plan = fx.rebuild();
  ASSERT_EQ(plan->entries.size(), 4u);
  // These compare pointers, not contents: presses that take the same target share one job object,
  // and turns over two targets make jobs 0 and 2 the same.
  EXPECT_EQ(plan->entries[0].job, plan->entries[2].job);
  EXPECT_EQ(plan->entries[1].job, plan->entries[3].job);
  EXPECT_NE(plan->entries[0].job, plan->entries[1].job);

  // Placed at other frames, both placements play.
  PlanFixture apart;
  apart.add_song(song1, {pad_with({keyed(1)})}, {{press(1)}});
  apart.place(song1, 100, 1e6, 0);
  // Half a frame is enough to keep the placements apart, as duplicates are dropped only at equal
  // times.
  apart.place(song1, 100.5, 1e6, 0);
  EXPECT_EQ(PlanFixture::ats(*apart.rebuild()), (std::vector<double>{130.0, 130.5}));
}

TEST(Plan, NanTimesSortLastWithoutBreakingTheOrder) {
  PlanFixture fx;
  const double nan = std::nan("");
  // Presses with a NaN time are kept in the plan and moved behind the real times, so all six must
  // come out.
  std::vector<engine::Press> presses = {press(5), press(nan), press(1), press(nan), press(3), press(2)};
  fx.add_song(song1, {pad_with({keyed(1)})}, {presses});
  fx.place(song1, 0, 1e6, 0);
  auto plan = fx.rebuild();
  ASSERT_EQ(plan->entries.size(), 6u);
  const auto at = PlanFixture::ats(*plan);
  EXPECT_EQ(std::vector<double>(at.begin(), at.begin() + 4), (std::vector<double>{30, 60, 90, 150}));
  EXPECT_TRUE(std::isnan(at[4]) && std::isnan(at[5]));

  // The order is strict and weak for any mix of values.
  auto job = std::make_shared<const engine::PressJob>();
  // All three entries share a job, so only the times can decide. NaN has to come after any number
  // and tie with another NaN: a plain less-than would make it tie with every number, which is no
  // valid order for sorting.
  const engine::PlanEntry a{"", job, nan, 0}, b{"", job, 1.0, 0}, c{"", job, nan, 0};
  EXPECT_FALSE(engine::plan_entry_before(a, a));
  EXPECT_TRUE(engine::plan_entry_before(b, a));
  EXPECT_FALSE(engine::plan_entry_before(a, b));
  EXPECT_FALSE(engine::plan_entry_before(a, c));
  EXPECT_FALSE(engine::plan_entry_before(c, a));
}

TEST(Plan, TempoSync) {
  PlanFixture fx;
  fx.settings.bpmSync.on = true;
  fx.engine->settings.with([](Settings& s) {
    s.bpmSync.on = true;
    s.bpmSync.everyBars = 2;
  });
  std::vector<double> beats;
  // Beats every 0.5 s in bars of four put a downbeat on every second second: 0, 2, 4, 6, 8 and 10.
  // With everyBars at 2, the ones at 0, 4 and 8 s get a resync.
  for (int k = 0; k < 24; ++k) beats.push_back(0.5 * k);
  fx.add_song(song1, {}, {}, beats);
  fx.engine->songs.with([](engine::SongTable& songs) {
    // The song's analysis is replaced by an edited copy and not changed through the shared
    // pointer. The last segment starts at 200 s, past the 100 s that are placed below, so it must
    // leave no entry.
    auto a = std::make_shared<Analysis>(*songs.find(song1)->second.analysis);
    a->tempo = {TempoSeg{0.0, 60.0, 128.0, true, 0}, TempoSeg{60.0, 120.0, 600.0, true, 0},
                TempoSeg{200.0, 240.0, 128.0, true, 0}};
    songs.find(song1)->second.analysis = a;
  });
  fx.place(song1, 1000, 30 * 100, 0);
  auto plan = fx.rebuild();
  std::vector<std::string> got;
  for (const auto& e : plan->entries) {
    EXPECT_EQ(e.kind, pressplan::PressOrigin::tempo_sync);
    EXPECT_EQ(e.job->pad, "BPM");
    EXPECT_EQ(e.job->color, "#ffd32a");
    EXPECT_EQ(e.job->velocity, 0);
    EXPECT_EQ(e.job->key, "");
    got.push_back(e.job->label + "@" + std::to_string(static_cast<int>(e.at)));
  }
  // Downbeats of bars 0, 2, 4 at 0, 4 and 8 s; tempo half a second early but not before frame 1000;
  // equal times in label order.
  EXPECT_EQ(got, (std::vector<std::string>{"Resync@1000", "Tempo 128.00@1000", "Resync@1120", "Resync@1240",
                                           "Tempo 600.00@2785"}));
  ASSERT_EQ(plan->entries.size(), 5u);
  // The entry's song time stays the start of the segment, even though its frame is moved earlier.
  // The tempo at 60 s fires at 1000 + 1800 - 15 = 2785, and the one at 0 s would fire at 985 but
  // is held at 1000.
  EXPECT_EQ(plan->entries[1].t, 0.0);
  EXPECT_EQ(plan->entries[4].t, 60.0);
  const auto& tempo = plan->entries[1].job;
  ASSERT_EQ(tempo->down.size(), 1u);
  // The tempo is sent as a fraction of a range from 20 to 500: 128 gives 108 / 480 = 0.225. It is
  // a value that stays, so it has no release message.
  EXPECT_EQ(tempo->down[0],
            m("127.0.0.1", "/composition/tempocontroller/tempo", {f((128.0 - 20.0) / 480.0)}, 7000));
  EXPECT_TRUE(tempo->up.empty());
  EXPECT_EQ(tempo->hold_ms, 0u);
  // A tempo of 600 lies above the range, and its fraction is capped at 1.
  EXPECT_EQ(plan->entries.back().job->down[0].args[0].value, 1.0);
  const auto& resync = plan->entries[0].job;
  EXPECT_EQ(resync->down, (std::vector<OscMessage>{engine::tempo_resync_msg("127.0.0.1", 7000, 1)}));
  EXPECT_EQ(resync->up,
            (std::vector<OscMessage>{m("127.0.0.1", "/composition/tempocontroller/resync", {i(0)}, 7000)}));
  EXPECT_EQ(resync->hold_ms, 60u);

  // Resolume's own tempo range, and a resync on every downbeat with everyBars 0.
  auto comp = std::make_shared<resolume::Composition>();
  // With a range known from the composition, the same 128 becomes 68 / 120, about 0.567.
  comp->tempoRange = std::pair{60.0, 180.0};
  fx.engine->composition.set(comp);
  fx.engine->settings.with([](Settings& s) { s.bpmSync.everyBars = 0; });
  plan = fx.rebuild();
  EXPECT_NEAR(plan->entries[1].job->down[0].args[0].value.get<double>(), (128.0 - 60.0) / 120.0, 1e-12);
  std::size_t resyncs = 0;
  for (const auto& e : plan->entries) resyncs += e.job->label == "Resync";
  EXPECT_EQ(resyncs, 6u);

  // Sync off: no tempo presses.
  fx.engine->settings.with([](Settings& s) { s.bpmSync.on = false; });
  EXPECT_TRUE(fx.rebuild()->entries.empty());
}

TEST(Plan, NegativeBarsResyncOnMultiplesToo) {
  PlanFixture fx;
  fx.engine->settings.with([](Settings& s) {
    s.bpmSync.on = true;
    s.bpmSync.everyBars = 4;
  });
  fx.add_song(song1, {}, {});
  fx.engine->songs.with([](engine::SongTable& songs) {
    auto a = std::make_shared<Analysis>();
    // One downbeat per second, with bar -8 at second 2 and bar 8 at second 18. Bars -8, -4, 0, 4
    // and 8 are multiples of four, so counting must not begin at bar 0 or at the first beat. No
    // tempo segments exist, so only resyncs appear.
    for (int bar = -8; bar <= 8; ++bar) a->beats.push_back(Beat{10.0 + bar, bar, 1, 1.0f});
    songs.find(song1)->second.analysis = a;
  });
  fx.place(song1, 0, 1e6, 0);
  std::vector<double> ts;
  for (const auto& e : fx.rebuild()->entries) ts.push_back(e.t);
  EXPECT_EQ(ts, (std::vector<double>{2, 6, 10, 14, 18}));
}

TEST(Plan, PreviewPlansThePreviewedSongInMilliseconds) {
  PlanFixture fx;
  // The duration is 0, yet the preview still plans the presses at 1.5 and 5.9 s and leaves out the
  // one at 6.
  fx.add_song(song1, {pad_with({keyed(1)})}, {{press(1.5), press(5.9), press(6.0)}}, {}, 0.0);
  fx.add_song(song2, {pad_with({keyed(2)})}, {{press(1.0)}});
  fx.place(song2, 0, 1e6, 0);
  fx.engine->preview_state.with([](engine::PreviewState& p) {
    p.hash = song1;
    p.playing = true;
    p.fire = true;
  });
  auto plan = fx.rebuild();
  EXPECT_TRUE(plan->preview);
  EXPECT_FALSE(plan->folder);
  EXPECT_EQ(plan->scale, 1000.0);
  EXPECT_EQ(PlanFixture::ats(*plan), (std::vector<double>{1500.0, 5900.0}));

  // Not firing: the recorder's folder again.
  fx.engine->preview_state.with([](engine::PreviewState& p) { p.fire = false; });
  EXPECT_EQ(PlanFixture::keys(*fx.rebuild()), (std::vector<std::string>{"n:1:2"}));
  // An unknown previewed song gives an empty preview plan.
  fx.engine->preview_state.with([](engine::PreviewState& p) {
    p.fire = true;
    p.hash = "gone";
  });
  // The placed song2 must not step in here: a preview whose song is missing stays a preview with
  // no entries.
  plan = fx.rebuild();
  EXPECT_TRUE(plan->preview);
  EXPECT_TRUE(plan->entries.empty());
}

TEST(Plan, RebuildStartsTheLookupsOfItsHostsOnce) {
  // The counter is declared before the fixture because the resolver refers to it. Locals are
  // destroyed in reverse order, so it outlives the engine and any lookup still running.
  std::atomic<int> lookups{0};
  PlanFixture fx;
  fx.resolver = {[&](const std::string&, std::uint16_t) -> std::optional<osc::Destination> {
                   ++lookups;
                   return std::nullopt;
                 },
                 {}};
  // The restart builds an engine that uses the resolver set above. The frame rate was set on the
  // earlier engine, so it has to be set again.
  fx.restart();
  fx.set_fps(30.0);
  Target far = keyed(1);
  far.host = "plan-warm.test";
  far.port = 7777;
  // In turns, the far target gets presses 1 and 3, but its host is looked up once. The other
  // target goes to the default destination and adds no lookup to the count.
  fx.add_song(song1, {pad_with({far, keyed(2)})}, {{press(1), press(2), press(3)}});
  fx.place(song1, 0, 1e6, 0);
  // The error output is captured and dropped. GoogleTest allows one such capture at a time, so it
  // must be ended below.
  testing::internal::CaptureStderr();
  fx.rebuild();
  // The wait has a limit so that a lookup that never finishes cannot hang the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (fx.engine->osc.lookup_pending("plan-warm.test", 7777) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(lookups.load(), 1);
}
