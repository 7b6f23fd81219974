// A plan rebuild reads Resolume's destination once, before it locks the song
// table, and every job of the plan (pad presses and tempo-sync presses) sends
// to that destination.
#include <gtest/gtest.h>

#include <thread>

#include "engine/plan_fixture.hpp"

using namespace press_test;

namespace {

// Whether the song table's lock is free, asked from another thread (the rebuild
// thread itself may not try a lock it could hold).
bool songs_free(engine::Engine& engine) {
  bool free = false;
  std::thread([&] { free = engine.songs.try_lock().owns_lock(); }).join();
  return free;
}

}  // namespace

TEST(RebuildDestination, ReadOnceWithTheSongTableUnlocked) {
  PlanFixture fx;
  fx.engine->settings.with([](Settings& s) { s.bpmSync.on = true; });
  Target unaddressed = keyed(1);  // no host, no port: the Resolume destination decides
  fx.add_song(song1, {pad_with({unaddressed})}, {{press(1.0), press(2.0)}}, {0.0, 0.5, 1.0, 1.5, 2.0});
  fx.place(song1, 0, 1e6, 0);

  int reads = 0;
  int reads_under_lock = 0;
  fx.destinations = [&](const Settings&, const engine::TcState&) {
    ++reads;
    if (!songs_free(*fx.engine)) ++reads_under_lock;
    return resfiles::OscDest{"10.1.2.3", 7123};
  };
  const auto plan = fx.rebuild();

  EXPECT_EQ(reads, 1);
  EXPECT_EQ(reads_under_lock, 0);
  ASSERT_FALSE(plan->entries.empty());
  bool pad_seen = false;
  bool sync_seen = false;
  for (const auto& e : plan->entries) {
    (e.kind == pressplan::PressOrigin::pad ? pad_seen : sync_seen) = true;
    for (const auto* list : {&e.job->down, &e.job->up}) {
      for (const OscMessage& msg : *list) {
        EXPECT_EQ(msg.host, "10.1.2.3") << msg.address;
        EXPECT_EQ(msg.port, 7123) << msg.address;
      }
    }
  }
  EXPECT_TRUE(pad_seen);
  EXPECT_TRUE(sync_seen);
}
