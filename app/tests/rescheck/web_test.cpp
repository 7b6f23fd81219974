// Reading parameter nodes: the conversion of a node to a number, the index of a composition's
// nodes, and the by-id read with its fallback, against the fake Resolume.
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "rescheck/web.hpp"

namespace tamrix::rescheck {
namespace {

using resparam::Param;
using resparam::PType;
using test::Json;

json::Tree tree(const char* text) { return json::Tree::parse(text).value(); }

// The address matters only where a conversion looks at it, as a range does to pick its scale. The
// default ends in neither "speed" nor any other name the table below treats apart, so a range
// built with it scales linearly.
Param param_of(PType t, std::string address = "/composition/x") {
  Param p = bare_param(t);
  p.address = std::move(address);
  return p;
}

// Each row pins one conversion rule, and an empty `want` means the node has no readable number,
// which is not the same as 0. Booleans take "true" in any case or "1", and numbers count as on
// from 0.5. Ranges are scaled into 0 to 1, so 1 between 0 and 10 gives 0.1, while an address
// ending in "speed", in any case, follows another curve and gives 0.25. A value of 20 is held at
// 1.0, and equal limits pass the raw 7 through because there is no span to divide by.
TEST(ParamValue, EachTypeReadsItsNumber) {
  struct Case {
    const char* node;
    PType type;
    const char* address;
    std::optional<double> want;
  };
  // The text types differ in how strictly they match. A colour is found in its palette without
  // regard to case, but an option must match exactly, so "b" finds nothing in A, B. An "index"
  // beats the lookup: "A" with index 2 reads as 2, not 0. State names must match as a whole, so
  // "Empty slot" is not "Empty", though "&" and "and" are interchangeable.
  const Case cases[] = {
      {R"({"value": true})", PType::boolean, "/a", 1.0},
      {R"({"value": "TRUE"})", PType::boolean, "/a", 1.0},
      {R"({"value": "yes"})", PType::boolean, "/a", 0.0},
      {R"({"value": "1"})", PType::boolean, "/a", 1.0},
      {R"({"value": 0.49})", PType::boolean, "/a", 0.0},
      {R"({"value": 0.5})", PType::boolean, "/a", 1.0},
      {R"({"value": null})", PType::boolean, "/a", std::nullopt},
      {R"({"id": 1})", PType::boolean, "/a", std::nullopt},
      {R"({"value": 1, "min": 0, "max": 10})", PType::range, "/c/Speed", 0.25},
      {R"({"value": 10, "min": 0, "max": 10})", PType::range, "/c/speed", 1.0},
      {R"({"value": 0, "min": 0, "max": 10})", PType::range, "/c/SPEED", 0.0},
      {R"({"value": 20, "min": 0, "max": 10})", PType::range, "/c/speed", 1.0},
      {R"({"value": 1, "min": 0, "max": 10})", PType::range, "/c/opacity", 0.1},
      {R"({"value": 7, "min": 3, "max": 3})", PType::range, "/c/x", 7.0},
      {R"({"value": "1", "min": 0, "max": 1})", PType::range, "/c/x", std::nullopt},
      {R"({"value": 0.5})", PType::range, "/c/x", 0.5},
      {R"({"valuetype": "ParamColor", "value": "Red", "palette": ["red", "Green"]})", PType::color, "/a",
       0.0},
      {R"({"valuetype": "ParamColor", "value": "blue", "palette": ["red"]})", PType::color, "/a",
       std::nullopt},
      {R"({"value": "A", "index": 2, "options": ["A", "B", "C"]})", PType::choice, "/a", 2.0},
      {R"({"value": "B", "options": ["A", "B"]})", PType::choice, "/a", 1.0},
      {R"({"value": "b", "options": ["A", "B"]})", PType::choice, "/a", std::nullopt},
      {R"({"valuetype": "ParamState", "value": "Connected & Previewing"})", PType::state, "/a", 4.0},
      {R"({"valuetype": "ParamState", "value": "CONNECTED AND previewing"})", PType::state, "/a", 4.0},
      {R"({"valuetype": "ParamState", "value": "Connected"})", PType::state, "/a", 3.0},
      {R"({"valuetype": "ParamState", "value": "Empty"})", PType::state, "/a", 0.0},
      {R"({"valuetype": "ParamState", "value": "Empty slot"})", PType::state, "/a", std::nullopt},
      {R"({"valuetype": "ParamState", "value": "Disconnected"})", PType::state, "/a", 1.0},
      {R"({"value": 3})", PType::event, "/a", 3.0},
      {R"({"value": false})", PType::event, "/a", 0.0},
      {R"([1])", PType::event, "/a", std::nullopt},
  };
  for (const Case& c : cases) {
    const json::Tree t = tree(c.node);
    EXPECT_EQ(param_value(t.root(), param_of(c.type, c.address)), c.want) << c.node << " " << c.address;
  }
}

// A node enters the index only with a whole-number id and a valuetype, so "c" (id 1.5) and "d" (no
// valuetype) are left out and two entries remain. Both "a" and "b" carry id 5, and the later one
// replaces the earlier, which is why the value is 2 and not 1.
TEST(NodeIndex, LastNodeOfAnIdWinsAndTheWalkStopsDeep) {
  // Members are visited in key order: "b" after "a", the nested node after its parent.
  const json::Tree doc = tree(R"({"a": {"id": 5, "valuetype": "ParamRange", "value": 1},
                                  "b": {"id": 5, "valuetype": "ParamRange", "value": 2,
                                        "inner": {"id": 6, "valuetype": "ParamBoolean", "value": true}},
                                  "c": {"id": 1.5, "valuetype": "ParamRange"},
                                  "d": {"id": 9}})");
  std::map<std::int64_t, json::Node> index;
  find_param_node(doc.root(), index, 0);
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at(5).find("value").as_double(), 2.0);
  EXPECT_TRUE(index.contains(6));

  // Wraps one parameter node in `levels` arrays. The walk starts at depth 0 on the outermost
  // array, so the node itself sits at depth `levels`: 40 is still visited, 41 is past the limit
  // and leaves the index empty.
  auto nested = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "[";
    text += R"({"id": 7, "valuetype": "ParamEvent"})";
    for (int i = 0; i < levels; ++i) text += "]";
    return json::Tree::parse(text).value();
  };
  std::map<std::int64_t, json::Node> shallow, deep;
  const json::Tree forty = nested(40), forty_one = nested(41);
  find_param_node(forty.root(), shallow, 0);
  find_param_node(forty_one.root(), deep, 0);
  EXPECT_TRUE(shallow.contains(7));
  EXPECT_TRUE(deep.empty());
}

// Gives each test a new client on the fake server, so the client's by-id switch, once turned off
// by a failed read, doesn't carry over into the next test.
class ReadBack : public test::FakeResolumeTest {
 protected:
  void SetUp() override {
    FakeResolumeTest::SetUp();
    // The base set-up runs first because the port comes from `fake`. The spaces around the host
    // are deliberate input: the reads in these tests must succeed with them.
    web_ = std::make_unique<CheckWebClient>(" 127.0.0.1 ", fake.port());
  }
  CheckWebClient& client() { return *web_; }
  std::unique_ptr<CheckWebClient> web_;
};

TEST_F(ReadBack, ByIdAnswersAreUsedAsTheyAre) {
  const auto node = read_param_by_id(client(), 13);
  ASSERT_TRUE(node);
  EXPECT_EQ(node->node.find("value").as_double(), 0.5);
  EXPECT_TRUE(client().by_id());
  // An empty request list proves the answer came from the by-id route alone; a needless
  // composition read would return the same value unnoticed.
  EXPECT_TRUE(fake.requests_for("/api/v1/composition").empty());
}

// The switch is one-way within this run. Id 102 is tried by id once and then found in the
// composition; ids 13 and 424242 go straight to the composition. That makes one by-id request and
// three composition requests, since the unknown id costs a read as well before it comes back
// empty.
TEST_F(ReadBack, AFailedByIdReadSwitchesTheRunToCompositionReads) {
  fake.set_by_id(false);
  const auto first = read_param_by_id(client(), 102);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->node.find("value").as_string(), "Connected");
  EXPECT_FALSE(client().by_id());
  EXPECT_TRUE(read_param_by_id(client(), 13));
  EXPECT_FALSE(read_param_by_id(client(), 424242));
  EXPECT_EQ(fake.requests_for("/api/v1/parameter/by-id/102").size(), 1u);
  EXPECT_TRUE(fake.requests_for("/api/v1/parameter/by-id/13").empty());
  EXPECT_EQ(fake.requests_for("/api/v1/composition").size(), 3u);
  EXPECT_TRUE(client().last_index());
}

TEST_F(ReadBack, AnAnswerWithoutValueOrIndexCountsAsFailed) {
  Json doc = test::check_composition();
  // This is the node with id 13. With its value gone, the by-id request still gets an answer, but
  // one that can't be used, so the client falls back just as after a failed request.
  doc["layers"][0]["master"].erase("value");
  fake.set_composition(doc);
  // The fallback finds the node in the composition, still without a value: read as nothing.
  const auto node = read_param_by_id(client(), 13);
  EXPECT_FALSE(client().by_id());
  ASSERT_TRUE(node);
  // Finding a node and reading its number are separate steps: the fallback returns the node, and
  // only the conversion reports that there is nothing in it.
  EXPECT_EQ(param_value(node->node, param_of(PType::range)), std::nullopt);
  EXPECT_EQ(fake.requests_for("/api/v1/composition").size(), 1u);
}

TEST_F(ReadBack, CurrentValueOfSwitchesAndClips) {
  // The context carries its own client, and the other members stay null, empty or zero, so this
  // read may depend on nothing but the client.
  const CheckContext ctx{
      nullptr, std::make_shared<CheckWebClient>("127.0.0.1", fake.port()), nullptr, {}, "", 0, 0};
  EXPECT_EQ(read_current_value(ctx, 302), 1.0);  // the deck's selected switch
  // For a clip the current value is on or off, not the state number: "Connected" converts to 3 in
  // the table at the top, but reads as 1 here.
  EXPECT_EQ(read_current_value(ctx, 102), 1.0);  // a connected clip
  EXPECT_EQ(read_current_value(ctx, 202), 0.0);  // a disconnected clip
  EXPECT_EQ(read_current_value(ctx, 4242), std::nullopt);
}

// The faults are set one after another on the same server, each replacing the one before, and the
// error text must tell them apart. For JSON only the prefix is compared, as the rest is the
// parser's own wording.
TEST_F(ReadBack, FailuresNameTheirCause) {
  fake.set_fault(fake::Fault::http_error);
  fake.set_http_status(503);
  EXPECT_EQ(http_get_text(client(), "/api/v1/composition").error(), "HTTP 503");
  fake.set_fault(fake::Fault::not_utf8);
  EXPECT_EQ(http_get_text(client(), "/api/v1/composition").error(), "stream did not contain valid UTF-8");
  fake.set_fault(fake::Fault::broken_json);
  EXPECT_TRUE(http_get_text(client(), "/api/v1/composition").error().starts_with("JSON: "));
  // The broken JSON fault is still active here, so the composition fetch must fail too instead of
  // returning an empty document.
  EXPECT_FALSE(fetch_composition(client()));
}

}  // namespace
}  // namespace tamrix::rescheck
