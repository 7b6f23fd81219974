// Target messages, release messages and press jobs: what each kind of target and pad mode sends.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/press_fixture.hpp"
#include "osc/osc.hpp"

using namespace press_test;
using engine::build_press_job;
using engine::target_msgs;
using engine::target_release_msgs;

namespace {

// The address of a clip connection is enough by itself to get press and release values: 1 when
// pressed and 0 when released, without any arguments given.
constexpr const char* kClipConnect = "/composition/layers/1/clips/2/connect";

// The lists are what the target sends on a press, what it sends as its up messages, and what a
// release sends after a trigger. The last two can differ: a choice has an up message but nothing
// to release.
struct MsgCase {
  const char* what;
  Target target;
  std::vector<OscMessage> down;
  std::vector<OscMessage> up;
  std::vector<OscMessage> release;
};

}  // namespace

TEST(TargetMessages, ResolumeAndOscTargets) {
  PressFixture fx;
  // The second argument list is the up value. It appears in the up messages, but as a choice this
  // target must keep the value it was set to, so its release list is empty.
  Target choice = res("/composition/layers/1/video/effects/x/mode", {i(2)}, {i(0)});
  choice.ptype = OpenKind<TargetParamKind>::parse("choice");
  Target ranged = res("/composition/master", {f(0.5)});
  ranged.ptype = OpenKind<TargetParamKind>::parse("range");
  Target spaced = res("/a", {i(3)});
  spaced.host = "  10.0.0.5 ";
  spaced.port = 9000;
  // A host of blanks counts as no host once trimmed, and the port left at 0 likewise takes the
  // destination's.
  Target blank = res("/a", {i(3)});
  blank.host = "   ";
  Target withmsgs = res("/own", {i(9)}, {i(8)});
  // Once there are extra messages, the target's own address is not sent. The entries "bad" and ""
  // do not start with a slash and are dropped. The clip connection gets 1 and 0 filled in, and
  // "/y" has no up value, so it is sent on the press only. The step has an up message but is left
  // out of the release.
  withmsgs.msgs = {extra("/x/step", "step", {i(1)}, {i(0)}), extra("bad"), extra(""), extra(kClipConnect),
                   extra("/y", "", {f(0.25)})};
  Target osc = res("/z", {{OscArgType::parse("s"), "hi"}}, {{OscArgType::parse("s"), "bye"}});
  osc.kind = TargetKind::osc;
  // An event without arguments behaves like a button: 1 on the press, 0 on the release.
  Target event = res("/composition/tempocontroller/resync");
  event.ptype = OpenKind<TargetParamKind>::parse("event");
  const std::vector<MsgCase> cases = {
      {"clip connect",
       res(kClipConnect),
       {m("127.0.0.1", kClipConnect, {i(1)}, 7000)},
       {m("127.0.0.1", kClipConnect, {i(0)}, 7000)},
       {m("127.0.0.1", kClipConnect, {i(0)}, 7000)}},
      {"range without release", ranged, {m("127.0.0.1", "/composition/master", {f(0.5)}, 7000)}, {}, {}},
      {"choice is never released",
       choice,
       {m("127.0.0.1", "/composition/layers/1/video/effects/x/mode", {i(2)}, 7000)},
       {m("127.0.0.1", "/composition/layers/1/video/effects/x/mode", {i(0)}, 7000)},
       {}},
      {"no address",
       [] {
         Target t = res("/a", {i(1)});
         // The address is optional, so one that is absent is a case apart from an empty string.
         // Neither sends anything.
         t.address.reset();
         return t;
       }(),
       {},
       {},
       {}},
      {"empty address", res("", {i(1)}, {i(0)}), {}, {}, {}},
      {"address without slash", res("composition/x", {i(1)}, {i(0)}), {}, {}, {}},
      {"host trimmed, own port", spaced, {m("10.0.0.5", "/a", {i(3)}, 9000)}, {}, {}},
      {"blank host and port 0 take the destination", blank, {m("127.0.0.1", "/a", {i(3)}, 7000)}, {}, {}},
      {"extra messages replace the own address",
       withmsgs,
       {m("127.0.0.1", "/x/step", {i(1)}, 7000), m("127.0.0.1", kClipConnect, {i(1)}, 7000),
        m("127.0.0.1", "/y", {f(0.25)}, 7000)},
       {m("127.0.0.1", "/x/step", {i(0)}, 7000), m("127.0.0.1", kClipConnect, {i(0)}, 7000)},
       {m("127.0.0.1", kClipConnect, {i(0)}, 7000)}},
      {"any OSC host",
       osc,
       {m("127.0.0.1", "/z", {{OscArgType::parse("s"), "hi"}}, 7000)},
       {m("127.0.0.1", "/z", {{OscArgType::parse("s"), "bye"}}, 7000)},
       {m("127.0.0.1", "/z", {{OscArgType::parse("s"), "bye"}}, 7000)}},
      {"an event is released with int 0",
       event,
       {m("127.0.0.1", "/composition/tempocontroller/resync", {i(1)}, 7000)},
       {m("127.0.0.1", "/composition/tempocontroller/resync", {i(0)}, 7000)},
       {m("127.0.0.1", "/composition/tempocontroller/resync", {i(0)}, 7000)}},
  };
  for (const MsgCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The last argument selects the messages: false for the press, true for the up side.
    EXPECT_EQ(target_msgs(c.target, fx.tc, fx.dest(), false), c.down);
    EXPECT_EQ(target_msgs(c.target, fx.tc, fx.dest(), true), c.up);
    EXPECT_EQ(target_release_msgs(c.target, fx.tc, fx.dest(), nullptr), c.release);
  }
}

TEST(TargetMessages, RecorderCues) {
  PressFixture fx;
  // Outputs of a cue message are used as they stand. The blanks around this host stay, and port 0
  // of the next output is not replaced, unlike the host and port of a Resolume target.
  engine::TcOut a{"a", "A", " 10.0.0.1 ", 9001};
  engine::TcOut b{"b", "B", "10.0.0.2", 0};
  fx.tc.outs = {engine::TcOut{"o", "R", "10.0.0.9", 7100}};
  // The first cue sends one message to each of its two outputs. Its typed argument becomes the int
  // 4, while the bare 5 is dropped. A message without outputs goes to the Resolume destination.
  fx.tc.cues = {
      cue("two", "trigger", engine::TcMsg{"/go", {json::Value{{"type", "int"}, {"value", 4}}, 5}, {a, b}}),
      cue("dflt", "hold", engine::TcMsg{"/d", {}, {}}, engine::TcMsg{"/u", {}, {}}),
      cue("nodown", "trigger", std::nullopt),
      cue("emptyaddr", "trigger", engine::TcMsg{"", {}, {}}),
  };
  fx.settings.resolume.oscFromTc = false;
  struct Case {
    const char* cue_id;
    std::vector<OscMessage> down;
    std::vector<OscMessage> up;
  };
  const std::vector<Case> cases = {
      {"two", {m(" 10.0.0.1 ", "/go", {i(4)}, 9001), m("10.0.0.2", "/go", {i(4)}, 0)}, {}},
      {"dflt", {m("127.0.0.1", "/d", {}, 7000)}, {m("127.0.0.1", "/u", {}, 7000)}},
      {"nodown", {}, {}},
      {"emptyaddr", {}, {}},
      {"missing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cue_id);
    const Target t = cue_target(c.cue_id);
    EXPECT_EQ(target_msgs(t, fx.tc, fx.dest(), false), c.down);
    EXPECT_EQ(target_msgs(t, fx.tc, fx.dest(), true), c.up);
    // Even the hold cue with an up message has no release here. The press job adds that release
    // itself, from the cue's mode.
    EXPECT_TRUE(target_release_msgs(t, fx.tc, fx.dest(), nullptr).empty());
  }
  // A cue target whose cue id was never set sends nothing, just like one whose cue does not exist.
  Target none;
  none.kind = TargetKind::tc;
  EXPECT_TRUE(target_msgs(none, fx.tc, fx.dest(), false).empty());
}

TEST(PressJobs, ModesHoldsAndLabels) {
  PressFixture fx;
  // The two cues differ only in the case of their mode. Only the exact text "hold" makes a trigger
  // pad send the up message.
  fx.tc.cues = {cue("h", "hold", engine::TcMsg{"/d", {}, {}}, engine::TcMsg{"/u", {}, {}}),
                cue("H", "Hold", engine::TcMsg{"/d", {}, {}}, engine::TcMsg{"/u", {}, {}})};
  Target choice = res("/c", {i(2)}, {i(0)});
  choice.ptype = OpenKind<TargetParamKind>::parse("choice");
  choice.name = "Mode";
  choice.key = "n:1:60";

  Pad pad;
  pad.name = "Kick";
  pad.color = "#123456";
  struct Case {
    const char* what;
    PadMode mode;
    Target target;
    std::uint32_t hold;
    std::vector<OscMessage> down;
    std::vector<OscMessage> up;
    std::uint32_t hold_ms;
  };
  // A trigger pad ignores the hold it is given and uses 60 ms. A flash pad keeps it within 20 to
  // 60000 ms, so 5 becomes 20 and 70000 becomes 60000.
  const std::vector<Case> cases = {
      {"trigger: no release of a choice, 60 ms whatever the hold",
       PadMode::trigger,
       choice,
       5000,
       {m("127.0.0.1", "/c", {i(2)}, 7000)},
       {},
       60},
      {"flash keeps the choice's up message",
       PadMode::flash,
       choice,
       250,
       {m("127.0.0.1", "/c", {i(2)}, 7000)},
       {m("127.0.0.1", "/c", {i(0)}, 7000)},
       250},
      {"flash hold raised",
       PadMode::flash,
       choice,
       5,
       {m("127.0.0.1", "/c", {i(2)}, 7000)},
       {m("127.0.0.1", "/c", {i(0)}, 7000)},
       20},
      {"flash hold lowered",
       PadMode::flash,
       choice,
       70000,
       {m("127.0.0.1", "/c", {i(2)}, 7000)},
       {m("127.0.0.1", "/c", {i(0)}, 7000)},
       60000},
      {"trigger of a hold cue is released by its up",
       PadMode::trigger,
       cue_target("h"),
       300,
       {m("127.0.0.1", "/d", {}, 7000)},
       {m("127.0.0.1", "/u", {}, 7000)},
       60},
      {"mode compared exactly",
       PadMode::trigger,
       cue_target("H"),
       300,
       {m("127.0.0.1", "/d", {}, 7000)},
       {},
       60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pad.mode = c.mode;
    const engine::PressJob job = build_press_job(*fx.engine, pad, c.target, fx.tc, fx.dest(), c.hold);
    EXPECT_EQ(job.down, c.down);
    EXPECT_EQ(job.up, c.up);
    EXPECT_EQ(job.hold_ms, c.hold_ms);
    EXPECT_EQ(job.velocity, 127);
    EXPECT_EQ(job.pad, "Kick");
    EXPECT_EQ(job.color, "#123456");
    EXPECT_EQ(job.key, c.target.key);
    EXPECT_FALSE(job.ramp);
    // The arrow and target name are added only when the target has a name. The cue targets have
    // none, so their label is the pad's name alone.
    EXPECT_EQ(job.label, c.target.name.empty() ? "Kick" : "Kick \u2192 Mode");
  }
}

// A job's messages carry their bytes, encoded from what they say once the job is built: the
// float arguments of a float pad included, for every mode.
TEST(PressJobs, MessagesCarryTheirOwnBytes) {
  PressFixture fx;
  Target t = res("/own");
  // The range message has no argument of its own, so in float mode its value comes from the pad.
  // Bytes encoded before that value was filled in would not match the message.
  t.msgs = {extra("/composition/master", "range"), extra("/b", "", {i(7)}, {i(3)})};
  for (const PadMode mode : {PadMode::trigger, PadMode::flash, PadMode::float_}) {
    Pad pad;
    pad.mode = mode;
    pad.floatFrom = 0.25f;
    const engine::PressJob job = build_press_job(*fx.engine, pad, t, fx.tc, fx.dest(), 100);
    ASSERT_FALSE(job.down.empty());
    for (const auto* list : {&job.down, &job.up}) {
      for (const OscMessage& msg : *list) {
        // The check has to stop the test here, because the next line dereferences the bytes.
        ASSERT_TRUE(msg.bytes) << msg.address;
        EXPECT_EQ(*msg.bytes, osc::encode_message(msg)) << msg.address;
      }
    }
  }
}

TEST(PressJobs, FloatPadsRampTheirFloatMessages) {
  PressFixture fx;
  Pad pad;
  pad.name = "Fade";
  pad.mode = PadMode::float_;
  // Both ends lie outside 0 to 1 and are limited to it: the ramp runs from 1 down to 0.
  pad.floatFrom = 1.5f;
  pad.floatTo = -0.2f;
  Target t = res("/own");
  // Only the range message takes the pad's float. "/b" keeps its own ints, and the clip message is
  // filled in with 1 and 0, so both are pressed and released as usual beside the ramp.
  t.msgs = {extra("/composition/master", "range"), extra("/b", "", {i(7)}, {i(3)}), extra("/c", "clip")};
  const engine::PressJob job = build_press_job(*fx.engine, pad, t, fx.tc, fx.dest(), 400);
  EXPECT_EQ(job.down, (std::vector<OscMessage>{m("127.0.0.1", "/composition/master", {f(1.0)}, 7000),
                                               m("127.0.0.1", "/b", {i(7)}, 7000),
                                               m("127.0.0.1", "/c", {i(1)}, 7000)}));
  // The float message's up carries the end value of the ramp, so the release leaves the parameter
  // where the ramp was heading.
  EXPECT_EQ(job.up, (std::vector<OscMessage>{m("127.0.0.1", "/composition/master", {f(0.0)}, 7000),
                                             m("127.0.0.1", "/b", {i(3)}, 7000),
                                             m("127.0.0.1", "/c", {i(0)}, 7000)}));
  ASSERT_TRUE(job.ramp);
  // The ramp lists only the messages that take the float, here one of three. The others must not
  // be repeated while it runs.
  EXPECT_EQ(job.ramp->targets,
            (std::vector<OscMessage>{m("127.0.0.1", "/composition/master", {f(0.0)}, 7000)}));
  EXPECT_EQ(job.ramp->from, 1.0f);
  EXPECT_EQ(job.ramp->to, 0.0f);
  EXPECT_EQ(job.hold_ms, 400u);

  // Nothing takes a float: ordinary downs and ups, no ramp.
  Target plain = res("/composition/layers/1/clips/1/connect");
  // The pad is still a float pad, but a clip connection takes no float. The lower limit of the
  // hold applies here too: 10 ms becomes 20.
  const engine::PressJob flat = build_press_job(*fx.engine, pad, plain, fx.tc, fx.dest(), 10);
  EXPECT_FALSE(flat.ramp);
  EXPECT_EQ(flat.down, (std::vector<OscMessage>{m("127.0.0.1", plain.address.value(), {i(1)}, 7000)}));
  EXPECT_EQ(flat.up, (std::vector<OscMessage>{m("127.0.0.1", plain.address.value(), {i(0)}, 7000)}));
  EXPECT_EQ(flat.hold_ms, 20u);

  // A NaN start is sent as null.
  pad.floatFrom = std::nanf("");
  Target ranged = res("/composition/master");
  ranged.ptype = OpenKind<TargetParamKind>::parse("range");
  const engine::PressJob nan = build_press_job(*fx.engine, pad, ranged, fx.tc, fx.dest(), 100);
  ASSERT_EQ(nan.down.size(), 1u);
  // JSON numbers cannot express NaN, so the message holds null, while the ramp keeps NaN as its
  // start. It is checked with isnan because NaN never equals itself.
  EXPECT_TRUE(nan.down[0].args.at(0).value.is_null());
  ASSERT_TRUE(nan.ramp);
  EXPECT_TRUE(std::isnan(nan.ramp->from));
}

TEST(PressJobs, MidiAndUnknownKindsSendNoOsc) {
  PressFixture fx;
  Pad pad;
  pad.name = "Hat";
  pad.mode = PadMode::flash;
  // Kinds are compared exactly, so "MIDI" is as unknown as "dmx" or an empty text.
  for (const char* kind : {"midi", "MIDI", "", "dmx"}) {
    SCOPED_TRACE(kind);
    // The address and arguments would be valid for a Resolume target, so the empty lists below are
    // due to the kind alone. The key, label and hold are still filled in.
    Target t = res("/would/send", {i(1)}, {i(0)});
    t.kind = OpenKind<TargetKind>::parse(kind);
    t.key = "n:2:40";
    t.name = "Note";
    const engine::PressJob job = build_press_job(*fx.engine, pad, t, fx.tc, fx.dest(), 150);
    EXPECT_TRUE(job.down.empty());
    EXPECT_TRUE(job.up.empty());
    EXPECT_EQ(job.key, "n:2:40");
    EXPECT_EQ(job.label, "Hat \u2192 Note");
    EXPECT_EQ(job.hold_ms, 150u);
  }
}

TEST(PressJobs, LearnedParameterTypeDecidesWhetherAReleaseSendsZero) {
  struct Case {
    const char* ptype;
    const char* address;
    bool clip;
  };
  // Without a learned type the address decides: the resync counts as an event, the master does
  // not. A learned type overrides that in both directions, so "range" on the resync address gives
  // false. A clip connection is recognised whatever the type says.
  const std::vector<Case> cases = {
      {"", "/composition/tempocontroller/resync", true},             // no learned type: the address rule
      {"", "/composition/master", false},                            //
      {"event", "/composition/master", true},                        // the learned type wins over the rule
      {"range", "/composition/tempocontroller/resync", false},       //
      {"ParamRange", "/composition/tempocontroller/resync", false},  // any other text is no event
      {"Event", "/composition/master", false},                       // compared exactly
      {"bool", kClipConnect, true},                                  // a clip connection always is
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine::is_clip_target(OpenKind<TargetParamKind>::parse(c.ptype), c.address), c.clip)
        << c.ptype << " " << c.address;
  }
}

namespace {

TEST(ResolumeDestination, ReadByTheEngineOnlyWhenAsked) {
  PressFixture fx;
  Settings settings;
  settings.resolume.host = "10.0.0.5";
  settings.resolume.oscFromTc = false;
  settings.resolume.oscPort = 7000;
  const engine::TcState tc;
  EXPECT_EQ(engine::read_resolume_destination(settings, tc), (resfiles::OscDest{"10.0.0.5", 7000}));
  // The changed port must show at once, which rules out a destination remembered from the read
  // above.
  settings.resolume.oscPort = 7001;
  EXPECT_EQ(engine::read_resolume_destination(settings, tc).port, 7001) << "each read looks again";

  int reads = 0;
  // The hook returns a host and port that differ from the settings, so a job that went back to the
  // settings would show the wrong destination.
  fx.destinations = [&](const Settings&, const engine::TcState&) {
    ++reads;
    return resfiles::OscDest{"10.1.2.3", 7123};
  };
  const resfiles::OscDest dest = engine::resolume_destination(*fx.engine, settings, tc);
  EXPECT_EQ(dest, (resfiles::OscDest{"10.1.2.3", 7123}));
  Pad pad;
  pad.mode = PadMode::flash;
  // The destination is passed in, so one read can serve many jobs and they all agree on it. The
  // read count must therefore still be 1 after the build.
  const engine::PressJob job = build_press_job(*fx.engine, pad, res(kClipConnect), tc, dest, 100);
  EXPECT_EQ(job.down, (std::vector<OscMessage>{m("10.1.2.3", kClipConnect, {i(1)}, 7123)}));
  EXPECT_EQ(reads, 1) << "the builders read no destination of their own";
}

}  // namespace
