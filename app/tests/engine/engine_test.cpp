// The engine's starting state, its cell and the job channel.
#include <gtest/gtest.h>

#include <thread>

#include "engine/engine.hpp"
#include "engine/presses.hpp"
#include "engine_fixture.hpp"
#include "platform/clock.hpp"

using namespace tamrix;
using namespace tamrix::engine;

// Engines are built here directly with make_engine and default settings, and their state is read
// through copies and atomic loads. Jobs go from submit_job through the channel to a receiver,
// which must be opened first for a job to arrive. The channel is also tested alone with plain
// integers, across threads and when its senders go away. The last tests call the press functions
// on hand-made analyses and lists, without an engine.
TEST(Engine, StartsEmpty) {
  auto engine = make_engine("/nowhere", default_settings());
  EXPECT_TRUE(engine->songs.copy().empty());
  auto plan = engine->plan.copy();
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->entries.empty());
  EXPECT_FALSE(plan->folder);
  EXPECT_EQ(plan->scale, 0.0);
  EXPECT_FALSE(plan->preview);
  EXPECT_EQ(engine->plan_gen.load(), 0u);
  EXPECT_TRUE(engine->state_dirty.load());
  EXPECT_FALSE(engine->watch_resolume.load());
  EXPECT_EQ(engine->resolume_status.copy(), json::Value::parse(R"({"ok":null})"));
  EXPECT_EQ(engine->midi_status.copy(), json::Value::object());
  EXPECT_EQ(engine->show_clock.copy().fps, 30.0);
  EXPECT_EQ(engine->show_clock.copy().last_t, -1.0e9);
  EXPECT_EQ(engine->link_state.copy(), LinkState{});
  EXPECT_EQ(engine->app.get(), nullptr);
  EXPECT_FALSE(engine->composition.copy());
}

TEST(Engine, TimeIsReadOnTheClockItWasGiven) {
  using namespace std::chrono_literals;
  // Declared before the engine, which refers to this very clock, so the clock outlives it.
  platform::ManualClock clock;
  auto engine = make_engine("/nowhere", default_settings(), clock);
  EXPECT_EQ(&engine->clock, &clock);
  EXPECT_EQ(engine->now(), 0.0);
  clock.advance(1500ms);
  // now() counts in seconds: 1500 ms give 1.5, and 250 ms more give 1.75.
  EXPECT_DOUBLE_EQ(engine->now(), 1.5);
  clock.advance(250ms);
  EXPECT_DOUBLE_EQ(engine->now(), 1.75);
  // The program's engine runs on the real clock.
  EXPECT_EQ(&make_engine("/nowhere", default_settings())->clock, &platform::steady_clock());
}

TEST(Engine, CellIsFilledOnce) {
  // The cell is shared by the whole process, so this test has to be the first there to publish an
  // engine. The refused second call leaves the first engine in place.
  EXPECT_EQ(published_engine(), nullptr);
  auto first = make_engine("/a", default_settings());
  auto second = make_engine("/b", default_settings());
  EXPECT_TRUE(publish_engine(first));
  EXPECT_FALSE(publish_engine(second));
  EXPECT_EQ(published_engine(), first);
}

TEST(Engine, JobsBeforeTheChannelAreDroppedThenKeepTheirOrder) {
  auto engine = make_engine("/nowhere", default_settings());
  submit_job(*engine, AnalyzeJob{"0123456789abcdef", false});  // no channel yet: dropped
  auto receiver = open_job_channel(*engine);
  // Finding nothing shows that the early job was dropped, not held back until the channel opened.
  EXPECT_FALSE(receiver.try_recv());
  submit_job(*engine, AnalyzeJob{"0123456789abcdef", true});
  submit_job(*engine, ApplyStemsJob{"0123456789abcdef"});
  submit_job(*engine, RecorderAudioJob{"a1", "Song", "audio/mpeg"});
  // The time limit turns a lost job into a failed check instead of a test that hangs.
  EXPECT_EQ(receiver.recv_for(std::chrono::seconds(5)), AnalysisJob(AnalyzeJob{"0123456789abcdef", true}));
  EXPECT_EQ(receiver.recv_for(std::chrono::seconds(5)), AnalysisJob(ApplyStemsJob{"0123456789abcdef"}));
  EXPECT_EQ(receiver.recv_for(std::chrono::seconds(5)),
            AnalysisJob(RecorderAudioJob{"a1", "Song", "audio/mpeg"}));
}

TEST(Engine, JobAfterTheWorkerIsGoneIsDropped) {
  auto engine = make_engine("/nowhere", default_settings());
  { auto receiver = open_job_channel(*engine); }
  submit_job(*engine, AnalyzeJob{"0123456789abcdef", false});  // must not block or fail
  // Reaching this line is the whole check.
  SUCCEED();
}

TEST(Engine, ChannelCarriesJobsAcrossThreads) {
  auto [sender, receiver] = make_channel<int>();
  // The thread holds its own copy of the sender, so the channel stays open while either copy
  // lives.
  std::thread producer([s = sender] {
    for (int i = 0; i < 1000; ++i) s.send(i);
  });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(receiver.recv_for(std::chrono::seconds(5)), i);
  // Joining comes first, so that the thread's copy of the sender is gone. Dropping the remaining
  // one then closes the channel.
  producer.join();
  { auto dropped = std::move(sender); }
  EXPECT_EQ(receiver.recv_for(std::chrono::seconds(5)), std::nullopt);  // every sender gone
}

// A timed wait that ends empty says whether the channel was closed or only quiet.
TEST(Engine, ChannelTellsAQuietWaitFromAClosedOne) {
  auto [sender, receiver] = make_channel<int>();
  // The sender is still alive, so the empty result only means that the time ran out.
  EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(1)), std::nullopt);
  EXPECT_FALSE(receiver.closed());
  sender.send(7);
  { auto dropped = std::move(sender); }
  EXPECT_FALSE(receiver.closed());  // a value is still queued
  EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(1)), 7);
  // Closed needs both conditions: no sender left and an empty queue. Taking the 7 met the second.
  EXPECT_TRUE(receiver.closed());
  EXPECT_EQ(receiver.recv_for(std::chrono::seconds(5)), std::nullopt);
}

TEST(Engine, RebuildReplacesThePlanAndAdvancesTheGeneration) {
  auto engine = make_engine("/nowhere", default_settings());
  // Holding the old plan keeps it alive, so the new one cannot reuse its address and the
  // comparison below stays meaningful.
  auto before = engine->plan.copy();
  // The flag starts out true, so it is cleared here; otherwise the last check would pass without a
  // rebuild.
  engine->state_dirty.store(false);
  engine_rebuild(*engine);
  EXPECT_EQ(engine->plan_gen.load(), 1u);
  EXPECT_NE(engine->plan.copy(), before);
  EXPECT_TRUE(engine->state_dirty.load());
}

TEST(Presses, ShiftedAnalysisMovesTheBars) {
  auto analysis = std::make_shared<Analysis>();
  analysis->beatsPerBar = 4;
  // Every beat gets the same bar and number, so the differing values expected below can only come
  // from the beat's index and the shift.
  for (int i = 0; i < 6; ++i) analysis->beats.push_back(Beat{0.5 * i, 0, 1, 1.0f});
  std::shared_ptr<const Analysis> shared = analysis;
  // A shift of 0 hands back the same pointer without making a copy.
  EXPECT_EQ(shifted_analysis(shared, 0), shared);
  auto moved = shifted_analysis(shared, 1);
  // k = i - 1: -1, 0, 1, 2, 3, 4 -> bars -1, 0, 0, 0, 0, 1; n 4, 1, 2, 3, 4, 1
  const std::int32_t bars[] = {-1, 0, 0, 0, 0, 1};
  // Division rounds down, so k = -1 falls on beat 4 of bar -1, not in bar 0.
  const std::uint8_t ns[] = {4, 1, 2, 3, 4, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(moved->beats[i].bar, bars[i]) << i;
    EXPECT_EQ(moved->beats[i].n, ns[i]) << i;
  }
  EXPECT_EQ(shared->beats[0].bar, 0);  // the original is untouched
  analysis->beatsPerBar = 0;           // counts as 1
  // With one beat per bar, index 0 shifted by -2 gives k = 0 + 2 = 2, which is bar 2, beat 1.
  auto one = shifted_analysis(shared, -2);
  EXPECT_EQ(one->beats[0].bar, 2);
  EXPECT_EQ(one->beats[0].n, 1);
}

TEST(Presses, ToValueWidensStrengthAndNullsNonFinite) {
  auto list = std::make_shared<const std::vector<Press>>(
      std::vector<Press>{{1.5, 0.45f, 2, false}, {2.0, std::numeric_limits<float>::quiet_NaN(), 0, true}});
  // Each list becomes one array in order, and the null list becomes an empty one. The float 0.45f
  // shows its exact value once widened to double, and NaN turns into null because JSON has no such
  // number.
  auto value = presses_to_value({list, nullptr});
  EXPECT_EQ(
      value.dump(),
      R"([[{"manual":false,"s":0.44999998807907104,"t":1.5,"ti":2},{"manual":true,"s":null,"t":2.0,"ti":0}],[]])");
}
