// A song placed in the recorder's current folder, through the real link against the fake
// recorder: the plan of its presses, the cue document posted once per change (newest last) and
// the snapshot that get_state answers.
#include <gtest/gtest.h>

#include "link/cue_push.hpp"
#include "engine/plan_fixture.hpp"
#include "engine/snapshot.hpp"
#include "link/link_fixture.hpp"
#include "platform/headless_shell.hpp"

namespace tamrix::link::test {
namespace {

using press_test::keyed;
using press_test::pad_with;
using press_test::press;

// Follows one song from the recorder's project to the plan, the posted cue document and the
// snapshot. The song is put into the engine under this hash, and the recorder's audio id is mapped
// to the same hash, which ties the placements to its presses. The link thread then loads the
// project and the current folder selects which placement is planned. The steps build on each
// other: the later checks count on the plan and posts made before them.
constexpr const char* hash = "0123456789abcdef";

// The same audio is placed twice, once in each folder, with different starts and offsets, so the
// planned times show which placement was used. At 25 fps the 2000 frames last 80 s.
nlohmann::json placed_project() {
  return {{"app", "Tovalic"},
          {"fps", 25},
          {"project", "Show"},
          {"activeFolderId", "f1"},
          {"folders", {{{"id", "f1"}, {"name", "Set 1"}}, {{"id", "f2"}, {"name", "Set 2"}}}},
          {"music",
           {{{"id", "m1"},
             {"folderId", "f1"},
             {"audio", "a1"},
             {"name", "song.wav"},
             {"mime", "audio/wav"},
             {"startFrame", 100},
             {"durationFrames", 2000},
             {"audioOffset", 2}},
            {{"id", "m2"},
             {"folderId", "f2"},
             {"audio", "a1"},
             {"name", "song.wav"},
             {"mime", "audio/wav"},
             {"startFrame", 0},
             {"durationFrames", 2000},
             {"audioOffset", 0}}}}};
}

struct RecorderPlanTest : RecorderFixture {
  ScopedEnv no_prefs{"TAMRIX_NO_RES_PREFS", ""};
  std::unique_ptr<LinkThread> link_thread;

  // Enters a song as ready, with an empty but non-null analysis. Each inner list of presses
  // becomes a shared, constant list, in the order given.
  void add_song(std::vector<Pad> pads, std::vector<std::vector<engine::Press>> presses) {
    engine::SongEntry e;
    e.doc.hash = hash;
    e.doc.name = "Song";
    e.doc.duration = 240;
    e.doc.pads = std::move(pads);
    e.state = engine::SongState::ready;
    for (auto& l : presses)
      e.presses.push_back(std::make_shared<const std::vector<engine::Press>>(std::move(l)));
    e.analysis = std::make_shared<Analysis>();
    engine->songs.with([&](engine::SongTable& s) { s[*SongHash::parse(hash)] = std::move(e); });
  }
};

TEST_F(RecorderPlanTest, PlanCueDocumentAndSnapshot) {
  // Set before the link starts, so that the project's audio is already known when it is loaded and
  // needs no analysis job.
  engine->tc_audio_hashes.with([](auto& m) { m["a1"] = hash; });
  add_song({pad_with({keyed(1, "A"), keyed(2, "B")}, Spread::turn, "Kick")},
           {{press(1.0), press(3.0), press(70.0)}});
  recorder.set_project(placed_project());
  recorder.set_folder("f1");
  recorder.run(0.0, 25.0);
  link_thread = std::make_unique<LinkThread>(engine, socket);

  // The plan: the presses of the placement in folder f1, in frames.
  ASSERT_TRUE(eventually([&] {
    auto plan = engine->plan.copy();
    return plan && plan->entries.size() == 2 && plan->folder == "f1";
  }));
  const auto plan = engine->plan.copy();
  EXPECT_EQ(plan->scale, 25.0);
  // The placement starts at frame 100 and skips the first 2 s of audio. The press at 1 s falls
  // before that and is dropped; 3 s lands on frame 125 and 70 s on 1800.
  EXPECT_EQ(plan->entries[0].at, 100.0 + 25.0 * (3.0 - 2.0));
  // The dropped press takes no turn: the first planned one gets A and the next B.
  EXPECT_EQ(plan->entries[0].job->key, "n:1:1");
  EXPECT_EQ(plan->entries[1].at, 100.0 + 25.0 * 68.0);
  EXPECT_EQ(plan->entries[1].job->key, "n:1:2");
  EXPECT_EQ(plan->entries[1].job->label, "Kick \u2192 B");

  // The link's coming up posts the cue document, byte for byte.
  ASSERT_TRUE(recorder.wait_for_requests("/pads", 1, 5000ms));
  EXPECT_EQ(recorder.requests_for("/pads")[0].body, json::dump(link::build_cue_doc(*engine)));
  // The literal pins the posted text itself, which the comparison with build_cue_doc would not do
  // if both sides changed alike.
  EXPECT_EQ(
      recorder.requests_for("/pads")[0].body,
      R"({"app":"Tamrix","midiPort":"","pads":[)"
      R"({"address":"/composition/layers/1/clips/1/connect","args":[{"type":"int","value":1}],)"
      R"("color":"#ff7a1a","key":"n:1:1","mode":"hold","name":"Kick · A","upArgs":[{"type":"int","value":0}]},)"
      R"({"address":"/composition/layers/1/clips/2/connect","args":[{"type":"int","value":1}],)"
      R"("color":"#ff7a1a","key":"n:1:2","mode":"hold","name":"Kick · B","upArgs":[{"type":"int","value":0}]}],)"
      R"("sync":[]})");

  // An edit pushes again; the newest document is the last one posted.
  engine->songs.with([](engine::SongTable& s) { s[*SongHash::parse(hash)].doc.pads[0].name = "Snare"; });
  link::spawn_cue_push(*engine);
  engine->songs.with([](engine::SongTable& s) { s[*SongHash::parse(hash)].doc.pads[0].color = "#00ff00"; });
  link::spawn_cue_push(*engine);
  const std::string newest = json::dump(link::build_cue_doc(*engine));
  ASSERT_TRUE(eventually([&] {
    const auto posts = recorder.requests_for("/pads");
    return !posts.empty() && posts.back().body == newest;
  }));
  // Leaves time for a late post of an older document to arrive behind the newest, which the last
  // check would then catch.
  std::this_thread::sleep_for(300ms);
  const auto posts = recorder.requests_for("/pads");
  // One post for the link coming up and at most one per edit; fewer are allowed, since close edits
  // may share a post.
  EXPECT_LE(posts.size(), 3u);
  EXPECT_EQ(posts.back().body, newest);

  // get_state answers what the last "tmx-state" showed, apart from the fast-moving values.
  auto shell = std::make_shared<platform::HeadlessShell>();
  // The shell is set before the pass so that it records the event the pump sends.
  engine->app.set(shell);
  engine::UiPump pump(engine, engine->now());
  pump.pass(engine->now());
  const json::Value got = engine::state_snapshot(*engine);
  const auto states = shell->events_named("tmx-state");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(engine::snapshot_comparison_text(states.back().payload), engine::snapshot_comparison_text(got));
  EXPECT_EQ(got["schedule"], (json::Value{{"events", 2}, {"folder", "f1"}, {"preview", false}}));
  EXPECT_EQ(got["tc"]["folderName"], "Set 1");
  EXPECT_EQ(got["songs"][0]["placed"].size(), 2u);
  // Both placements are listed whatever the folder; only the one in the current folder f1 is
  // marked as here.
  EXPECT_EQ(got["songs"][0]["placed"][0]["here"], true);
  EXPECT_EQ(got["songs"][0]["placed"][1]["here"], false);
  EXPECT_EQ(got["link"]["http"], recorder.http_port());
  EXPECT_EQ(got["link"]["linked"], true);
  EXPECT_EQ(got["clock"]["running"], true);

  // The recorder moves to the other folder: the plan follows.
  recorder.set_folder("f2");
  ASSERT_TRUE(eventually([&] { return engine->plan.copy()->folder == "f2"; }));
  // The placement in f2 starts at frame 0 with no offset, so all three presses count: 1, 3 and 70
  // s times 25.
  EXPECT_EQ(press_test::PlanFixture::ats(*engine->plan.copy()), (std::vector<double>{25.0, 75.0, 1750.0}));
}

}  // namespace
}  // namespace tamrix::link::test
