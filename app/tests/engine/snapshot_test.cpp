// The engine snapshot and the page's event pump, driven pass by pass.
#include <gtest/gtest.h>

#include "engine/plan_fixture.hpp"
#include "engine/snapshot.hpp"
#include "platform/headless_shell.hpp"
#include "documents/settings_json.hpp"

using namespace press_test;
using json::Value;

// The byte-order check rests on "B" (0x42) coming before "a" (0x61), which a case-blind sort would
// not give. The recorded song has the lowest hash of the table and still ends up last, so the
// order cannot come from the table's keys.
TEST(Snapshot, SongsSortedByBytesWithTheirEntries) {
  PlanFixture fx;
  const std::vector<std::string> local = {"b", "B", "ab", "a"};
  for (std::size_t i = 0; i < local.size(); ++i) {
    engine::SongEntry e;
    // Fifteen characters plus one digit make the sixteen of a song hash. The parse result below is
    // dereferenced unchecked, so the index has to stay under ten.
    e.doc.hash = "00000000000000b" + std::to_string(i);
    e.doc.name = local[i];
    e.doc.path = "/music/x.wav";
    fx.engine->songs.with([&](engine::SongTable& s) { s[*SongHash::parse(e.doc.hash)] = e; });
  }
  // Two pads but only one press list: the pad without a list must be written with n = 0, not
  // dropped.
  fx.add_song(song1, {pad_with({keyed(1)}), pad_with({keyed(2)})}, {{press(1), press(2)}});
  fx.engine->songs.with([](engine::SongTable& s) { s.find(song1)->second.doc.name = "rec"; });
  fx.place(song1, 10, 100, 2, "f1", "c1");
  fx.place(song1, 500, 100, 0, "f2", "c2");
  fx.engine->tc_state.with([](engine::TcState& tc) {
    // A clip whose audio matches no song and which names no folder. It stays in the written list
    // with null for both hash and folder.
    engine::TcMusic unknown;
    unknown.id = "c3";
    unknown.audio = "nobody";
    unknown.name = "x";
    tc.music.push_back(unknown);
    // The id f1 is listed twice and the later name wins, which is why "One again" is expected
    // below.
    tc.folders = {{"f1", "One"}, {"f2", "Two"}, {"f1", "One again"}};
  });
  const Value snap = engine::state_snapshot(*fx.engine);
  std::vector<std::string> names;
  for (const auto& s : snap["songs"]) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "ab", "b", "rec"}));
  const Value& rec = snap["songs"][4];
  // Comparing dumped text rather than values also fixes how numbers are written (120.0, not 120).
  // "here" is true just for the clip in the active folder f1; the f2 clip is still listed. The
  // last three numbers given to place() for the first clip, 10, 100 and 2, come out as start, dur
  // and offset.
  EXPECT_EQ(json::dump(rec),
            R"({"bpm":120.0,"duration":240.0,"hash":"00000000000000a1","local":false,"name":"rec",)"
            R"("pads":[{"id":"","n":2},{"id":"","n":0}],)"
            R"("placed":[{"clip":"c1","dur":100.0,"folder":"f1","here":true,"offset":2.0,"start":10.0},)"
            R"({"clip":"c2","dur":100.0,"folder":"f2","here":false,"offset":0.0,"start":500.0}],)"
            R"("status":{"error":"","progress":0.0,"state":"ready"}})");
  // The local songs were stored without an analysis, so their bpm is null instead of a made-up
  // number. They count as local by their path alone: the test creates no file there.
  EXPECT_EQ(snap["songs"][0]["bpm"], nullptr);
  EXPECT_EQ(snap["songs"][0]["local"], true);
  EXPECT_EQ(snap["tc"]["folder"], "f1");
  EXPECT_EQ(snap["tc"]["folderName"], "One again");
  EXPECT_EQ(
      snap["tc"]["songs"][2],
      (Value{{"audio", "nobody"}, {"clip", "c3"}, {"folder", nullptr}, {"hash", nullptr}, {"name", "x"}}));
  EXPECT_EQ(snap["tc"]["songs"][0]["hash"], song1);

  // An active folder missing from the folder list gives an empty name, not null.
  fx.engine->tc_state.with([](engine::TcState& tc) { tc.activeFolderId = "f9"; });
  EXPECT_EQ(engine::state_snapshot(*fx.engine)["tc"]["folderName"], "");
}

TEST(Snapshot, CueModesAreWrittenAsTheRecorderSentThem) {
  PlanFixture fx;
  const std::vector<std::string> modes = {"hold", "float", "Hold", "", "one shot"};
  Value project = Value::object();
  project["cues"] = Value::array();
  for (std::size_t i = 0; i < modes.size(); ++i)
    project["cues"].push_back(Value{{"id", "c" + std::to_string(i)}, {"mode", modes[i]}});
  // The modes go through the project parser and back out through the snapshot, so a mode
  // normalised or replaced on either side fails here. "Hold", the empty string and "one shot" are
  // the cases that a fixed list of modes would lose.
  fx.engine->tc_state.set(tamrix::show::tc_state_from_value(project));
  const Value snap = engine::state_snapshot(*fx.engine);
  std::vector<std::string> written;
  for (const auto& c : snap["tc"]["cues"]) written.push_back(c["mode"]);
  EXPECT_EQ(written, modes);
}

TEST(Snapshot, KeysAndFiring) {
  PlanFixture fx;
  const Value snap = engine::state_snapshot(*fx.engine);
  std::vector<std::string> keys;
  for (const auto& [k, v] : snap.items()) keys.push_back(k);
  // An exact list: a new top-level key in the snapshot has to be added here too.
  EXPECT_EQ(keys, (std::vector<std::string>{"clock", "fired", "firing", "link", "midi", "resolume",
                                            "schedule", "settings", "songs", "tc"}));
  EXPECT_EQ(snap["schedule"], (Value{{"events", 0}, {"folder", nullptr}, {"preview", false}}));
  EXPECT_EQ(snap["resolume"], (Value{{"ok", nullptr}}));
  EXPECT_EQ(snap["settings"], settings_to_value(fx.engine->settings.copy()));

  struct Case {
    const char* what;
    bool arm;
    ArmWhen when;
    bool linked;
    bool running;
    double age;
    bool armed;
    bool midi;
    bool firing;
  };
  // With "rec", firing needs the recorder armed and taking MIDI; with "play" neither matters, as
  // the second row shows. The last four rows use "play" with both flags on, so the one condition
  // they name is what stops the firing. The ages lie on both sides of the 0.6 s a clock stays
  // live: 0.1 is fresh, 0.7 is stale.
  const std::vector<Case> cases = {
      {"recording", true, ArmWhen::rec, true, true, 0.1, true, true, true},
      {"playing is enough with play", true, ArmWhen::play, true, true, 0.1, false, false, true},
      {"not recording MIDI", true, ArmWhen::rec, true, true, 0.1, true, false, false},
      {"not armed", false, ArmWhen::play, true, true, 0.1, true, true, false},
      {"not linked", true, ArmWhen::play, false, true, 0.1, true, true, false},
      {"stopped", true, ArmWhen::play, true, false, 0.1, true, true, false},
      {"stale clock", true, ArmWhen::play, true, true, 0.7, true, true, false},
  };
  // One engine serves all the rows, so each round has to set every input again or a value from the
  // row before would leak in.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fx.engine->settings.with([&](Settings& s) {
      s.arm = c.arm;
      s.when = c.when;
    });
    fx.engine->link_state.with([&](engine::LinkState& l) { l.linked = c.linked; });
    fx.engine->show_clock.with([&](engine::ShowClock& k) {
      k.running = c.running;
      // Set relative to the engine's own time. Should time move on before the snapshot, the age
      // only grows: 0.7 stays stale and 0.1 has half a second to spare.
      k.last_t = fx.engine->now() - c.age;
    });
    fx.engine->tc_state.with([&](engine::TcState& tc) { tc.rec = {c.armed, c.midi, false}; });
    EXPECT_EQ(engine::state_snapshot(*fx.engine)["firing"], c.firing);
  }
}

namespace {

// The base builds the engine before the pump takes it, and the shell becomes the app in the
// constructor body, before a test can run a pass. Tests hand the time to each pass themselves, so
// seconds of pumping need no waiting.
struct PumpFixture : PlanFixture {
  std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
  engine::UiPump pump{engine, 0.0};
  PumpFixture() { engine->app.set(shell); }
  std::size_t count(std::string_view name) const { return shell->events_named(name).size(); }
  // Sets just the time and the pad; the other fields keep their defaults, which the wire text
  // checks below spell out.
  void log(std::uint64_t ms, std::string pad) {
    engine->press_log.with([&](engine::PressLog& l) {
      engine::PressLogEntry e;
      e.ms = ms;
      e.pad = std::move(pad);
      l.push_back(e);
    });
  }
  // The index counts "fired" events only, and at() throws if there are too few, so tests assert
  // the count first.
  std::vector<std::string> fired_pads(std::size_t event) const {
    std::vector<std::string> out;
    const auto fired = shell->events_named("fired");
    for (const auto& e : fired.at(event).payload) out.push_back(e["pad"]);
    return out;
  }
};

}  // namespace

TEST(UiPump, FirstPassSendsTheSnapshotThenOnlyRealChanges) {
  PumpFixture fx;
  // Cleared so that the first snapshot is sent because it is the first pass, not because of a
  // stale mark.
  fx.engine->state_dirty = false;
  fx.pump.pass(0.05);
  ASSERT_EQ(fx.count("tmx-state"), 1u);
  for (int k = 2; k < 60; ++k) fx.pump.pass(0.05 * k);  // three seconds, stopped, nothing new
  EXPECT_EQ(fx.shell->events().size(), 1u);

  // Only the fired count and the link age change: not sent, even when marked stale.
  fx.engine->fired_count = 9;
  fx.engine->mark_dirty();
  fx.pump.pass(3.0);
  EXPECT_EQ(fx.count("tmx-state"), 1u);
  // The clock is left out of the comparison too: a jump alone is not sent, but goes with the
  // next change.
  fx.engine->show_clock.with([](engine::ShowClock& c) { c.resyncs = 1; });
  fx.engine->mark_dirty();
  fx.pump.pass(3.02);
  EXPECT_EQ(fx.count("tmx-state"), 1u);
  // The link's sv does count as a change. The snapshot it triggers is a full one, so the fired
  // count and the jump held back above arrive with it.
  fx.engine->link_state.with([](engine::LinkState& l) { l.sv = 4; });
  fx.engine->mark_dirty();
  fx.pump.pass(3.05);
  ASSERT_EQ(fx.count("tmx-state"), 2u);
  EXPECT_EQ(fx.shell->events_named("tmx-state")[1].payload["clock"]["jumps"], 1);
  EXPECT_EQ(fx.shell->events_named("tmx-state")[1].payload["link"]["sv"], 4);
  EXPECT_EQ(fx.shell->events_named("tmx-state")[1].payload["fired"], 9);
  // Without the stale mark, the next second's snapshot finds the change.
  fx.engine->settings.with([](Settings& s) { s.latencyMs = 12; });
  // The last snapshot was taken at 3.05. At 3.5 only 0.45 s have gone by and the unmarked change
  // stays unseen; at 4.1 it is 1.05 s and the regular snapshot picks it up.
  fx.pump.pass(3.5);
  EXPECT_EQ(fx.count("tmx-state"), 2u);
  fx.pump.pass(4.1);
  EXPECT_EQ(fx.count("tmx-state"), 3u);
}

TEST(UiPump, ClockWhileLiveEverySecondPassAndOnceWhenItStops) {
  PumpFixture fx;
  fx.pump.pass(0.05);  // pass 0, stopped
  fx.engine->show_clock.with([](engine::ShowClock& c) {
    c.running = true;
    // Never refreshed afterwards, so the clock goes stale by itself while its running flag stays
    // true.
    c.last_t = 0.08;
    c.anchor_t = 0.08;
    c.anchor_pos = 100;
    c.fps = 25;
    c.folder = "f1";
  });
  // Declared outside the loops so that the second one carries on where the first stopped: pass p
  // runs at 0.10 + 0.05 * (p - 1), pass 11 at 0.60.
  double now = 0.10;
  for (int p = 1; p <= 8; ++p, now += 0.05) fx.pump.pass(now);  // passes 1..8: live (last_t + 0.6 = 0.68)
  // Live from pass 1 (its edge) and on the odd passes 3, 5, 7, 9, 11; pass 13 (now 0.70) is the
  // falling edge.
  EXPECT_EQ(fx.count("clock"), 4u);
  for (int p = 9; p <= 20; ++p, now += 0.05) fx.pump.pass(now);
  const auto clocks = fx.shell->events_named("clock");
  ASSERT_EQ(clocks.size(), 7u);
  EXPECT_EQ(clocks[0].payload["running"], true);
  // The position is worked out for the moment of sending: 0.10 is 0.02 s after the anchor, at 25
  // frames a second half a frame, so 100.5.
  EXPECT_NEAR(clocks[0].payload["pos"].get<double>(), 100 + 25 * 0.02, 1e-9);
  EXPECT_NEAR(clocks[0].payload["at"].get<double>(), 0.10, 1e-12);
  EXPECT_EQ(clocks[0].payload["folder"], "f1");
  EXPECT_EQ(clocks[0].payload["fps"], 25.0);
  EXPECT_EQ(clocks[5].payload["running"], true);
  EXPECT_NEAR(clocks[5].payload["at"].get<double>(), 0.60, 1e-9);
  // What is sent is whether the clock is live, not the stored flag, which is still true here.
  // Without this last event the page would go on counting.
  EXPECT_EQ(clocks[6].payload["running"], false);
  EXPECT_NEAR(clocks[6].payload["at"].get<double>(), 0.70, 1e-9);
}

TEST(UiPump, FiredSendsEachEntryOnceEvenWithinOneMillisecond) {
  PumpFixture fx;
  fx.log(5, "a");
  fx.log(7, "b");
  fx.log(7, "c");
  fx.pump.pass(0.05);
  ASSERT_EQ(fx.count("fired"), 1u);
  EXPECT_EQ(fx.fired_pads(0), (std::vector<std::string>{"a", "b", "c"}));
  fx.pump.pass(0.10);
  EXPECT_EQ(fx.count("fired"), 1u);
  // Another press in the millisecond already sent, then a later one.
  fx.log(7, "d");
  fx.pump.pass(0.15);
  ASSERT_EQ(fx.count("fired"), 2u);
  EXPECT_EQ(fx.fired_pads(1), (std::vector<std::string>{"d"}));
  fx.log(7, "e");
  fx.log(9, "f");
  fx.pump.pass(0.20);
  ASSERT_EQ(fx.count("fired"), 3u);
  EXPECT_EQ(fx.fired_pads(2), (std::vector<std::string>{"e", "f"}));
  // With nothing new there is no event at all, not one with an empty list.
  fx.pump.pass(0.25);
  EXPECT_EQ(fx.count("fired"), 3u);
  // On the wire each entry keeps its field order.
  EXPECT_EQ(fx.shell->events_named("fired")[1].text,
            R"([{"ms":7,"song":"","pad":"d","label":"","color":"","frame":0.0,"tSong":0.0,"lateMs":0.0,)"
            R"("rec":false,"live":false}])");
  const Value entry = fx.shell->events_named("fired")[2].payload[1];
  EXPECT_EQ(entry, (Value{{"ms", 9},
                          {"song", ""},
                          {"pad", "f"},
                          {"label", ""},
                          {"color", ""},
                          {"frame", 0.0},
                          {"tSong", 0.0},
                          {"lateMs", 0.0},
                          {"rec", false},
                          {"live", false}}));
}

TEST(UiPump, FiredEntriesAreWrittenInFieldOrder) {
  // The arrow must come out as plain UTF-8, not as an escape. Passing the same entry twice shows
  // that the writer joins what it is given and drops no duplicates.
  engine::PressLogEntry e{12, "s", "Kick", "Kick \u2192 A", "#fff", 10.5, 2.25, -0.5, true, false};
  EXPECT_EQ(
      engine::fired_text({e, e}),
      R"([{"ms":12,"song":"s","pad":"Kick","label":"Kick → A","color":"#fff","frame":10.5,"tSong":2.25,)"
      R"("lateMs":-0.5,"rec":true,"live":false},{"ms":12,"song":"s","pad":"Kick","label":"Kick → A",)"
      R"("color":"#fff","frame":10.5,"tSong":2.25,"lateMs":-0.5,"rec":true,"live":false}])");
}
