/*
 * Drives the firing loop pass by pass on a scripted clock and compares its sends, in order and in
 * time, with a plan of presses. A test usually adjusts settings, then sets the plan and the
 * recorder position, runs to an engine time and reads back the recorded sends. With the recorder
 * started at position 0, positions are frames at 25 fps, so an entry at 50 is due at 2.0 s; in a
 * preview they are milliseconds. Changes made between two runs reach the loop on its next passes.
 * One test uses a real thread and the process-wide exit request instead.
 */
#include "fire/fire_loop.hpp"
#include "platform/run_flags.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fire_fixture.hpp"

namespace tamrix::fire::test {
namespace {

using ::testing::ElementsAre;

constexpr double kTol = 0.0006;  // the firing tolerance and a little rounding

// A and B fall due in the same pass, so the OSC messages of both leave before either note; each
// note is then followed by its own log entry. Releases go press by press instead, up message first
// and note-off second. C has no key, hence no MIDI, and no up messages, so its release at 3.1 s
// sends nothing.
TEST_F(FireFixture, DueEntriesFireOnTimeOscFirstThenNotesAndLog) {
  set_plan({entry(job("A", "n:1:60", 250, {"/a"}, {"/a/up"}), 50),
            entry(job("B", "n:1:61", 250, {"/b"}, {"/b/up"}), 50), entry(job("C", "", 100, {"/c"}), 75)});
  recorder_at(0.0);
  run_until(4.0);

  EXPECT_THAT(order(),
              ElementsAre("osc /a", "osc /b", "midi n:1:60 on", "log A", "midi n:1:61 on", "log B",
                          "osc /a/up", "midi n:1:60 off", "osc /b/up", "midi n:1:61 off", "osc /c", "log C"));
  for (const Sent& s : of("osc")) {
    // The up messages follow their press by the 250 ms hold: 2.0 + 0.25 = 2.25 s.
    const double due = s.what == "/a" || s.what == "/b" ? 2.0 : s.what == "/c" ? 3.0 : 2.25;
    EXPECT_NEAR(s.t, due, kTol) << s.what;
  }
  for (const Sent& s : of("log")) {
    EXPECT_TRUE(s.on) << "live";
    EXPECT_FALSE(s.rec);
    // The absolute value is taken because a press within the tolerance leaves slightly early and
    // then has a negative lateness.
    EXPECT_LT(std::abs(s.value), 0.6) << "lateMs";
  }
  EXPECT_EQ(engine->fired_count.load(), 3u);
  EXPECT_TRUE(of("report").empty()) << "recording is off";
}

// One condition for firing, as a change applied to a state in which the plan would fire.
struct GateCase {
  const char* name;
  std::function<void(FireFixture&)> setup;
  bool fires;
};

class Gate : public FireFixture, public ::testing::WithParamInterface<GateCase> {};

TEST_P(Gate, DecidesWhetherTheRecorderPlanFires) {
  // The setup runs last so that it can override the plan and clock just set. The entry is due at
  // 2.0 s, and running to 3.0 s leaves a full second in which a wrongly open gate would show.
  set_plan({entry(job("A", "n:1:60", 100, {"/a"}), 50)});
  recorder_at(0.0);
  GetParam().setup(*this);
  run_until(3.0);
  EXPECT_EQ(!of("osc").empty(), GetParam().fires) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Gate,
    ::testing::Values(
        GateCase{"open", [](FireFixture&) {}, true},
        GateCase{"not armed",
                 [](FireFixture& f) { f.engine->settings.with([](Settings& s) { s.arm = false; }); }, false},
        GateCase{
            "not linked",
            [](FireFixture& f) { f.engine->link_state.with([](engine::LinkState& l) { l.linked = false; }); },
            false},
        GateCase{"when rec, recorder not recording MIDI",
                 [](FireFixture& f) {
                   f.engine->settings.with([](Settings& s) { s.when = ArmWhen::rec; });
                   // Armed alone is not enough: the next case differs only in rec.midi and does
                   // fire.
                   f.engine->tc_state.with([](engine::TcState& tc) { tc.rec.armed = true; });
                 },
                 false},
        GateCase{"when rec, recorder recording MIDI",
                 [](FireFixture& f) {
                   f.engine->settings.with([](Settings& s) { s.when = ArmWhen::rec; });
                   f.engine->tc_state.with([](engine::TcState& tc) { tc.rec.armed = tc.rec.midi = true; });
                 },
                 true},
        GateCase{"other folder", [](FireFixture& f) { f.recorder_at(0.0, 25.0, "f2"); }, false},
        GateCase{"clock without a folder", [](FireFixture& f) { f.recorder_at(0.0, 25.0, std::nullopt); },
                 true},
        GateCase{"stopped",
                 [](FireFixture& f) {
                   f.engine->show_clock.with([](engine::ShowClock& c) { c.running = false; });
                 },
                 false},
        GateCase{"no reports", [](FireFixture& f) { f.reports_flowing = false; }, false},
        GateCase{"timecode reading too old",
                 [](FireFixture& f) {
                   // The fixture refreshes last_t but never age, so the reading stays 0.25 s old
                   // for the whole run. The same age without the "ltc" source does not block
                   // firing, as the last case shows.
                   f.engine->show_clock.with([](engine::ShowClock& c) {
                     c.src = "ltc";
                     c.age = 0.25;
                   });
                 },
                 false},
        GateCase{
            "clock reading old, not timecode",
            [](FireFixture& f) { f.engine->show_clock.with([](engine::ShowClock& c) { c.age = 0.25; }); },
            true}),
    [](const auto& param_info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so spaces and
      // commas are replaced: "not armed" becomes "not_armed". Names must remain distinct after the
      // replacement.
      std::string n = param_info.param.name;
      for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

TEST_F(FireFixture, StaleClockStopsFiringAndReleasesAtTheLastPosition) {
  recording_midi();
  // The 5 s hold would last until 7.0 s, so a release before 3.5 s can only come from the stale
  // clock.
  set_plan({entry(job("A", "n:1:60", 5000, {"/a"}, {"/a/up"}), 50)});
  recorder_at(0.0);
  run_until(2.5);
  ASSERT_EQ(loop->held().list().size(), 1u);
  // Cleared after the press, so that a set flag further down proves the loop raised it when firing
  // stopped.
  engine->state_dirty.store(false);
  reports_flowing = false;  // the last report was at 2.5 s
  run_until(3.5);
  EXPECT_TRUE(loop->held().empty());
  EXPECT_FALSE(loop->firing());
  EXPECT_TRUE(engine->state_dirty.load());
  const auto reports = of("report");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[0].on);
  EXPECT_FALSE(reports[1].on);
  // Released when the clock went stale (just after 3.1 s), at the last position reached.
  EXPECT_NEAR(of("osc").back().t, 3.1, 0.005);
  // The release position lies between frame 75 (3.0 s) and 77.7 (3.1 s plus a margin), well before
  // the planned end of the hold at frame 175.
  EXPECT_LE(reports[1].value, 3.1 * 25 + 0.2);
  EXPECT_GT(reports[1].value, 3.0 * 25);
}

TEST_F(FireFixture, LatencyLeadFiresEarlierByItsFrames) {
  // 50 ms at 25 fps is 1.25 frames, so the entry at 100 is due when the clock reads 98.75, at 3.95
  // s instead of 4.0 s.
  engine->settings.with([](Settings& s) { s.latencyMs = 50; });
  set_plan({entry(job("A", "", 10, {"/a"}), 100)});
  recorder_at(0.0);
  run_until(4.5);
  ASSERT_EQ(of("osc").size(), 1u);
  // Position 98.7375 at 25 fps: 98.75 frames less the tolerance.
  EXPECT_GE(of("osc")[0].t, 98.7375 / 25.0 - 1e-9);
  EXPECT_LE(of("osc")[0].t, 98.75 / 25.0 + 1e-6);
}

TEST_F(FireFixture, LateEntriesAreReportedAndLoggedButNotSent) {
  recording_midi();
  set_plan(
      {entry(job("Late", "n:2:5", 100, {"/late"}), 50), entry(job("Later", "n:2:6", 100, {"/later"}), 60)});
  // Starting at 40 puts the entry at 50 0.4 s ahead, so it is still waiting when the clock is
  // moved at 0.3 s.
  recorder_at(40.0);
  run_until(0.3);  // position 47.5
  // The clock moves forward by 5 frames (0.2 s, not a jump): the entry at 50 is 0.1 s late.
  recorder_at(now() * 25.0 + 40.0 + 5.0);
  // The clock now reads 52.5, which is 2.5 frames or 100 ms past the first entry. The second, at
  // 60, is not due until 0.6 s, so it cannot appear in the checks that follow.
  run_until(0.35);
  EXPECT_TRUE(of("osc").empty());
  EXPECT_TRUE(of("midi").empty());
  ASSERT_FALSE(of("report").empty());
  EXPECT_EQ(of("report")[0].what, "n:2:5");
  const auto logs = of("log");
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_FALSE(logs[0].on) << "not live";
  EXPECT_TRUE(logs[0].rec);
  EXPECT_NEAR(logs[0].value, 100.0, 0.5);
  // Held for its release report only: no up messages, no note-off.
  run_until(2.0);
  EXPECT_THAT(order(),
              ElementsAre("report n:2:5 on", "log Late", "report n:2:5 off", "osc /later", "midi n:2:6 on",
                          "report n:2:6 on", "log Later", "midi n:2:6 off", "report n:2:6 off"));
}

TEST_F(FireFixture, JumpReleasesAtTheLastPositionAndChasesFromTheNewOne) {
  recording_midi();
  // A is held for 10 s so that the jump finds it down. B lies between the old and new positions
  // and must be skipped without even a log entry.
  set_plan({entry(job("A", "n:1:1", 10000, {"/a"}, {"/a/up"}), 25),
            entry(job("B", "n:1:2", 100, {"/b"}), 200), entry(job("C", "n:1:3", 100, {"/c"}), 500)});
  recorder_at(0.0);
  run_until(1.5);  // A fired at 1.0 s and is held
  ASSERT_EQ(loop->held().list().size(), 1u);
  // Read before the resync, which overwrites the anchor that this position is computed from.
  const double last = engine::pos_at(engine->show_clock.copy(), now());
  resync_to(500.05);  // just past C (0.002 s): still chased
  run_until(1.6);
  EXPECT_THAT(order(), ElementsAre("osc /a", "midi n:1:1 on", "report n:1:1 on", "log A", "osc /a/up",
                                   "midi n:1:1 off", "report n:1:1 off", "osc /c", "midi n:1:3 on",
                                   "report n:1:3 on", "log C"));
  const auto reports = of("report");
  // Index 1 is A's release. It has to carry the old position, about 37.5, and not one near 500.
  EXPECT_LE(reports[1].value, last + 1e-9) << "released no later than the position before the jump";
  EXPECT_GT(reports[1].value, last - 0.2);
}

TEST_F(FireFixture, ForwardMoveOfMoreThanHalfASecondIsAJump) {
  // At 1.2 s the clock reads 30 and is then set to 50, a move of 0.8 s. B at 40 is passed over
  // without a log entry, unlike the late entry of the 0.2 s move above, and A's long hold is
  // ended.
  set_plan({entry(job("A", "n:1:1", 10000, {"/a"}, {"/a/up"}), 25), entry(job("B", "", 100, {"/b"}), 40)});
  recorder_at(0.0);
  run_until(1.2);
  // Without a resync, the clock now reads 20 frames further: not fired late, skipped by the chase.
  recorder_at(now() * 25.0 + 20.0);
  run_until(1.3);
  EXPECT_THAT(order(), ElementsAre("osc /a", "midi n:1:1 on", "log A", "osc /a/up", "midi n:1:1 off"));
}

TEST_F(FireFixture, NewGenerationOfTheSamePlanFiresNothingTwiceAndKeepsHolds) {
  const auto a = job("A", "n:1:1", 1000, {"/a"}, {"/a/up"});
  set_plan({entry(a, 50), entry(job("B", "", 10, {"/b"}), 60)});
  recorder_at(0.0);
  // Just past A's due time, so A is down and B, due at 2.4 s, is still to come when the plan is
  // replaced.
  run_until(2.0 + 0.0001);
  ASSERT_EQ(of("osc").size(), 1u);
  // A rebuild with the same content; its jobs are new objects.
  set_plan({entry(job("A", "n:1:1", 1000, {"/a"}, {"/a/up"}), 50), entry(job("B", "", 10, {"/b"}), 60)});
  run_until(2.1);
  EXPECT_EQ(of("osc").size(), 1u) << "not fired again";
  // The loop has to recognise a press by its content, since the rebuilt plan shares no job object
  // with the old one. A is then released once, at 3.0 s, from the hold that began under the old
  // plan.
  EXPECT_EQ(loop->held().list().size(), 1u) << "still held";
  run_until(3.5);
  EXPECT_THAT(order(), ElementsAre("osc /a", "midi n:1:1 on", "log A", "osc /b", "log B", "osc /a/up",
                                   "midi n:1:1 off"));
}

// A pass fires at most 64 entries. The rest must go out in the next pass without waiting, or they
// would drift late.
TEST_F(FireFixture, SeventyAtOneFrameFireAsSixtyFourThenSix) {
  std::vector<engine::PlanEntry> entries;
  for (int i = 0; i < 70; ++i) entries.push_back(entry(job("P" + std::to_string(i), "", 10, {"/x"}), 50));
  set_plan(std::move(entries));
  recorder_at(0.0);
  // Stops just short of 2.0 s and then steps single passes, because run_until could go through
  // both batches before the count is read.
  run_until(1.99);
  while (engine->fired_count.load() == 0 && now() < 2.1) loop->pass();
  EXPECT_EQ(engine->fired_count.load(), 64u);
  const auto first_batch = of("osc");
  ASSERT_EQ(first_batch.size(), 64u);
  loop->pass();
  EXPECT_EQ(engine->fired_count.load(), 70u) << "the next pass, right after";
  EXPECT_LT(of("osc").back().t - first_batch.back().t, 0.0001);
}

TEST_F(FireFixture, StartingMidSongSetsTheLatestTempoAtOnce) {
  // Builds a press without a key that sends one tempo value, so each value identifies its plan
  // entry.
  auto tempo = [](double bpm) {
    auto j = std::make_shared<engine::PressJob>();
    j->pad = "tempo";
    j->down.push_back({"127.0.0.1", tempo_address, {OscArg{OscArgKind::float_, bpm}}, 7000});
    return std::shared_ptr<const engine::PressJob>(j);
  };
  constexpr auto sync = pressplan::PressOrigin::tempo_sync;
  set_plan({entry(tempo(0.4), 0, sync), entry(tempo(0.5), 100, sync), entry(job("A", "", 10, {"/a"}), 150),
            entry(tempo(0.6), 300, sync)});
  // Position 200 is past the tempos at 0 and 100 and before the one at 300. Only the latest passed
  // one, 0.5, is sent; the ordinary press at 150 is not caught up.
  recorder_at(200.0);
  run_until(0.01);
  const auto osc = of("osc");
  ASSERT_EQ(osc.size(), 1u);
  EXPECT_EQ(osc[0].what, tempo_address);
  EXPECT_DOUBLE_EQ(osc[0].value, 0.5);
  EXPECT_LT(osc[0].t, 0.001);
}

TEST_F(FireFixture, TwoPressesOfOneKeyReleaseTheFirstBeforeTheSecond) {
  recording_midi();
  // A's hold would end at 50 + 6.25 = 56.25, after B presses the same key at 52.5. A note-off sent
  // then would end B's note, so A is released first.
  set_plan({entry(job("A", "n:5:5", 250, {"/a"}, {"/a/up"}), 50),
            entry(job("B", "n:5:5", 250, {"/b"}, {"/b/up"}), 52.5)});
  recorder_at(0.0);
  run_until(3.0);
  EXPECT_THAT(order(), ElementsAre("osc /a", "midi n:5:5 on", "report n:5:5 on", "log A",  //
                                   "osc /a/up", "midi n:5:5 off", "report n:5:5 off", "osc /b",
                                   "midi n:5:5 on", "report n:5:5 on", "log B",  //
                                   "osc /b/up", "midi n:5:5 off", "report n:5:5 off"));
  const auto reports = of("report");
  EXPECT_DOUBLE_EQ(reports[1].value, 52.5) << "the first's release lowered to the second's position";
  // B keeps its full hold of 250 ms, or 6.25 frames, and is released at 58.75.
  EXPECT_DOUBLE_EQ(reports[3].value, 52.5 + 25 * 0.25);
  EXPECT_NEAR(of("osc")[3].t, 2.1 + 0.25, kTol) << "the second's own release";
}

TEST_F(FireFixture, FloatRampSendsAboutThirtyRisingValuesThenTheUpMessages) {
  auto j = std::make_shared<engine::PressJob>();
  j->pad = "F";
  j->hold_ms = 1000;
  j->down.push_back({"127.0.0.1", "/f", {OscArg{OscArgKind::float_, 0.2}}, 7000});
  j->up.push_back({"127.0.0.1", "/f", {OscArg{OscArgKind::float_, 0.8}}, 7000});
  // The 0.0 in the target message is only a place for the value: each step sends it with the
  // current point between 0.2 and 0.8.
  j->ramp = engine::FloatRamp{{{"127.0.0.1", "/f", {OscArg{OscArgKind::float_, 0.0}}, 7000}}, 0.2f, 0.8f};
  set_plan({entry(j, 25)});
  recorder_at(0.0);
  run_until(2.5);
  const auto osc = of("osc");
  ASSERT_GE(osc.size(), 3u);
  // The first message is the press and the last the release; what lies between are the ramp's own
  // steps.
  const std::vector<Sent> ramp(osc.begin() + 1, osc.end() - 1);
  EXPECT_GE(ramp.size(), 28u);
  EXPECT_LE(ramp.size(), 30u);
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    // The ramp starts at 1.0 s and lasts 1 s, so a step sent at 1.5 s carries 0.2 + 0.6 * 0.5 =
    // 0.5. The value follows the actual send time, not a step count.
    const double expected = 0.2 + 0.6 * (ramp[i].t - 1.0);
    EXPECT_NEAR(ramp[i].value, expected, 1e-5) << i;
    EXPECT_LT(ramp[i].value, 0.8);
    if (i) {
      EXPECT_GE(ramp[i].t - ramp[i - 1].t, 1.0 / 30 - 1e-9);
    }
  }
  EXPECT_NEAR(osc.back().t, 2.0, kTol);
  EXPECT_DOUBLE_EQ(osc.back().value, 0.8) << "the release sends the up message";
}

TEST_F(FireFixture, WithoutLiveOscOnlyTheNoteGoesOutButTheReleaseSendsUp) {
  // The setting holds back the down message only. The up message still goes out, so a target that
  // was already switched on is not left on.
  engine->settings.with([](Settings& s) { s.liveOsc = false; });
  set_plan({entry(job("A", "n:1:9", 100, {"/a"}, {"/a/up"}), 25)});
  recorder_at(0.0);
  run_until(2.0);
  EXPECT_THAT(order(), ElementsAre("midi n:1:9 on", "log A", "osc /a/up", "midi n:1:9 off"));
}

TEST_F(FireFixture, PreviewFiresWhateverTheRecorderSaysAndRepressesWhatCoversTheStart) {
  engine->settings.with([](Settings& s) { s.arm = false; });
  engine->link_state.with([](engine::LinkState& l) { l.linked = false; });
  // A trigger held 60 ms at 980 ms covers the start at 1000 ms; the one at 930 ms does not.
  set_plan({entry(job("Old", "", 60, {"/old"}, {"/old/up"}), 930),
            entry(job("Cover", "", 60, {"/cov"}, {"/cov/up"}), 980),
            entry(job("Next", "n:1:1", 50, {"/next"}, {"/next/up"}), 1500)},
           std::nullopt, true);
  // The preview's 1.0 s, position 1000, is tied to this engine time, so the entry at 1500 is due
  // 0.5 s later.
  const double start = now();
  engine->preview_state.set(engine::PreviewState{"0123456789abcdef", 1.0, start, 1.0, true, true});
  run_until(start + 1.0);
  EXPECT_THAT(order(), ElementsAre("osc /cov", "log Cover", "osc /cov/up", "osc /next", "midi n:1:1 on",
                                   "log Next", "osc /next/up", "midi n:1:1 off"));
  // Pressed at 980 for 60 ms, it ends at 1040: 40 ms of hold are left and 20 ms have passed at the
  // start.
  EXPECT_NEAR(of("osc")[1].t, start + 0.04, kTol) << "the re-press keeps what is left of its hold";
  EXPECT_NEAR(of("osc")[2].t, start + 0.5, kTol);
  for (const Sent& s : of("log")) EXPECT_FALSE(s.rec);
  EXPECT_TRUE(of("report").empty());
  EXPECT_NEAR(of("log")[0].value, 20.0, 1e-6) << "lateMs of a re-press: time since its planned press";
}

TEST_F(FireFixture, ExitReleasesEverythingOnceAndAcknowledges) {
  recording_midi();
  set_plan({entry(job("A", "n:1:1", 10000, {"/a"}, {"/a/up"}), 25)});
  recorder_at(0.0);
  run_until(1.5);
  exit.store(true);
  // The loop keeps being passed for half a second after the exit, so a second release would show
  // up in the order below.
  run_until(2.0);
  EXPECT_TRUE(ack.load());
  EXPECT_THAT(order(), ElementsAre("osc /a", "midi n:1:1 on", "report n:1:1 on", "log A", "osc /a/up",
                                   "midi n:1:1 off", "report n:1:1 off"));
  EXPECT_NEAR(of("report")[1].value, 1.5 * 25, 0.01) << "released at the position of the exit";
}

TEST(FireThread, ExitRequestIsAcknowledgedOnTheRunningThread) {
  auto engine = engine::make_engine("/nonexistent", default_settings());
  platform::ManualClock clock(engine->epoch);
  std::atomic<bool> stop{false};
  FireOutputs outputs{[](const engine::OscMessage&) { return true; },
                      [](std::string_view, bool, std::uint8_t) { return true; }, [](SideMessage) {}};
  // Runs with the process-wide flags, which the exit request below goes through, rather than with
  // a pair of its own as in the fixture.
  std::thread runner([&] { run_firing(engine, outputs, clock, process_fire_flags(), &stop); });
  // The scripted time flows on its own, faster than the real one, so the idle loop's waits end.
  std::atomic<bool> ticking{true};
  std::thread ticker([&] {
    while (ticking.load()) {
      clock.advance(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The exit handler waits only for a loop that has started.
  for (int i = 0; i < 2000 && !platform::firing_loop_running.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(platform::firing_loop_running.load());
  EXPECT_TRUE(request_fire_exit_and_wait()) << "acknowledged within 300 ms";
  // The runner is joined while the ticker still moves the time, because a wait on the manual clock
  // ends only when time advances. Stopping the ticker first could leave the join waiting for good.
  stop.store(true);
  runner.join();
  ticking.store(false);
  ticker.join();
}

TEST(Trace, AnyValueOfTheVariableTurnsItOn) {
  // Only presence counts, so even "0" turns tracing on. A null pointer is what getenv returns for
  // a variable that is not set.
  EXPECT_TRUE(trace_wanted(""));
  EXPECT_TRUE(trace_wanted("0"));
  EXPECT_FALSE(trace_wanted(nullptr));
}

}  // namespace
}  // namespace tamrix::fire::test
