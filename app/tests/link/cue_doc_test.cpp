// The cue document, written out byte for byte, and its push worker against the fake recorder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/cue_push.hpp"
#include "engine/plan_fixture.hpp"
#include "fake_recorder/fake_recorder.hpp"

using namespace press_test;

namespace {

// Compares as text, not as a JSON value, so that key order and number spelling (0.0 against 0) are
// checked too. The document is built anew on each call and shows the engine's state at that
// moment.
std::string doc_text(PlanFixture& fx) { return json::dump(link::build_cue_doc(*fx.engine)); }

// These are plain pointers, so a string literal cannot be joined to them with +; the cases below
// make one operand a std::string first.
const char* const int1 = R"({"type":"int","value":1})";
const char* const int0 = R"({"type":"int","value":0})";

}  // namespace

// The MIDI port name appears only if the status says on and the name is a string: off with a name,
// or on with the number 5, both give an empty string. The two tempo addresses are listed only
// while bpmSync is on.
TEST(CueDoc, TopLevel) {
  PlanFixture fx;
  EXPECT_EQ(doc_text(fx), R"({"app":"Tamrix","midiPort":"","pads":[],"sync":[]})");
  fx.engine->midi_status.set(json::Value{{"on", true}, {"name", "Tamrix"}, {"error", ""}});
  fx.engine->settings.with([](Settings& s) { s.bpmSync.on = true; });
  EXPECT_EQ(doc_text(fx),
            R"({"app":"Tamrix","midiPort":"Tamrix","pads":[],"sync":["/composition/tempocontroller/tempo",)"
            R"("/composition/tempocontroller/resync"]})");
  fx.engine->midi_status.set(json::Value{{"on", false}, {"name", "Tamrix"}});
  EXPECT_EQ(json::dump(link::build_cue_doc(*fx.engine)["midiPort"]), R"("")");
  fx.engine->midi_status.set(json::Value{{"on", true}, {"name", 5}});
  EXPECT_EQ(json::dump(link::build_cue_doc(*fx.engine)["midiPort"]), R"("")");
}

TEST(CueDoc, PadTargetObjects) {
  const std::string connect = "/composition/layers/1/clips/1/connect";
  // This target's own name is joined to the pad's, giving "P · Dim" in the document.
  Target dim = res("/composition/master", {f(0.5)});
  dim.name = "Dim";
  Target dim_up = res("/composition/master", {f(0.5)}, {f(0.0)});
  Target ranged = res("/composition/master", {f(0.5)});
  // On a float pad this type yields keyframes: from 1.0 at t 0 to 0.0 at t 1.
  ranged.ptype = OpenKind<TargetParamKind>::parse("range");
  Target two = res("/own", {i(9)});
  // Extra messages take the place of the target's own address, so /own appears nowhere. With two
  // of them the object copies address and arguments from the first but keeps the pad's mode,
  // trigger. Each message has its own mode: the event without arguments gets int 1, a release of
  // int 0 and hold, while the step stays a trigger and its release argument 3 is left out.
  two.msgs = {extra("/a", "event"), extra("/b", "step", {i(2)}, {i(3)})};
  Target one = res("/own");
  // "bad" has no leading slash and is dropped. One message remains, so the object takes over that
  // message's hold mode and its release argument 3.
  one.msgs = {extra("bad"), extra("/b", "step", {i(2)}, {i(3)})};
  Target none = res("/own");
  // Both messages are dropped, and the target does not fall back to /own: msgs is written as an
  // empty list and there is no address.
  none.msgs = {extra("x"), extra("")};
  Target tc = cue_target("c1");
  Target tc_bare;
  tc_bare.kind = TargetKind::tc;
  Target midi;
  midi.kind = TargetKind::midi;
  Target far = res("/x", {}, {i(4)});
  // The spaces around the host are trimmed. A target with only a host or only a port gets the
  // other half from the destination, here port 7000; port_only below gets host 127.0.0.1. Targets
  // with neither carry no host or port at all.
  far.host = " 10.0.0.3 ";
  Target port_only = res("/x");
  port_only.port = 9000;
  Target ramp_msg = res("/own");
  ramp_msg.msgs = {extra("/composition/master", "range")};
  Target no_address = res("/x");
  no_address.address.reset();

  struct Case {
    const char* what;
    PadMode mode;
    Target target;
    std::string text;
  };
  // The mode written is not simply the pad's. A trigger pad on a clip connect becomes hold,
  // because that address gets a release of int 0. A flash pad whose target has an address but no
  // release arguments becomes trigger, since there is nothing to send on letting go; a flash pad
  // with a MIDI-only target stays hold.
  const std::vector<Case> cases = {
      {"trigger on a clip connect holds with its release", PadMode::trigger, res(connect),
       R"({"address":")" + connect + R"(","args":[)" + int1 +
           R"(],"color":"#ff7a1a","key":"n:1:1","mode":"hold","name":"P","upArgs":[)" + int0 + "]}"},
      {"flash without release", PadMode::flash, dim,
       R"({"address":"/composition/master","args":[{"type":"float","value":0.5}],"color":"#ff7a1a","key":"n:1:1",)"
       R"("mode":"trigger","name":"P · Dim"})"},
      {"flash with release", PadMode::flash, dim_up,
       R"({"address":"/composition/master","args":[{"type":"float","value":0.5}],"color":"#ff7a1a","key":"n:1:1",)"
       R"("mode":"hold","name":"P","upArgs":[{"type":"float","value":0.0}]})"},
      {"float on a range", PadMode::float_, ranged,
       R"({"address":"/composition/master","args":[{"type":"float","value":0.5}],"color":"#ff7a1a","key":"n:1:1",)"
       R"("kf":[{"t":0.0,"v":1.0},{"t":1.0,"v":0.0}],"mode":"float","name":"P"})"},
      {"two extra messages keep the pad's mode", PadMode::trigger, two,
       std::string(R"({"address":"/a","args":[)") + int1 +
           R"(],"color":"#ff7a1a","key":"n:1:1","mode":"trigger",)" + R"("msgs":[{"address":"/a","args":[)" +
           int1 + R"(],"kind":"event","mode":"hold","upArgs":[)" + int0 +
           R"(]},{"address":"/b","args":[{"type":"int","value":2}],"kind":"step","mode":"trigger"}],"name":"P"})"},
      {"one extra message gives its mode and release", PadMode::flash, one,
       R"({"address":"/b","args":[{"type":"int","value":2}],"color":"#ff7a1a","key":"n:1:1","mode":"hold",)"
       R"("msgs":[{"address":"/b","args":[{"type":"int","value":2}],"kind":"step","mode":"hold",)"
       R"("upArgs":[{"type":"int","value":3}]}],"name":"P","upArgs":[{"type":"int","value":3}]})"},
      {"every extra message left out", PadMode::flash, none,
       R"({"color":"#ff7a1a","key":"n:1:1","mode":"hold","msgs":[],"name":"P"})"},
      {"a float message ramps", PadMode::float_, ramp_msg,
       R"({"address":"/composition/master","args":[)" + std::string(int1) +
           R"(],"color":"#ff7a1a","key":"n:1:1","kf":[{"t":0.0,"v":1.0},{"t":1.0,"v":0.0}],"mode":"float",)"
           R"("msgs":[{"address":"/composition/master","args":[)" +
           int1 + R"(],"kind":"range","mode":"float"}],"name":"P"})"},
      {"recorder cue on a float pad", PadMode::float_, tc,
       R"({"color":"#ff7a1a","cueId":"c1","key":"n:1:1","kf":[{"t":0.0,"v":1.0},{"t":1.0,"v":0.0}],"mode":"float",)"
       R"("name":"P"})"},
      {"recorder cue without id", PadMode::trigger, tc_bare,
       R"({"color":"#ff7a1a","cueId":null,"key":"n:1:1","mode":"trigger","name":"P"})"},
      {"MIDI only", PadMode::flash, midi, R"({"color":"#ff7a1a","key":"n:1:1","mode":"hold","name":"P"})"},
      {"own host, destination port", PadMode::flash, far,
       R"({"address":"/x","args":[)" + std::string(int1) +
           R"(],"color":"#ff7a1a","host":"10.0.0.3","key":"n:1:1","mode":"hold","name":"P","port":7000,)"
           R"("upArgs":[{"type":"int","value":4}]})"},
      {"own port, destination host", PadMode::trigger, port_only,
       R"({"address":"/x","args":[)" + std::string(int1) +
           R"(],"color":"#ff7a1a","host":"127.0.0.1","key":"n:1:1","mode":"trigger","name":"P","port":9000})"},
      {"no address", PadMode::trigger, no_address,
       R"({"color":"#ff7a1a","key":"n:1:1","mode":"trigger","name":"P"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case uses the key n:1:1 and a document holds one object per key, so each case needs a
    // fixture to itself.
    PlanFixture fx;
    Target t = c.target;
    t.key = "n:1:1";
    Pad p = pad_with({t});
    p.mode = c.mode;
    fx.add_song(song1, {p}, {});
    EXPECT_EQ(doc_text(fx), R"({"app":"Tamrix","midiPort":"","pads":[)" + c.text + R"(],"sync":[]})");
  }
}

// The first target met with a key wins. The disabled pad is walked as well, its own targets before
// those of its swap: "first" takes n:1:1, "swap" takes n:1:2 and "again" is passed over. The next
// pad then adds only n:1:3, as "dup" comes too late.
TEST(CueDoc, OneObjectPerKeyInWalkOrder) {
  PlanFixture fx;
  Pad off = pad_with({keyed(1, "first")}, Spread::turn, "Off");
  off.enabled = false;
  off.swaps = {Swap{"w", 0, 10, {}, {keyed(2, "swap"), keyed(1, "again")}}};
  Pad next = pad_with({keyed(3), keyed(2, "dup"),
                       [] {
                         // A target with an empty key gets no object.
                         Target t = keyed(4);
                         t.key.clear();
                         return t;
                       }()},
                      Spread::turn, "Next");
  fx.add_song(song1, {off, next}, {});
  const json::Value doc = link::build_cue_doc(*fx.engine);
  std::vector<std::string> got;
  for (const auto& p : doc["pads"])
    got.push_back(p["key"].get<std::string>() + " " + p["name"].get<std::string>());
  EXPECT_EQ(got, (std::vector<std::string>{"n:1:1 Off · first", "n:1:2 Off · swap", "n:1:3 Next"}));

  // Across songs the key is taken once too.
  fx.add_song(song2, {pad_with({keyed(1, "other song")})}, {});
  EXPECT_EQ(link::build_cue_doc(*fx.engine)["pads"].size(), 3u);
}

TEST(CueDoc, ResolumeDestinationReadOnceWithTheLocksFree) {
  PlanFixture fx;
  Target port_only = res("/x");
  port_only.port = 9000;
  port_only.key = "n:1:1";
  Target host_only = res("/y");
  host_only.host = "10.0.0.3";
  host_only.key = "n:1:2";
  fx.add_song(song1, {pad_with({port_only, host_only})}, {});

  int reads = 0;
  int reads_under_lock = 0;
  fx.destinations = [&](const Settings&, const engine::TcState&) {
    ++reads;
    bool free = false;
    // The attempt is made from another thread because a thread must not try a standard mutex it
    // already holds. If the builder kept the songs locked during this callback, the attempt would
    // fail and be counted. The join comes before the flag is read, so the two threads do not race
    // on it.
    std::thread([&] { free = fx.engine->songs.try_lock().owns_lock(); }).join();
    if (!free) ++reads_under_lock;
    return resfiles::OscDest{"10.1.2.3", 7123};
  };
  const json::Value doc = link::build_cue_doc(*fx.engine);

  EXPECT_EQ(reads, 1);
  EXPECT_EQ(reads_under_lock, 0);
  ASSERT_EQ(doc["pads"].size(), 2u);
  EXPECT_EQ(json::dump(doc["pads"][0]["host"]), R"("10.1.2.3")");
  EXPECT_EQ(json::dump(doc["pads"][0]["port"]), "9000");
  EXPECT_EQ(json::dump(doc["pads"][1]["host"]), R"("10.0.0.3")");
  EXPECT_EQ(json::dump(doc["pads"][1]["port"]), "7123");
}

namespace {

// Adds a running fake recorder to the plan fixture. As a member of the derived class it is
// destroyed before the engine in the base. A failed start is reported with ADD_FAILURE because the
// ASSERT macros return and cannot be used in a constructor.
struct PushFixture : PlanFixture {
  fake::FakeRecorder recorder;
  PushFixture() {
    auto started = recorder.start();
    if (!started) ADD_FAILURE() << started.error();
  }
  void link(bool linked, std::uint16_t port) {
    engine->link_state.with([&](engine::LinkState& l) {
      l.linked = linked;
      l.http = port;
    });
  }
};

}  // namespace

// Of the three spawns only the last may send: the first has a port but no link, the second a link
// but port 0.
TEST(CuePush, OnlyWhenLinkedWithAPort) {
  PushFixture fx;
  fx.link(false, fx.recorder.http_port());
  link::spawn_cue_push(*fx.engine);
  fx.link(true, 0);
  link::spawn_cue_push(*fx.engine);
  fx.link(true, fx.recorder.http_port());
  fx.add_song(song1, {pad_with({keyed(5)})}, {});
  const std::string expected = doc_text(fx);
  link::spawn_cue_push(*fx.engine);
  ASSERT_TRUE(fx.recorder.wait_for_requests("/pads", 1, std::chrono::seconds(5)));
  // Leaves time for a stray request from the two earlier spawns to arrive before exactly one is
  // counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto requests = fx.recorder.requests_for("/pads");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_TRUE(requests[0].tamrix_header);
  EXPECT_EQ(requests[0].body, expected);
}

TEST(CuePush, TheNewestDocumentIsSentLastAndNoneAfterIt) {
  PushFixture fx;
  // The slow answer keeps the first push in flight while the changes below are made; without it
  // each change might go out by itself.
  fx.recorder.set_http_delay(std::chrono::milliseconds(300));
  fx.recorder.set_http_fault(fake::HttpFault::slow);
  fx.link(true, fx.recorder.http_port());
  fx.add_song(song1, {pad_with({keyed(1)})}, {});
  const std::string first = doc_text(fx);
  link::spawn_cue_push(*fx.engine);
  ASSERT_TRUE(fx.recorder.wait_for_requests("/pads", 1, std::chrono::seconds(5)));
  // While the first is in flight, five changes: only the newest goes out after it.
  std::string last;
  for (int k = 2; k <= 6; ++k) {
    fx.add_song(song1, {pad_with({keyed(k)})}, {});
    last = doc_text(fx);
    link::spawn_cue_push(*fx.engine);
  }
  ASSERT_TRUE(fx.recorder.wait_for_requests("/pads", 2, std::chrono::seconds(5)));
  // The second answer takes about 300 ms, which leaves some 400 ms in which an unwanted third
  // request would show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto requests = fx.recorder.requests_for("/pads");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, first);
  EXPECT_EQ(requests[1].body, last);
  // The second request was made only once the first was answered.
  EXPECT_GE(requests[1].at - requests[0].at, std::chrono::milliseconds(290));

  // Changes made after the last push was answered are pushed again.
  fx.add_song(song1, {pad_with({keyed(7)})}, {});
  // A spawn after the worker has run out of work must start a new push and not be taken as covered
  // by the earlier one.
  link::spawn_cue_push(*fx.engine);
  ASSERT_TRUE(fx.recorder.wait_for_requests("/pads", 3, std::chrono::seconds(5)));
  EXPECT_EQ(fx.recorder.requests_for("/pads").back().body, doc_text(fx));
}
