#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resparam/param_index.hpp"
#include "compositions/compositions.hpp"
#include "json/json.hpp"
#include "resparam/index_helpers.hpp"
#include "resparam/known_params.hpp"

using namespace tamrix;
using resparam::Param;
using resparam::ParamIndex;
using resparam::PType;
using namespace resparam::index_helpers;

TEST(OscNode, DropsAndLowers) {
  const std::pair<std::string, std::string> cases[] = {
      {"Blur", "blur"},
      {"Hue Rotate", "huerotate"},
      {"a\"b#c*d,e/f?g[h]i{j}k", "abcdefghijk"},
      {"tab\tnew\nline\x01", "tabnewline"},
      {"\u00c9CRAN\u00a0\u2003Wide", "\u00e9cranwide"},  // NBSP and em space are white space
      {"Stra\u00dfe", "stra\u00dfe"},
      {"\u0130", "i\u0307"},   // full mapping: one character becomes two
      {"\u0085x\u009f", "x"},  // C1 controls (NEL is white space too)
      {"   ", ""},
      {"", ""},
      {"bad\xff", "bad\xef\xbf\xbd"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(resparam::osc_node(in), out) << in;
}

TEST(OscNode, EffectNodesNumberRepeats) {
  EXPECT_EQ(resparam::effect_nodes({"Strobe", "Blur", "strobe", "S trobe", ""}),
            (std::vector<std::string>{"strobe", "blur", "strobe2", "strobe3", ""}));
  EXPECT_EQ(resparam::effect_nodes({"", ""}), (std::vector<std::string>{"", "2"}));
}

TEST_F(IndexTest, SmallCompositionEntries) {
  const ParamIndex index = index_of(compositions::small_composition());
  EXPECT_EQ(index.size(), 18u);
  EXPECT_EQ(primaries(index), 18u);
  for (const Param& p : all(index)) {
    EXPECT_TRUE(p.exact) << p.address;
    EXPECT_TRUE(index.find(p.address) == p) << p.address;
  }

  const Param& connect = at(index, "/composition/layers/1/clips/1/connect");
  EXPECT_EQ(connect.ptype, PType::event);
  EXPECT_EQ(connect.label, "L1" + kDot + "Intro");
  EXPECT_EQ(connect.value, 1.0);
  EXPECT_EQ(connect.watch, 900);
  EXPECT_FALSE(connect.id);

  const Param& connected = at(index, "/composition/layers/1/clips/1/connected");
  EXPECT_EQ(connected.ptype, PType::state);
  EXPECT_EQ(connected.id, 900);
  EXPECT_EQ(connected.label, "L1" + kDot + "Intro" + kDot + "connected");

  EXPECT_EQ(at(index, "/composition/layers/1/clips/1/select").watch, 102);
  EXPECT_EQ(at(index, "/composition/layers/1/clips/2/connect").label,
            "L1" + kDot + "Main 1" + kDot + "Clip 2");
  EXPECT_EQ(at(index, "/composition/layers/1/clips/2/connect").value, 0.0);
  EXPECT_EQ(at(index, "/composition/layers/1/clear").label, "L1" + kDot + "Main 1" + kDot + "clear");
  EXPECT_EQ(at(index, "/composition/layers/1/video/opacity").label,
            "L1" + kDot + "Main 1" + kDot + "video" + kDot + "opacity");
  EXPECT_EQ(at(index, "/composition/name").label, "Composition" + kDot + "name");
  EXPECT_EQ(at(index, "/composition/name").ptype, PType::text);
  EXPECT_EQ(at(index, "/composition/selectprevdeck").label, "Composition" + kDot + "selectprevdeck");
  EXPECT_FALSE(index.contains("/composition/tempocontroller/resync"));  // no "tempocontroller" member
}

TEST_F(IndexTest, EveryKindOfNode) {
  const ParamIndex index = index_of(compositions::every_kind_composition());
  EXPECT_EQ(index.size(), 100u);
  EXPECT_EQ(primaries(index), 89u);

  // Effects: repeated names are numbered, the first nameless effect is skipped, the second is "2".
  const std::string fx = "/composition/layers/1/video/effects/";
  EXPECT_EQ(at(index, fx + "strobe/bypassed").id, 71);
  EXPECT_EQ(at(index, fx + "strobe2/bypassed").id, 73);
  EXPECT_EQ(at(index, fx + "2/bypassed").id, 77);
  EXPECT_FALSE(index.contains(fx + "/bypassed"));
  EXPECT_FALSE(index.contains(fx + "3/bypassed"));

  // An ordinary effect: parameters under "/effect/" primarily, directly under the effect secondarily;
  // underscores leave the address piece; nested objects follow both ways.
  for (const char* piece : {"amount", "blursize", "advanced/quality"}) {
    EXPECT_FALSE(at(index, fx + "blur/effect/" + piece).secondary) << piece;
    EXPECT_TRUE(at(index, fx + "blur/" + piece).secondary) << piece;
  }
  EXPECT_EQ(at(index, fx + "blur/effect/amount").label,
            "L1" + kDot + "Main 1" + kDot + "video" + kDot + "Blur" + kDot + "Amount");
  // A transform effect the other way round.
  EXPECT_FALSE(at(index, fx + "transform/scale").secondary);
  EXPECT_TRUE(at(index, fx + "transform/effect/scale").secondary);
  // Mixer: opacity directly under the effect, every other mixer parameter under "/mixer/".
  EXPECT_FALSE(at(index, fx + "blur/opacity").secondary);
  EXPECT_TRUE(at(index, fx + "blur/mixer/opacity").secondary);
  EXPECT_FALSE(at(index, fx + "blur/mixer/blendmode").secondary);
  EXPECT_TRUE(at(index, fx + "blur/blendmode").secondary);

  // Ranges completed from the rulebook only where a field is missing.
  const Param& position = at(index, fx + "transform/positionx");
  EXPECT_EQ(position.min, -16384.0);
  EXPECT_EQ(position.max, 16384.0);
  EXPECT_EQ(position.unit, "px");
  const Param& width = at(index, "/composition/layers/1/video/width");
  EXPECT_EQ(width.min, 0.0);
  EXPECT_EQ(width.max, 16384.0);
  EXPECT_EQ(width.unit, "px");
  EXPECT_EQ(at(index, "/composition/layers/1/audio/volume").unit, "dB");
  EXPECT_EQ(at(index, "/composition/tempocontroller/tempo").unit, "BPM");  // the document's own, trimmed
  const Param& blur_size = at(index, fx + "blur/effect/blursize");  // the rulebook guesses 0..1: kept 0..10
  EXPECT_EQ(blur_size.max, 10.0);
  EXPECT_EQ(blur_size.unit, "");

  // Palette: a choice beside the colour, the current colour's position as value.
  const Param& palette = at(index, "/composition/video/background/palette/colors");
  EXPECT_EQ(palette.ptype, PType::choice);
  EXPECT_EQ(palette.options, (std::vector<std::string>{"#ff0000ff", "#00ff00ff", "7"}));
  EXPECT_EQ(palette.value, 1.0);
  EXPECT_EQ(palette.id, 30);
  EXPECT_EQ(palette.label, "video" + kDot + "background" + kDot + "palette");
  EXPECT_EQ(at(index, "/composition/video/background").ptype, PType::color);

  // Composition effects: the shown name in the label, the OSC node from "name".
  EXPECT_EQ(at(index, "/composition/video/effects/strobe/effect/speed").label,
            "video" + kDot + "Strobe Light" + kDot + "Speed");

  // Tempo: real parameters keep their place, the missing words are added.
  EXPECT_EQ(at(index, "/composition/tempocontroller/resync").id, 21);
  EXPECT_EQ(at(index, "/composition/tempocontroller/tempotap").id, 22);
  EXPECT_EQ(at(index, "/composition/tempocontroller/tempodec").label, "Tempo" + kDot + "tempodec");
  EXPECT_FALSE(index.contains("/composition/clipbeatsnap"));

  // Clips: trigger style, target, transport controls, empty slots and slots that are not objects.
  const std::string clip1 = "/composition/layers/1/clips/1/";
  EXPECT_TRUE(at(index, clip1 + "connect").piano);
  EXPECT_TRUE(at(index, "/composition/layers/1/clips/2/connect").toggle);
  EXPECT_FALSE(at(index, clip1 + "cliptriggerstyle").secondary);
  EXPECT_TRUE(at(index, clip1 + "triggerstyle").secondary);
  EXPECT_EQ(at(index, clip1 + "cliptriggerstyle").label, "L1" + kDot + "Intro" + kDot + "Trigger Style");
  EXPECT_EQ(at(index, clip1 + "cliptarget").label, "L1" + kDot + "Intro" + kDot + "Target");
  EXPECT_FALSE(at(index, clip1 + "transport/position/behaviour/speed").secondary);
  EXPECT_TRUE(at(index, clip1 + "transport/controls/speed").secondary);
  EXPECT_EQ(at(index, clip1 + "transport/controls/speed").unit, "\u00d7");
  EXPECT_FALSE(index.contains(clip1 + "thumbnail"));
  EXPECT_TRUE(at(index, "/composition/layers/1/clips/3/connect").empty);
  EXPECT_FALSE(index.contains("/composition/layers/1/clips/3/video/opacity"));
  EXPECT_TRUE(index.contains("/composition/layers/1/clips/4/connected"));

  // Layers that are not objects get nothing; a nameless layer is "Layer 3".
  EXPECT_FALSE(index.contains("/composition/layers/2/clear"));
  EXPECT_EQ(at(index, "/composition/layers/3/clear").label, "L3" + kDot + "Layer 3" + kDot + "clear");

  // Columns, decks and groups.
  EXPECT_EQ(at(index, "/composition/columns/1/connect").label, "Column 1" + kDot + "Verse");
  EXPECT_EQ(at(index, "/composition/columns/1/connect").watch, 301);
  EXPECT_EQ(at(index, "/composition/columns/1/select").watch, 302);
  EXPECT_EQ(at(index, "/composition/columns/2/connect").label, "Column 2");
  EXPECT_EQ(at(index, "/composition/columns/3/connect").label, "Column 3");
  EXPECT_EQ(at(index, "/composition/decks/1/select").label, "Deck 1" + kDot + "Opening");
  EXPECT_EQ(at(index, "/composition/decks/1/select").watch, 401);
  EXPECT_EQ(at(index, "/composition/decks/2/select").label, "Deck 2");
  EXPECT_EQ(at(index, "/composition/groups/1/disconnectlayers").label, "Group 1" + kDot + "disconnectlayers");
  EXPECT_EQ(at(index, "/composition/groups/1/columns/1/connect").label, "Group 1" + kDot + "Drop");
  EXPECT_EQ(at(index, "/composition/groups/1/columns/2/connect").label, "Group 1" + kDot + "Column 2");
  EXPECT_EQ(at(index, "/composition/groups/1/columns/2/connect").watch, 521);
  EXPECT_FALSE(index.contains("/composition/groups/1/layers/1/id"));
}

TEST_F(IndexTest, FirstEntryWinsButPrimaryDisplacesSecondary) {
  // The mixer stores "blendmode" as a secondary entry directly under the effect and "opacity" as
  // a primary one; the rest of the effect is walked afterwards.
  const ParamIndex index = index_of(R"({"video": {"effects": [{"name": "Blur",
        "mixer": {"Blend Mode": {"id": 1, "valuetype": "ParamChoice"}, "Opacity": {"id": 2, "valuetype": "ParamRange"}},
        "blendmode": {"id": 3, "valuetype": "ParamChoice"},
        "opacity": {"id": 4, "valuetype": "ParamRange"}}]}})");
  const Param& blendmode = at(index, "/composition/video/effects/blur/blendmode");
  EXPECT_EQ(blendmode.id, 3);
  EXPECT_FALSE(blendmode.secondary);
  const Param& opacity = at(index, "/composition/video/effects/blur/opacity");
  EXPECT_EQ(opacity.id, 2);
  EXPECT_FALSE(opacity.secondary);
}

TEST_F(IndexTest, MembersInByteOrderDecideCollisions) {
  // "Speed" and "speed" both give the piece "speed": the capital, first in byte order, wins.
  const ParamIndex index = index_of(R"({"speed": {"id": 2, "valuetype": "ParamRange"},
                                          "Speed": {"id": 1, "valuetype": "ParamRange"}})");
  EXPECT_EQ(at(index, "/composition/speed").id, 1);
  EXPECT_EQ(at(index, "/composition/speed").label, "Speed");
}

TEST_F(IndexTest, ParamNodeDetection) {
  const ParamIndex index = index_of(R"({
        "a": {"value": 1, "id": 5},
        "b": {"value": 1, "id": 6, "inner": {"valuetype": "ParamRange", "id": 7}},
        "c": {"value": 1},
        "d": {"valuetype": 3, "x": {"valuetype": "ParamEvent", "id": 8}}})");
  EXPECT_EQ(at(index, "/composition/a").id, 5);
  EXPECT_EQ(at(index, "/composition/b/inner").id, 7);  // holds a parameter: a plain node
  EXPECT_FALSE(index.contains("/composition/b"));
  EXPECT_FALSE(index.contains("/composition/c"));
  EXPECT_EQ(at(index, "/composition/d/x").id, 8);
}

TEST_F(IndexTest, RangeCompletionOnlyWhenTheRulebookSaysRange) {
  const ParamIndex index =
      index_of(R"({"layers": [{"video": {"opacity": {"valuetype": "ParamRange", "value": 0.5},
        "mystery": {"valuetype": "ParamRange", "value": 3}}, "clear": {"valuetype": "ParamRange", "value": 1}}]})");
  const Param& opacity = at(index, "/composition/layers/1/video/opacity");
  EXPECT_EQ(opacity.min, 0.0);
  EXPECT_EQ(opacity.max, 1.0);
  // Unknown to the rulebook: left without bounds.
  EXPECT_FALSE(at(index, "/composition/layers/1/video/mystery").max);
  // The JSON's range at an address the rulebook calls an event: left alone. The synthetic
  // event arrives later and is dropped.
  const Param& clear = at(index, "/composition/layers/1/clear");
  EXPECT_EQ(clear.ptype, PType::range);
  EXPECT_FALSE(clear.min);
}

TEST_F(IndexTest, NonObjectDocumentsGiveEmptyIndex) {
  for (const char* text : {"null", "[]", "[{}]", "3", "\"composition\"", "true"})
    EXPECT_TRUE(index_of(text).empty()) << text;
  // An empty object still has the name and the composition's events.
  EXPECT_EQ(index_of("{}").size(), 6u);
}

TEST_F(IndexTest, NestedEffectsStopAtTheBound) {
  // Effects nested inside effects (deeper than any real composition): each level's effect is
  // indexed down to the nesting bound, and nothing below it.
  json::Value doc = json::Value::object();
  json::Value* effects = &(doc["video"]["effects"] = json::Value::array());
  std::string address = "/composition/video";
  std::vector<std::string> expected;
  for (int level = 1; level <= 40; ++level) {
    json::Value fx = {{"name", "fx"}, {"bypassed", {{"valuetype", "ParamBoolean"}, {"value", false}}}};
    fx["inner"]["effects"] = json::Value::array();
    effects->push_back(std::move(fx));
    address += "/effects/fx";
    expected.push_back(address + "/bypassed");
    address += "/inner";
    effects = &(*effects)[0]["inner"]["effects"];
  }
  const ParamIndex index = resparam::index_composition(doc);
  for (std::size_t level = 0; level < expected.size(); ++level)
    EXPECT_EQ(index.contains(expected[level]), level < resparam::kMaxEffectsNesting) << expected[level];
}

TEST_F(IndexTest, EntryBoundHoldsOnHugeDocuments) {
  compositions::Spec spec;
  spec.layers = 4;
  spec.clips = 30;
  const json::Value doc = compositions::make_composition(spec);
  const ParamIndex full = resparam::index_composition(doc);
  const ParamIndex capped = resparam::index_composition(doc, 500);
  EXPECT_GT(full.size(), 500u);
  EXPECT_EQ(capped.size(), 500u);
  for (const Param& p : all(capped)) {
    const std::optional<Param> q = full.find(p.address);
    ASSERT_TRUE(q) << p.address;
    if (!p.secondary) {
      EXPECT_EQ(*q, p) << p.address;
    }
  }

  // Many layers with long names: every layer is indexed.
  json::Value wide = json::Value::object();
  json::Value& layers = wide["layers"] = json::Value::array();
  const std::string long_name(2000, 'n');
  for (int i = 0; i < 5000; ++i) layers.push_back({{"name", {{"value", long_name}}}});
  const ParamIndex index = resparam::index_composition(wide);
  EXPECT_EQ(index.size(), 6u + 5000u * 4u);
  EXPECT_EQ(at(index, "/composition/layers/5000/select").label.size(),
            std::string("L5000").size() + kDot.size() * 2 + 2000 + 6);
}
