#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compositions/compositions.hpp"
#include "compositions/hostile.hpp"
#include "json/json.hpp"
#include "resolume/composition.hpp"
#include "resparam/index_helpers.hpp"
#include "resparam/param_index.hpp"

// The parameter index of whole documents as the composition reader builds it beside its
// layers, clips and effects.
using namespace tamrix;
using resparam::Param;
using resparam::ParamIndex;
using namespace resparam::index_helpers;

namespace {
// A chain of `levels` objects {"a": {"a": ...}} ending in `leaf`.
json::Value chain(int levels, json::Value leaf) {
  json::Value root = json::Value::object();
  json::Value* node = &root;
  for (int i = 1; i < levels; ++i) node = &((*node)["a"] = json::Value::object());
  (*node)["a"] = std::move(leaf);
  return root;
}
json::Value nested_arrays(int levels) {
  json::Value root = json::Value::array();
  json::Value* arr = &root;
  for (int i = 1; i < levels; ++i) {
    arr->push_back(json::Value::array());
    arr = &(*arr)[0];
  }
  return root;
}
}  // namespace

TEST_F(IndexTest, WronglyTypedMembersAddNothing) {
  const char* docs[] = {
      R"({"layers": 5, "columns": "x", "decks": {}, "layergroups": null})",
      R"({"layers": [1, "x", null, [], true]})",
      R"({"layers": [{"clips": {"a": 1}, "name": ["x"], "video": 3}]})",
      R"({"layers": [{"clips": [null, 3, "x", [], {"connected": [1]}, {"connected": {"index": 1e300}}, {"connected": {"index": -1.5, "id": 99999999999999999999}}]}]})",
      R"({"columns": [1, null, {"name": 5}], "decks": ["x"], "layergroups": [[], {"columns": 3}]})",
      R"({"video": {"effects": {"name": "x"}}, "tempocontroller": 5})",
      R"({"video": {"effects": [1, null, {"name": {"value": {"value": "x"}}, "params": 3, "mixer": []}]}})",
      R"({"layers": [{"video": {"effects": [{"name": "x", "params": {"a": [], "b": 3, "c": {"d": null}}}]}}]})",
  };
  for (const char* text : docs) {
    const json::Value doc = parse(text);
    const ParamIndex index = resparam::index_composition(doc);
    EXPECT_TRUE(index.contains("/composition/name")) << text;
    for (const Param& p : all(index)) EXPECT_TRUE(index.find(p.address) == p) << text;
    const resolume::Composition c = resolume::parse_composition(doc);
    EXPECT_EQ(c.index.size(), index.size()) << text;
  }
  // Clip slots that are not objects still get their three entries.
  const ParamIndex clips = index_of(R"({"layers": [{"clips": [null, 3, "x", []]}]})");
  EXPECT_EQ(clips.size(), 6u + 4u + 4u * 3u);
  EXPECT_FALSE(at(clips, "/composition/layers/1/clips/1/connect").empty);  // no text, no index: not empty
}

TEST_F(IndexTest, GeneratedCompositionShape) {
  compositions::Spec spec;
  spec.layers = 3;
  spec.clips = 6;
  spec.groups = 1;
  const compositions::Shape shape = compositions::shape_of(spec);
  const resolume::Composition c = resolume::parse_composition(compositions::make_composition(spec));
  ASSERT_EQ(c.layers.size(), 3u);

  std::size_t connects = 0, empties = 0, connected = 0, clip_opacity = 0;
  const std::vector<Param> entries = all(c.index);
  for (const Param& p : entries) {
    const std::string& a = p.address;
    if (a.find("/clips/") != std::string::npos && a.ends_with("/connect")) {
      ++connects;
      empties += p.empty ? 1 : 0;
      connected += p.value == 1.0 ? 1 : 0;
    }
    if (a.find("/clips/") != std::string::npos && a.ends_with("/video/opacity")) ++clip_opacity;
    // Secondary entries are aliases of a primary entry of the same parameter.
    if (p.secondary && p.id) {
      bool found = false;
      for (const Param& q : entries) found = found || (!q.secondary && q.id == p.id);
      EXPECT_TRUE(found) << a;
    }
  }
  EXPECT_EQ(connects, spec.layers * spec.clips);
  EXPECT_EQ(empties, shape.emptyClips);
  EXPECT_EQ(connected, shape.connectedClips);
  EXPECT_EQ(clip_opacity, shape.occupiedClips);
  EXPECT_EQ(c.nParams, primaries(c.index));
  EXPECT_LT(c.nParams, c.index.size());

  // Every layer has a Transform and a Blur; the group's columns get connect entries.
  EXPECT_FALSE(at(c.index, "/composition/layers/3/video/effects/transform/scale").secondary);
  EXPECT_FALSE(at(c.index, "/composition/layers/3/video/effects/blur/effect/radius").secondary);
  EXPECT_TRUE(c.index.contains("/composition/groups/1/columns/6/connect"));
  EXPECT_EQ(c.tempo, 120.0);
}

TEST_F(IndexTest, DeeplyNestedValuesAddNothingBelowTheWalkDepth) {
  // Values 100,000 levels deep (text this deep is refused by the reader, values built in memory
  // are not): in a layer's video, in a clip, in effect parameters, in an option list and in a
  // palette, where writing an element as JSON text would recurse.
  const json::Value leaf = {{"valuetype", "ParamEvent"}, {"id", 1}};
  json::Value doc = {{"layers",
                      {{{"master", {{"valuetype", "ParamRange"}, {"value", 1}, {"id", 7}}},
                        {"video", chain(100000, leaf)},
                        {"clips", {{{"name", "c"}, {"deep", chain(100000, leaf)}}}}}}},
                     {"video", {{"effects", {{{"name", "fx"}, {"params", chain(100000, leaf)}}}}}},
                     {"pick", {{"valuetype", "ParamChoice"}, {"options", {"a", nested_arrays(100000)}}}},
                     {"tint", {{"valuetype", "ParamColor"}, {"palette", {nested_arrays(100000)}}}},
                     {"near", {{"valuetype", "ParamChoice"}, {"options", {"a", nested_arrays(100)}}}}};
  const ParamIndex index = resparam::index_composition(doc);
  EXPECT_EQ(index.size(), 6u + 1u + 4u + 3u + 1u);  // root entries, master, layer events, clip entries, near
  EXPECT_EQ(at(index, "/composition/layers/1/master").id, 7);
  EXPECT_EQ(at(index, "/composition/near").options.at(1).size(), 200u);
  EXPECT_FALSE(index.contains("/composition/pick"));
  EXPECT_FALSE(index.contains("/composition/tint"));

  const resolume::Composition c = resolume::parse_composition(doc);
  ASSERT_EQ(c.layers.size(), 1u);
  EXPECT_EQ(c.layers[0].name, "Layer 1");
  EXPECT_EQ(c.layers[0].clips.at(0).name, "c");
  EXPECT_EQ(c.effects.at(0).osc, "fx");
  EXPECT_EQ(c.nParams, index.size());

  // Exactly at the walk's depth bound: the deepest parameter that is still indexed.
  for (int levels : {13, 14}) {
    const ParamIndex at_bound = resparam::index_composition(chain(levels, leaf));
    EXPECT_EQ(at_bound.size(), levels == 13 ? 7u : 6u) << levels;
  }
}

namespace {

// The addresses a transport nested `levels` deep in the controls of transports gives its
// parameter "pick": every choice of "position/behaviour" or "controls" at every level, in the
// order two walks per level store them (the innermost choice changing fastest).
std::vector<std::string> nested_addresses(std::size_t levels) {
  std::vector<std::string> rests = {"/pick"};
  for (std::size_t k = 0; k < levels; ++k) {
    std::vector<std::string> next;
    for (const char* copy : {"/transport/position/behaviour", "/transport/controls"})
      for (const std::string& rest : rests) next.push_back(copy + rest);
    rests = std::move(next);
  }
  for (std::string& a : rests) a = "/composition/layers/1/clips/1" + a;
  return rests;
}

std::size_t option_total(const ParamIndex& index) {
  std::size_t n = 0;
  for (const ParamIndex::Ref p : index) n += p.param().options.size();
  return n;
}

}  // namespace

TEST_F(IndexTest, NestedTransportControlsGiveEveryAddressOnce) {
  // Three levels: eight addresses of the one parameter; only the one under "position/behaviour"
  // at every level is primary, and they come in the order two walks per level store them.
  const ParamIndex index = index_of(compositions::nested_transport_text(3, 2));
  const std::vector<std::string> expected = nested_addresses(3);
  std::vector<std::string> found;
  for (const ParamIndex::Ref p : index)
    if (p.address().ends_with("/pick")) found.emplace_back(p.address());
  EXPECT_EQ(found, expected);
  for (const std::string& a : expected) {
    const Param p = at(index, a);
    EXPECT_EQ(p.secondary, a.find("/controls/") != std::string::npos) << a;
    EXPECT_EQ(p.options, (std::vector<std::string>{"o0", "o1"})) << a;
    EXPECT_EQ(p.ptype, resparam::PType::choice) << a;
  }
  EXPECT_FALSE(index.truncated());
}

TEST_F(IndexTest, TransportControlsCollideInWalkOrder) {
  // Keys in byte order: "Controls" (also the controls piece) is walked before "controls", and
  // both before "position", so the first record for each address comes from "Controls".
  const ParamIndex index = index_of(R"({"layers": [{"clips": [{"connected": {"value": "Connected"},
      "transport": {
        "Controls": {"speed": {"id": 1, "valuetype": "ParamRange", "value": 1}},
        "controls": {"speed": {"id": 2, "valuetype": "ParamRange", "value": 2},
                     "pitch": {"id": 3, "valuetype": "ParamRange", "value": 3}},
        "position": {"behaviour": {"speed": {"id": 4, "valuetype": "ParamRange", "value": 4},
                                   "other": {"id": 5, "valuetype": "ParamRange", "value": 5}}}}}]}]})");
  const std::string t = "/composition/layers/1/clips/1/transport/";
  const std::pair<std::string, std::int64_t> ids[] = {
      {"position/behaviour/speed", 1}, {"controls/speed", 1},           {"position/behaviour/pitch", 3},
      {"controls/pitch", 3},           {"position/behaviour/other", 5},
  };
  for (const auto& [piece, id] : ids) EXPECT_EQ(at(index, t + piece).id, id) << piece;
  EXPECT_FALSE(at(index, t + "position/behaviour/speed").secondary);
  EXPECT_TRUE(at(index, t + "controls/pitch").secondary);
}

TEST_F(IndexTest, DoublingTransportsStayWithinTheBounds) {
  // Transports nested in transports inside effects nested in effects: sixteen doublings of one
  // choice of 1000 options, 65,536 copies of 65,536,000 options in all. The index takes what
  // its bounds allow and says it is truncated.
  const std::string text = compositions::nested_transport_effects_text(4, 1000);
  const ParamIndex index = index_of(text);
  EXPECT_TRUE(index.truncated());
  EXPECT_LE(index.size(), resparam::kMaxIndexEntries);
  const std::size_t options = option_total(index);
  EXPECT_LE(options, resparam::kMaxIndexEntries);
  EXPECT_GT(options, resparam::kMaxIndexEntries - 1000);  // filled up to the last copy that fits
  // The primary copy comes first and is kept whole.
  std::string primary = "/composition/layers/1/clips/1";
  for (int level = 0; level < 4; ++level) {
    primary += "/video/effects/fx";
    for (int k = 0; k < 4; ++k) primary += "/transport/position/behaviour";
  }
  const Param p = at(index, primary + "/pick");
  EXPECT_FALSE(p.secondary);
  EXPECT_EQ(p.options.size(), 1000u);

  // A smaller bound holds for entries and for options alike.
  const ParamIndex small = resparam::index_composition(parse(text), 5000);
  EXPECT_TRUE(small.truncated());
  EXPECT_LE(small.size(), 5000u);
  EXPECT_LE(option_total(small), 5000u);
  const ParamIndex entries =
      resparam::index_composition(parse(compositions::nested_transport_effects_text(4, 0)), 5000);
  EXPECT_TRUE(entries.truncated());
  EXPECT_LE(entries.size(), 5000u);
}

TEST_F(IndexTest, OrdinaryCompositionsAreWhole) {
  compositions::Spec spec;
  spec.layers = 6;
  spec.clips = 12;
  spec.groups = 2;
  EXPECT_FALSE(resparam::index_composition(compositions::make_composition(spec)).truncated());
  EXPECT_FALSE(index_of(compositions::nested_transport_text(6, 100)).truncated());
}
