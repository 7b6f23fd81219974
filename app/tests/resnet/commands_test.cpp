// The Resolume commands through the program's command table, with a fake
// Resolume and with none at all.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "commands/dispatch.hpp"
#include "commands/program.hpp"
#include "resolume/composition.hpp"
#include "resparam/params_under.hpp"
#include "resparam/recognize.hpp"
#include "compositions/compositions.hpp"
#include "fixture.hpp"
#include "platform/headless_shell.hpp"
#include "resnet/resolume_commands.hpp"
#include "resnet/web_client.hpp"
#include "resparam/known_params.hpp"

namespace tamrix::resnet_test {
namespace {

using fake::FakeResolume;
using fake::Fault;

// Runs commands by name through the dispatcher and waits for the reply. The helpers build on each
// other: call_reply returns any reply, call expects a JSON one and gives its text, call_json
// parses that text.
class CommandsTest : public ::testing::Test {
 protected:
  // The port is 0 because the fake has not started yet; SetUp fills it in. shell and engine are
  // declared before dispatcher, so both exist when its initializer uses them. The program is made
  // once, and the lambda returns that same one on every call.
  CommandsTest()
      : engine(make_engine(data.path(), "127.0.0.1", 0)),
        dispatcher(commands::program_commands(*shell, [p = live::make_program(engine)] { return p; }).value(),
                   4) {
    engine->app.set(shell);
  }
  void SetUp() override {
    ASSERT_TRUE(fake.start().has_value());
    point_at(fake.port());
  }
  // Changes the settings of the running engine, so a test can move it to another port, even a
  // closed one, without building a new one.
  void point_at(std::uint16_t port) {
    engine->settings.with([&](Settings& s) { s.resolume.restPort = port; });
  }

  platform::Reply call_reply(const std::string& name, Json args = Json::object()) {
    // The promise is shared with the callback because a late reply may come after this function
    // has given up and returned; a local promise would be gone by then.
    auto promise = std::make_shared<std::promise<platform::Reply>>();
    auto future = promise->get_future();
    dispatcher.dispatch(name, std::move(args),
                        [promise](platform::Reply r) { promise->set_value(std::move(r)); });
    EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << name;
    // Asks again without waiting, because get() would block for good if the reply had not come. In
    // that case the test goes on with a failure reply.
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready
               ? future.get()
               : platform::Reply::failure("no reply in time");
  }
  // A reply of the wrong kind is recorded as a test failure but its text is still returned, so
  // call_json may then throw while parsing it.
  std::string call(const std::string& name, Json args = Json::object()) {
    const platform::Reply r = call_reply(name, std::move(args));
    EXPECT_EQ(r.kind, platform::Reply::Kind::json) << name << ": " << r.text;
    return r.text;
  }
  Json call_json(const std::string& name, Json args = Json::object()) {
    return Json::parse(call(name, std::move(args)));
  }

  // Members are destroyed from the last to the first, so the dispatcher goes before the engine,
  // shell and fake that its commands use.
  ResolumeDirGuard resolume_dir;
  TempDir data;
  FakeResolume fake;
  std::shared_ptr<platform::HeadlessShell> shell = std::make_shared<platform::HeadlessShell>();
  std::shared_ptr<engine::Engine> engine;
  commands::Dispatcher dispatcher;
};

// A null "ok" means that no read has taken place, as distinct from true for a good one and false
// for a failed one.
TEST_F(CommandsTest, CompBeforeAnyReadIsTheInitialResult) {
  EXPECT_EQ(call("resolume_comp"), R"({"comp":null,"status":{"ok":null}})");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(CommandsTest, RefreshReadsNowAndCompRepeatsWithoutARequest) {
  const Json refreshed = call_json("resolume_refresh");
  EXPECT_EQ(refreshed["status"]["ok"], true) << refreshed.dump();
  ASSERT_TRUE(refreshed["comp"].is_object());
  EXPECT_EQ(refreshed["comp"]["layers"].size(), 2u);
  EXPECT_EQ(refreshed["comp"]["name"], "Generated");

  const Json again = call_json("resolume_comp");
  // The whole reply must be equal, with the time values in its status, so it is the stored result
  // and not a new one.
  EXPECT_EQ(again, refreshed);
  // Still one request after two commands: only the refresh went to the fake.
  EXPECT_EQ(fake.requests_for("/api/v1/composition").size(), 1u);

  // A failed read reports inside "status" and keeps the composition.
  fake.set_fault(Fault::http_error);
  fake.set_http_status(404);
  const Json failed = call_json("resolume_refresh");
  EXPECT_EQ(failed["status"]["error"], "HTTP 404");
  EXPECT_EQ(failed["comp"], refreshed["comp"]);
}

// A number is not taken for a boolean: 1 is refused and the flag stays as it was. A successful
// switch answers with the JSON text null.
TEST_F(CommandsTest, WatchSwitchesTheWatcher) {
  const platform::Reply bad = call_reply("resolume_watch", Json{{"on", 1}});
  EXPECT_EQ(bad.kind, platform::Reply::Kind::failure);
  EXPECT_FALSE(engine->watch_resolume.load());
  EXPECT_EQ(call("resolume_watch", Json{{"on", true}}), "null");
  EXPECT_TRUE(engine->watch_resolume.load());
  EXPECT_EQ(call("resolume_watch", Json{{"on", false}}), "null");
  EXPECT_FALSE(engine->watch_resolume.load());
}

// With no composition held the address is judged without an index; after a refresh the same
// address is looked up in the composition and comes back as exact.
TEST_F(CommandsTest, RecognizeUsesTheHeldCompositionOrTheRulebook) {
  const std::string address = "/composition/layers/1/clips/1/connect";
  EXPECT_EQ(call_json("recognize_osc", Json{{"address", address}}),
            resparam::recognition_to_value(resparam::recognize(address, nullptr)));
  ASSERT_EQ(call_json("resolume_refresh")["status"]["ok"], true);
  // This copy has to outlive the calls below, because they take a pointer to the index inside it.
  const auto comp = engine->composition.copy();
  const Json reply = call_json("recognize_osc", Json{{"address", address}});
  EXPECT_EQ(reply, resparam::recognition_to_value(resparam::recognize(address, &comp->index)));
  EXPECT_EQ(reply["param"]["exact"], true) << reply.dump();
}

TEST_F(CommandsTest, ParamsListsTheNodeInOrderAndAtMost400) {
  // With no composition held the answer is an empty list, not a failure.
  EXPECT_EQ(call("resolume_params", Json{{"node", "/composition/layers/1"}}), "[]");

  Json doc = compositions::make_composition(compositions::Spec{});
  Json many = Json::object();
  for (int i = 0; i < 450; ++i) {
    char key[16];
    // Three digits, p000 to p449, make the text order of the keys the same as their number order.
    std::snprintf(key, sizeof key, "p%03d", i);
    many[key] =
        Json{{"id", 50000 + i}, {"valuetype", "ParamRange"}, {"value", 0.5}, {"min", 0.0}, {"max", 1.0}};
  }
  // Position 1 in the list is layer 2 in addresses, which count from 1.
  doc["layers"][1]["extra"] = many;
  fake.set_composition(doc);
  ASSERT_EQ(call_json("resolume_refresh")["status"]["ok"], true);
  const auto comp = engine->composition.copy();

  const Json layer1 = call_json("resolume_params", Json{{"node", "/composition/layers/1"}});
  const auto under1 = resparam::params_under(comp->index, "/composition/layers/1");
  ASSERT_FALSE(under1.empty());
  // Stops on a difference in length, so the loop below cannot index past the end of the reply.
  ASSERT_EQ(layer1.size(), under1.size());
  for (std::size_t i = 0; i < under1.size(); ++i)
    EXPECT_EQ(layer1[i],
              resparam::recognition_to_value(resparam::recognize(under1[i].address, &comp->index)));

  const Json layer2 = call_json("resolume_params", Json{{"node", "/composition/layers/2"}});
  const auto under2 = resparam::params_under(comp->index, "/composition/layers/2");
  // The 450 added parameters come on top of the layer's own. The check also makes sure that entry
  // 399 exists in the full list.
  ASSERT_GT(under2.size(), 450u);
  ASSERT_EQ(layer2.size(), 400u);
  // The last entry returned is the 400th of the full list, so the list is cut at its end and keeps
  // its order.
  EXPECT_EQ(layer2[399],
            resparam::recognition_to_value(resparam::recognize(under2[399].address, &comp->index)));
}

// What the files would tell is null or blank, yet sendTo is complete, so a sender has somewhere to
// send.
TEST_F(CommandsTest, PrefsWithoutResolumeFilesStillNameTheDestination) {
  const Json reply = call_json("resolume_prefs");
  EXPECT_EQ(reply, (Json{{"app", ""},
                         {"known", 0},
                         {"oscIn", nullptr},
                         {"oscOut", nullptr},
                         {"sendTo", {{"host", "127.0.0.1"}, {"port", 7000}}},
                         {"version", ""},
                         {"web", nullptr}}));
}

TEST_F(CommandsTest, PrefsFollowTheRecorderAndResolumesOwnPort) {
  // The remote output comes first on purpose: the one on localhost must be chosen for what it is
  // and not for its place.
  engine->tc_state.with([](engine::TcState& tc) {
    tc.outs = {engine::TcOut{"o1", "Other", "10.0.0.9", 9000},
               engine::TcOut{"o2", "Local", "localhost", 7100}};
  });
  EXPECT_EQ(call_json("resolume_prefs")["sendTo"], (Json{{"host", "localhost"}, {"port", 7100}}));

  write_file(resolume_dir.dir() / "Preferences" / "osc.xml", R"(<Input enabled="true" port="7001"/>)");
  const Json reply = call_json("resolume_prefs");
  // The input port in osc.xml replaces the 7100 of the chosen output, while the host still comes
  // from that output.
  EXPECT_EQ(reply["sendTo"], (Json{{"host", "localhost"}, {"port", 7001}}));
  EXPECT_EQ(reply["oscIn"], (Json{{"on", true}, {"port", 7001}}));
  EXPECT_EQ(reply["app"], resolume_dir.dir().filename().string());
}

// Compared as text, so the order of the members and the empty forms of list, object and string are
// fixed too.
TEST_F(CommandsTest, MidiReachWithTheOutputOff) {
  engine->midi_status.set(Json{{"on", false}, {"name", ""}, {"error", ""}, {"ports", Json::array()}});
  EXPECT_EQ(call("midi_reach"),
            R"({"app":"","heard":false,"inputs":[],"mapped":{},"midiOut":false,"port":""})");
}

TEST_F(CommandsTest, EveryCommandAnswersWithNoResolumeAtAll) {
  // SetUp pointed the engine at the running fake; this moves it to a port where nobody listens.
  point_at(closed_port());
  const auto t0 = std::chrono::steady_clock::now();
  const Json refreshed = call_json("resolume_refresh");
  EXPECT_EQ(refreshed["status"]["ok"], false);
  EXPECT_EQ(refreshed["status"]["error"].get<std::string>().rfind("cannot connect to", 0), 0u)
      << refreshed.dump();
  EXPECT_TRUE(refreshed["comp"].is_null());
  // A failed read is kept like a good one, so the later command repeats its status.
  EXPECT_EQ(call_json("resolume_comp"), refreshed);
  EXPECT_TRUE(call_json("recognize_osc", Json{{"address", "/composition/master"}}).is_object());
  EXPECT_EQ(call("resolume_params", Json{{"node", "/composition"}}), "[]");
  EXPECT_TRUE(call_json("resolume_prefs").contains("sendTo"));
  EXPECT_TRUE(call_json("midi_reach").contains("heard"));
  EXPECT_EQ(call("resolume_watch", Json{{"on", true}}), "null");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);  // a refused connection is not waited for
}

TEST_F(CommandsTest, WarmUpLoadsTheShortcutFilesOnce) {
  write_file(resolume_dir.dir() / "Shortcuts" / "MIDI" / "APC.xml",
             shortcut_preset({"/composition/layers/1/video/opacity", "/composition/master"}));
  resnet::start_shortcut_warmup();
  const auto limit = std::chrono::steady_clock::now() + 10s;
  // The warm-up works in the background, so the count is polled. The limit keeps a load that never
  // finishes from hanging the test; the check after the loop then reports it.
  while (resparam::known_count() < 2 && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(resparam::known_count(), 2u);
  // Both replies take the count from the same shared set, which the guard empties before and after
  // each test.
  EXPECT_EQ(call_json("resolume_prefs")["known"], 2);
  EXPECT_EQ(call_json("resolume_refresh")["status"]["known"], 2);
}

}  // namespace
}  // namespace tamrix::resnet_test

namespace tamrix::resnet_test {
namespace {

// Reads that replace the composition while other tasks classify against it.
TEST_F(CommandsTest, ReadsAndLookupsRunTogether) {
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; ++t)
    readers.emplace_back([&] {
      // Two threads with 15 reads each give the 30 requests counted at the end. Every read must
      // succeed although the other thread replaces the composition meanwhile.
      for (int i = 0; i < 15; ++i) EXPECT_EQ(resnet::resolume_client(*engine)["ok"], true);
    });
  std::thread lookups([&] {
    // The lookups go on until all reads are done, so they overlap with the replacements. Their
    // results are dropped because they depend on timing.
    while (!done.load()) {
      (void)resnet::resolume_params_body(*engine, "/composition/layers/1");
      (void)resnet::recognize_osc_body(*engine, "/composition/layers/2/clips/1/connect");
      (void)resnet::resolume_comp_body(*engine);
    }
  });
  // The readers are joined before the flag is set; the other way round the lookups could stop
  // while reads were still running.
  for (auto& r : readers) r.join();
  done.store(true);
  lookups.join();
  EXPECT_EQ(fake.requests_for("/api/v1/composition").size(), 30u);
  EXPECT_EQ(engine->resolume_status.copy()["ok"], true);
}

}  // namespace
}  // namespace tamrix::resnet_test
