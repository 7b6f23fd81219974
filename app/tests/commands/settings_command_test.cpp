// set_settings: shallow merge, rejected merges, and what runs on every call.
#include "fixture.hpp"

#include "documents/settings.hpp"
#include "documents/settings_json.hpp"

namespace tamrix::test {
namespace {

class SettingsCommand : public CommandFixture {
 protected:
  // Seeds values that differ from the struct defaults seen in the cases below (8080, 7000, true
  // and 4). Without that, a nested object merged field by field would give the same result as one
  // replaced whole.
  void SetUp() override {
    engine->settings.with([](Settings& s) {
      s.keys["0123456789abcdef/p1/t1"] = "n:16:36";
      s.resolume.restPort = 9000;
      s.resolume.oscPort = 7001;
      s.resolume.oscFromTc = false;
      s.bpmSync.everyBars = 8;
    });
  }
  fs::path settings_file() const { return data_dir() / "settings.json"; }
};

TEST_F(SettingsCommand, PatchesMergeShallowly) {
  struct Case {
    const char* name;
    Json patch;
    std::function<void(Settings&)> expect;  // applied to the settings before the call
  };
  const Case cases[] = {
      {"keys are never taken", {{"keys", {{"x", "n:1:1"}}}}, [](Settings&) {}},
      {"nested object replaced whole",
       {{"resolume", {{"host", "10.0.0.2"}}}},
       [](Settings& s) {
         // The patch names just the host, so the seeded 9000, 7001 and false fall back to 8080,
         // 7000 and true. The merge stops at the top level: a caller who wants to keep the other
         // fields must send the whole object.
         s.resolume = ResolumeCfg{"10.0.0.2", 8080, 7000, true};
       }},
      {"bpmSync with only on",
       {{"bpmSync", {{"on", true}}}},
       [](Settings& s) {
         // The same rule for bpmSync: the seeded everyBars of 8 is lost and becomes 4.
         s.bpmSync = BpmSync{true, 4};
       }},
      {"arm as text rejects all", {{"arm", "yes"}, {"lang", "en"}}, [](Settings&) {}},
      {"lang null rejects", {{"lang", nullptr}}, [](Settings&) {}},
      {"negative version rejects", {{"version", -1}}, [](Settings&) {}},
      {"unknown key ignored", {{"colour", "blue"}, {"lang", "en"}}, [](Settings& s) { s.lang = "en"; }},
      {"lanes replaced whole", {{"showLanes", {"vocal"}}}, [](Settings& s) { s.showLanes = {"vocal"}; }},
      {"null patch", nullptr, [](Settings&) {}},
      {"array patch", Json::array({1}), [](Settings&) {}},
      {"number patch", 5, [](Settings&) {}},
      {"empty patch", Json::object(), [](Settings&) {}},
  };
  // The cases share one engine and nothing resets it, so a change made by one case is still there
  // in the next. That is why the expected value starts from a copy of the current settings.
  for (const auto& c : cases) {
    Settings expected = engine->settings.copy();
    c.expect(expected);
    const std::uint64_t gen = engine->plan_gen.load();
    // Clears what the previous pass left behind. Otherwise the flag and file checks below could
    // pass without this call having done anything.
    engine->state_dirty.store(false);
    fs::remove(settings_file());

    const std::string reply = call("set_settings", {{"patch", c.patch}});
    // A patch that changes nothing, such as null or a wrong type, still gets the full current
    // settings as its reply and no error. The check is on the text, so key order and number format
    // count too.
    EXPECT_EQ(reply, Json(settings_to_value(expected)).dump()) << c.name;
    EXPECT_EQ(engine->settings.copy(), expected) << c.name;
    // Saved, plan rebuilt and snapshot marked stale on every call.
    auto on_disk = settings_from_text(read_text(settings_file()));
    ASSERT_TRUE(on_disk) << c.name;
    EXPECT_EQ(*on_disk, expected) << c.name;
    EXPECT_GT(engine->plan_gen.load(), gen) << c.name;
    EXPECT_TRUE(engine->state_dirty.load()) << c.name;
  }
}

TEST_F(SettingsCommand, ReplyListsEveryKeyInByteOrder) {
  const std::string reply = call("set_settings", {{"patch", {{"latencyMs", 12.5}}}});
  // rfind with position 0 matches at the start or not at all, which makes this a prefix check. The
  // value 8 and the key entry come from SetUp.
  EXPECT_EQ(
      reply.rfind(
          R"({"arm":true,"bpmSync":{"everyBars":8,"on":false},"keys":{"0123456789abcdef/p1/t1":"n:16:36"},)"
          R"("lang":"vi","lastSong":"","latencyMs":12.5,"listenPads":true,"liveOsc":true,)",
          0),
      0u)
      << reply;
}

TEST_F(SettingsCommand, ChangingTheMidiOutputReopensItAndOnlyThen) {
  // A marker that opening the output would overwrite. If it is still there after a call, the
  // output was left alone.
  const Json untouched = Json{{"marker", true}};
  engine->midi_status.set(untouched);
  (void)call("set_settings", {{"patch", {{"latencyMs", 3}}}});
  EXPECT_EQ(engine->midi_status.copy(), untouched) << "no MIDI setting changed: the output stays";

  (void)call("set_settings", {{"patch", {{"midiOut", false}}}});
  Json status = engine->midi_status.copy();
  EXPECT_EQ(status["on"], false);
  EXPECT_EQ(status["name"], "");
  EXPECT_EQ(status["error"], "");
  EXPECT_TRUE(status["ports"].is_array());

  // Whether this machine has a MIDI system or not, that name is nowhere to be found.
  (void)call("set_settings", {{"patch", {{"midiOut", true}, {"midiPort", "no port is named so"}}}});
  status = engine->midi_status.copy();
  // "on" follows the setting and not the outcome: it stays true although no port was opened, and
  // the failure shows in the empty name and the error text.
  EXPECT_EQ(status["on"], true);
  EXPECT_EQ(status["name"], "");
  EXPECT_THAT(status["error"].get<std::string>(), ::testing::AnyOf("no MIDI port \"no port is named so\"",
                                                                   "MIDI support could not be initialized"));
}

TEST_F(SettingsCommand, MissingPatchIsRejectedAndNothingIsSaved) {
  EXPECT_EQ(
      rejection("set_settings", Json{{"patc", Json::object()}}),
      "invalid args `patch` for command `set_settings`: command set_settings missing required key patch");
  // SetUp changes the settings in memory alone, so a file here would mean the rejected call had
  // saved.
  EXPECT_FALSE(fs::exists(settings_file()));
}

}  // namespace
}  // namespace tamrix::test
