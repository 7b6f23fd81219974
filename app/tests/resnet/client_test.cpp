// The web client against the fake Resolume: the status object of a good read,
// the failure form for every fault, and the engine's composition and last result.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "compositions/compositions.hpp"
#include "fixture.hpp"
#include "resnet/web_client.hpp"

namespace tamrix::resnet_test {
namespace {

using fake::FakeResolume;
using fake::Fault;

// Collects an object's member names into a set, so comparing with the two sets below fails on an
// extra member as well as on a missing one.
std::set<std::string> keys_of(const Json& v) {
  std::set<std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) out.insert(it.key());
  return out;
}

// Both forms share at, host, known, ok, port and prefs. The read's own figures (clips, layers, ms,
// playing, tempo) appear on success alone, error and webOff on failure alone.
const std::set<std::string> success_keys{"at", "clips",   "host", "known", "layers", "ms",
                                         "ok", "playing", "port", "prefs", "tempo"};
const std::set<std::string> failure_keys{"at", "error", "host", "known", "ok", "port", "prefs", "webOff"};

// Each test gets its own fake, data folder and engine. resolume_dir is declared first, so the
// environment is switched before the other members exist and restored after they are gone.
class ClientTest : public ::testing::Test {
 protected:
  // The engine comes second because its settings need the port that the fake gets on starting. A
  // failed start ends the test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(fake.start().has_value());
    engine = make_engine(data.path(), "127.0.0.1", fake.port());
  }

  ResolumeDirGuard resolume_dir;
  TempDir data;
  FakeResolume fake;
  std::shared_ptr<engine::Engine> engine;
};

TEST_F(ClientTest, GoodReadGivesTheSuccessFormAndStoresTheComposition) {
  compositions::Spec spec;
  spec.layers = 3;
  spec.clips = 6;
  spec.tempo = 124.5;
  fake.set_composition(compositions::make_composition(spec));
  // The expected counts are worked out from the same spec as the document, so they follow if the
  // spec changes.
  const compositions::Shape shape = compositions::shape_of(spec);
  // Cleared first, so that finding it true at the end proves the read set it.
  engine->state_dirty.store(false);

  const Json status = resnet::resolume_client(*engine);

  // This has to stop the test on a mismatch: status is const, and looking up a missing key in a
  // const Json is undefined.
  ASSERT_EQ(keys_of(status), success_keys) << status.dump();
  EXPECT_EQ(status["ok"], true);
  EXPECT_TRUE(status["ms"].is_number_unsigned());
  EXPECT_EQ(status["layers"], 3u);
  EXPECT_EQ(status["clips"], shape.occupiedClips);
  // The list holds one entry for a layer's first connected clip, so this equality needs a
  // composition with at most one connected clip in each layer.
  EXPECT_EQ(status["playing"].size(), shape.connectedClips);
  EXPECT_DOUBLE_EQ(status["tempo"].get<double>(), 124.5);
  EXPECT_EQ(status["host"], "127.0.0.1");
  EXPECT_EQ(status["port"], fake.port());
  EXPECT_GE(status["at"].get<double>(), 0.0);
  // The guard emptied the known parameters and pointed at an empty folder, hence 0 here and the
  // blank and null preferences below.
  EXPECT_EQ(status["known"], 0u);
  EXPECT_EQ(status["prefs"],
            (Json{{"app", ""}, {"oscIn", nullptr}, {"oscOut", nullptr}, {"version", ""}, {"web", nullptr}}));

  auto comp = engine->composition.copy();
  ASSERT_NE(comp, nullptr);
  EXPECT_EQ(comp->layers.size(), 3u);
  EXPECT_EQ(engine->resolume_status.copy(), status);
  EXPECT_TRUE(engine->state_dirty.load());
  // Stops on an empty log, because front() on the next line needs at least one request.
  ASSERT_EQ(fake.requests_for("/api/v1/composition").size(), 1u);
  EXPECT_EQ(fake.requests().front().method, "GET");
}

// Spaces and the tab are dropped for the connection alone; the status repeats the setting
// character for character.
TEST_F(ClientTest, HostIsTrimmedForTheRequestAndShownAsStored) {
  engine->settings.with([](Settings& s) { s.resolume.host = "  127.0.0.1\t"; });
  const Json status = resnet::resolume_client(*engine);
  EXPECT_EQ(status["ok"], true) << status.dump();
  EXPECT_EQ(status["host"], "  127.0.0.1\t");
  EXPECT_EQ(fake.requests_for("/api/v1/composition").size(), 1u);
}

TEST_F(ClientTest, NoConnectedClipsGiveAnEmptyPlayingList) {
  Json doc = compositions::make_composition(compositions::Spec{});
  // Slots already marked "Empty" are left alone, so the clips stay in place and only their
  // connected state changes.
  for (auto& layer : doc["layers"])
    for (auto& clip : layer["clips"])
      if (clip["connected"]["value"] != "Empty")
        clip["connected"] = Json{{"value", "Disconnected"}, {"index", 1}};
  fake.set_composition(doc);
  const Json status = resnet::resolume_client(*engine);
  // Compared with an array, so a null or missing list would fail.
  EXPECT_EQ(status["playing"], Json::array()) << status.dump();
}

// The tempo member stays in the status as null, so a reader of the status finds the key either
// way.
TEST_F(ClientTest, TempoAbsentIsNull) {
  Json doc = compositions::make_composition(compositions::Spec{});
  doc.erase("tempocontroller");
  fake.set_composition(doc);
  const Json status = resnet::resolume_client(*engine);
  ASSERT_EQ(status["ok"], true);
  EXPECT_TRUE(status["tempo"].is_null());
}

// Documents that are JSON but no composition read as an empty one, and nesting past the
// reader's bound is a JSON error; none of them fails the read in any other way.
TEST_F(ClientTest, DocumentsOfTheWrongShapeGiveAStatusForm) {
  // Each document is valid JSON, so only its shape is wrong; the last one has a number where the
  // list of layers belongs.
  for (const Json& doc : {Json::array(), Json(nullptr), Json("text"), Json(5), Json{{"layers", 5}}}) {
    fake.set_composition(doc);
    const Json status = resnet::resolume_client(*engine);
    ASSERT_EQ(keys_of(status), success_keys) << doc.dump() << " -> " << status.dump();
    EXPECT_EQ(status["layers"], 0u);
    EXPECT_EQ(status["playing"], Json::array());
  }
  Json deep = Json::array();
  // Each round wraps the nest in one more array: one level at the start, 601 after the loop, and
  // 602 with the object around it. The move spares copying the growing nest.
  for (int i = 0; i < 600; ++i) deep = Json::array({std::move(deep)});
  fake.set_composition(Json{{"name", std::move(deep)}});
  const Json status = resnet::resolume_client(*engine);
  ASSERT_EQ(keys_of(status), failure_keys) << status.dump();
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // the prefix.
  EXPECT_EQ(status["error"].get<std::string>().rfind("JSON: ", 0), 0u) << status.dump();
}

// The index is given by the caller and need not match the clip's position in its layer.
resolume::Clip clip(std::size_t index, std::string name, bool connected = false) {
  resolume::Clip c;
  c.index = index;
  c.name = std::move(name);
  c.connected = connected;
  return c;
}

// Layer 1 has clips 2 and 3 connected and gives only clip 2; layer 2 has none and gives no entry;
// the result keeps the order of the layers.
TEST(PlayingClips, FirstConnectedClipOfEachLayer) {
  resolume::Layer a;
  a.index = 1;
  a.name = "Intro";
  a.clips = {clip(1, "one"), clip(2, "two", true), clip(3, "three", true)};
  resolume::Layer b;
  b.index = 2;
  b.name = "Quiet";
  b.clips = {clip(1, "x")};
  resolume::Layer c;
  c.index = 3;
  c.name = "Last";
  // The clip is first in its list but has index 4, so the expected 4 must come from its index and
  // not from its position.
  c.clips = {clip(4, "late", true)};
  const std::vector<resolume::Layer> layers{a, b, c};
  EXPECT_EQ(resnet::playing_clips_to_value(layers),
            (Json{{{"clip", 2}, {"layer", 1}, {"layerName", "Intro"}, {"name", "two"}},
                  {{"clip", 4}, {"layer", 3}, {"layerName", "Last"}, {"name", "late"}}}));
  EXPECT_EQ(resnet::playing_clips_to_value({}), Json::array());
}

// One row of the fault table. http_status matters to the http_error rows; the others pass 0.
struct FaultCase {
  const char* label;
  Fault fault;
  int http_status;
  std::string expected;  // whole text, or a prefix when `prefix`
  bool prefix;
};

class ClientFaultTest : public ClientTest, public ::testing::WithParamInterface<FaultCase> {};

// A good read comes first, so there is a composition that the failing read could wrongly clear or
// replace.
TEST_P(ClientFaultTest, FailureFormKeepsTheEarlierComposition) {
  const FaultCase& c = GetParam();
  ASSERT_EQ(resnet::resolume_client(*engine)["ok"], true);
  const auto before = engine->composition.copy();
  ASSERT_NE(before, nullptr);

  fake.set_http_status(c.http_status);
  fake.set_fault(c.fault);
  const Json status = resnet::resolume_client(*engine);
  // The result is already held, so the fault is lifted before checks that may end the test early.
  fake.set_fault(Fault::none);

  ASSERT_EQ(keys_of(status), failure_keys) << status.dump();
  EXPECT_EQ(status["ok"], false);
  const std::string error = status["error"];
  if (c.prefix)
    EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << error;
  else
    EXPECT_EQ(error, c.expected);
  // A refused connection alone is not reported as a switched-off web server; the empty preferences
  // folder says nothing of the kind.
  EXPECT_EQ(status["webOff"], false);
  EXPECT_EQ(status["port"], fake.port());
  // This compares pointers, so even an equal composition built anew would fail: the held one must
  // be untouched.
  EXPECT_EQ(engine->composition.copy(), before);
  EXPECT_EQ(engine->resolume_status.copy(), status);
}

// The labels become part of the test names, so they must be unique and use only letters, digits
// and underscores. The size limit is tried twice because a chunked reply declares no length in
// advance.
INSTANTIATE_TEST_SUITE_P(
    Faults, ClientFaultTest,
    ::testing::Values(FaultCase{"refused", Fault::refused, 0, "cannot connect to http://127.0.0.1:", true},
                      FaultCase{"not_found", Fault::http_error, 404, "HTTP 404", false},
                      FaultCase{"server_error", Fault::http_error, 503, "HTTP 503", false},
                      FaultCase{"web_page", Fault::broken_json, 0, "JSON: ", true},
                      FaultCase{"not_utf8", Fault::not_utf8, 0, "stream did not contain valid UTF-8", false},
                      FaultCase{"oversized", Fault::oversized, 0, "the reply is larger than 200000000 bytes",
                                false},
                      FaultCase{"oversized_chunked", Fault::oversized_chunked, 0,
                                "the reply is larger than 200000000 bytes", false}),
    [](const auto& c) { return std::string(c.param.label); });

// The upper bound rules out a second full wait: two time-outs of 4 s would take 8 s and fail the
// check.
TEST_F(ClientTest, StalledPeerTimesOutAfterTheReadTimeout) {
  fake.set_fault(Fault::stalled);
  const auto t0 = std::chrono::steady_clock::now();
  const Json status = resnet::resolume_client(*engine);
  const auto took = std::chrono::steady_clock::now() - t0;
  fake.set_fault(Fault::none);
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["error"].get<std::string>().rfind("no reply from http://127.0.0.1:", 0), 0u)
      << status.dump();
  EXPECT_GE(took, 3900ms);  // the 4 s read time-out, not a shorter one
  EXPECT_LT(took, 8s);
}

// Here the reply has begun before it stalls, which gives a different error from a peer that never
// answers. The 300 ms time-out keeps the test short.
TEST_F(ClientTest, BodyThatStopsComingIsAReadError) {
  fake.set_fault(Fault::stalled_body);
  const auto host = resnet::web_host("127.0.0.1");
  ASSERT_TRUE(host);
  const auto doc = resnet::fetch_json(*host, fake.port(), "/api/v1/composition", {.read = 300ms});
  fake.set_fault(Fault::none);
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().rfind("error reading the reply body from http://127.0.0.1:", 0), 0u) << doc.error();
}

// The composition exceeds 100 bytes and is refused. The last request passes no options, showing
// that the small limit belonged to one call only.
TEST_F(ClientTest, SmallerBodyLimitRefusesALargerBody) {
  const auto host = resnet::web_host("127.0.0.1");
  const auto doc = resnet::fetch_json(*host, fake.port(), "/api/v1/composition", {.max_body = 100});
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error(), "the reply is larger than 100 bytes");
  EXPECT_TRUE(resnet::fetch_json(*host, fake.port(), "/api/v1/product").has_value());
}

// The watcher's kept memory: each read replaces the last one's document; a failed read leaves
// none behind, and a read after it is whole again.
TEST_F(ClientTest, ReadsIntoKeptMemoryHoldOnlyTheLatestReply) {
  const auto host = resnet::web_host("127.0.0.1");
  ASSERT_TRUE(host);
  resnet::ReplyMemory memory;
  // The larger document comes first, so anything left over from its 12 layers would show up in the
  // text of the one with 2.
  for (const std::size_t layers : {12u, 2u}) {
    compositions::Spec spec;
    spec.layers = layers;
    spec.clips = 5;
    fake.set_composition(compositions::make_composition(spec));
    ASSERT_TRUE(resnet::fetch_json_into(memory, *host, fake.port(), "/api/v1/composition").has_value());
    // Comparing the written text makes the order of members and the form of numbers count too.
    EXPECT_EQ(json::dump(memory.doc.root()), json::dump(fake.composition()));
  }
  fake.set_fault(Fault::http_error);
  const auto failed = resnet::fetch_json_into(memory, *host, fake.port(), "/api/v1/composition");
  fake.set_fault(Fault::none);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "HTTP 500");
  // Without this a caller could take the 2-layer document of the read before for the result of the
  // failed one.
  EXPECT_TRUE(memory.doc.root().is_null());
  ASSERT_TRUE(resnet::fetch_json_into(memory, *host, fake.port(), "/api/v1/composition").has_value());
  EXPECT_EQ(json::dump(memory.doc.root()), json::dump(fake.composition()));
}

// Text of digits and dots is not accepted as a name when it is no full address: "1.2.3" is too
// short and 300 is over 255. A scheme, port, path, zone or non-ASCII letter is refused as well.
TEST_F(ClientTest, UnacceptableHostSendsNothing) {
  for (const char* host : {"", "   ", "http://127.0.0.1", "127.0.0.1:8080", "1.2.3", "300.1.2.3", "bad host",
                           "[::1", "[127.0.0.1]", "a..b", "-resolume.local", "resolume-.local", "host/path",
                           "caf\xc3\xa9.local", "::1::2", "fe80::1%eth0"}) {
    engine->settings.with([&](Settings& s) { s.resolume.host = host; });
    const Json status = resnet::resolume_client(*engine);
    ASSERT_EQ(keys_of(status), failure_keys) << host;
    EXPECT_EQ(status["error"].get<std::string>().rfind("invalid Resolume host \"", 0), 0u) << status.dump();
    EXPECT_EQ(status["host"], host);
  }
  // The log is not cleared between hosts, so one check covers the whole list.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClientTest, Ipv6AddressGoesInBrackets) {
  // The fake listens on IPv4 only, so the IPv6 loopback refuses; the text shows the address form.
  engine->settings.with([](Settings& s) { s.resolume.host = "::1"; });
  const Json status = resnet::resolume_client(*engine);
  EXPECT_EQ(status["ok"], false);
  // The brackets keep the colons of the address apart from the one before the port.
  EXPECT_NE(status["error"].get<std::string>().find("http://[::1]:"), std::string::npos) << status.dump();
}

// The settings still name the fake's port, where a read would succeed. It fails because the port
// in server.xml wins, and the disabled flag there turns the failure into webOff.
TEST_F(ClientTest, WebServerSwitchedOffInResolumeShowsAsWebOff) {
  const std::uint16_t port = closed_port();
  write_file(resolume_dir.dir() / "Preferences" / "server.xml",
             "<ServerController enabled=\"false\" port=\"" + std::to_string(port) + "\"/>");
  const Json status = resnet::resolume_client(*engine);
  EXPECT_EQ(status["ok"], false);
  EXPECT_EQ(status["webOff"], true);
  EXPECT_EQ(status["port"], port);  // Resolume's own preference decides the port of a local host
  EXPECT_EQ(status["prefs"]["web"], (Json{{"on", false}, {"port", port}}));
}

// connect is the bare form for opening the connection; url is the form for addresses in text, with
// brackets around IPv6.
struct HostCase {
  const char* host;
  const char* connect;
  const char* url;
};

// Brackets in the input are optional for IPv6: "[fe80::a:1]" loses them in connect and keeps them
// in url. Underscores and a closing dot are accepted in names.
TEST(WebHost, AcceptsNamesAndAddresses) {
  for (const HostCase& c :
       {HostCase{"localhost", "localhost", "localhost"},
        HostCase{" 192.168.1.20 ", "192.168.1.20", "192.168.1.20"},
        HostCase{"resolume-pc.local", "resolume-pc.local", "resolume-pc.local"},
        HostCase{"VJ_PC", "VJ_PC", "VJ_PC"},
        HostCase{"stage.example.com.", "stage.example.com.", "stage.example.com."},
        HostCase{"::1", "::1", "[::1]"}, HostCase{"[fe80::a:1]", "fe80::a:1", "[fe80::a:1]"},
        HostCase{"2001:db8::7", "2001:db8::7", "[2001:db8::7]"}}) {
    const auto h = resnet::web_host(c.host);
    ASSERT_TRUE(h) << c.host << ": " << h.error();
    EXPECT_EQ(h->connect, c.connect);
    EXPECT_EQ(h->url, c.url);
  }
  EXPECT_EQ(resnet::base_url(*resnet::web_host("::1"), 8080), "http://[::1]:8080");
  // A part between dots may have 63 characters, the DNS limit: 64 are refused here and 63 accepted
  // below.
  EXPECT_FALSE(resnet::web_host(std::string(64, 'a') + ".local"));
  EXPECT_TRUE(resnet::web_host(std::string(63, 'a') + ".local"));
}

}  // namespace
}  // namespace tamrix::resnet_test
