// The fake Resolume itself: the paths it serves, parameters by id, its request
// log and switching between refusing and serving on the same port.
#include <gtest/gtest.h>
#include <httplib.h>

#include "fixture.hpp"
#include "resnet/web_client.hpp"

namespace tamrix::resnet_test {
namespace {

using fake::FakeResolume;
using fake::Fault;

// Each test starts its own fake, so request logs and faults do not carry over. get() sends one
// request and waits for its reply or error.
class FakeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fake.start().has_value()); }
  // The reply as an in-memory value, to compare with what the fake was given.
  std::expected<Json, std::string> get(const std::string& path) {
    auto doc = resnet::fetch_json(*resnet::web_host("127.0.0.1"), fake.port(), path);
    if (!doc) return std::unexpected(doc.error());
    // The fetched document is written out and parsed again to turn it into the Json type that the
    // tests compare with.
    return *json::parse(json::dump(doc->root()));
  }
  FakeResolume fake;
};

TEST_F(FakeTest, ServesProductCompositionAndParametersById) {
  const auto product = get("/api/v1/product");
  ASSERT_TRUE(product) << product.error();
  EXPECT_EQ((*product)["name"], "Arena");

  Json doc = {{"name", {{"id", 7}, {"valuetype", "ParamString"}, {"value", "Show"}}},
              {"master", {{"id", 8}, {"valuetype", "ParamRange"}, {"value", 1.0}}}};
  fake.set_composition(doc);
  EXPECT_EQ(get("/api/v1/composition").value(), doc);
  // The id is searched for within the composition: 8 belongs to the "master" member, and that
  // whole member is the reply.
  EXPECT_EQ(get("/api/v1/parameter/by-id/8").value(), doc["master"]);
  EXPECT_EQ(get("/api/v1/parameter/by-id/99").error(), "HTTP 404");
  EXPECT_EQ(get("/api/v1/nothing").error(), "HTTP 404");

  const auto log = fake.requests();
  // Product, composition and the two ids make four. The unknown id is logged although it also gave
  // 404.
  ASSERT_EQ(log.size(), 4u);  // the unknown path never reaches a handler
  EXPECT_EQ(log[1].path, "/api/v1/composition");
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_LE(log[i].arrived, log[i].finished);
    if (i > 0) {
      // get() waits for each reply, so a request must be finished before the next arrives.
      EXPECT_LE(log[i - 1].finished, log[i].arrived);
    }
  }
  fake.clear_log();
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(FakeTest, PutSetsAParameterValue) {
  fake.set_composition(Json{{"master", {{"id", 8}, {"valuetype", "ParamRange"}, {"value", 1.0}}}});
  httplib::Client client("127.0.0.1", fake.port());
  auto put = client.Put("/api/v1/parameter/by-id/8", R"({"value":0.25})", "application/json");
  ASSERT_TRUE(put);
  EXPECT_EQ(put->status, 204);
  EXPECT_EQ(fake.composition()["master"]["value"], 0.25);
  // The body must be an object, so an array gives 400; a proper body for an id that does not exist
  // gives 404.
  EXPECT_EQ(client.Put("/api/v1/parameter/by-id/8", "[1]", "application/json")->status, 400);
  EXPECT_EQ(client.Put("/api/v1/parameter/by-id/9", R"({"value":1})", "application/json")->status, 404);
  EXPECT_EQ(fake.requests_for("/api/v1/parameter/by-id/8").back().method, "PUT");
}

// The port must survive the refusal, because an engine's settings keep naming it.
TEST_F(FakeTest, RefusesAndServesAgainOnTheSamePort) {
  const std::uint16_t port = fake.port();
  fake.set_fault(Fault::refused);
  EXPECT_FALSE(get("/api/v1/product"));
  fake.set_fault(Fault::none);
  EXPECT_EQ(fake.port(), port);
  EXPECT_TRUE(get("/api/v1/product"));
}

TEST_F(FakeTest, StopReleasesAStalledRequest) {
  fake.set_fault(Fault::stalled);
  std::thread client([&] { (void)get("/api/v1/composition"); });
  // The fake must hold the request before it is stopped; otherwise the test would only stop an
  // idle server.
  ASSERT_TRUE(fake.wait_for_requests("/api/v1/composition", 1, 5s));
  fake.stop();  // returns although the handler was waiting
  client.join();
}

}  // namespace
}  // namespace tamrix::resnet_test
