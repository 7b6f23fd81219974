/*
 * Checks how one web-API node becomes a Param (type, value, bounds, unit, id) and how a Param is
 * written out as JSON. Most tests parse a short JSON text into a tree, hand its root to the reader
 * and compare fields, with the text itself as the failure message. The other tests cover the rules
 * built around such records: type names, a clip's trigger style, addresses that connect clips, and
 * when a boolean counts as on. The last test reads several nodes into one record, to show that
 * nothing is carried over from node to node.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "resparam/param.hpp"

using namespace tamrix::resparam;

namespace {
// A web-API node written as text, as the readers get it.
tamrix::json::Tree node_of(std::string_view text) {
  // A failed parse is reported without stopping the test, so an empty tree has to stand in for the
  // result that cannot be dereferenced.
  auto t = tamrix::json::Tree::parse(text);
  EXPECT_TRUE(t) << text;
  return t ? std::move(*t) : tamrix::json::Tree();
}
}  // namespace

TEST(ParamOf, RangeNodeWithUnitBoundsAndId) {
  const auto node =
      node_of(R"({"valuetype":"ParamRange","value":0.25,"min":0,"max":1,"id":17,"view":{"suffix":" %"}})");
  Param p = param_of(node.root(), "L1 · opacity");
  EXPECT_EQ(p.ptype, PType::range);
  EXPECT_EQ(p.value, 0.25);
  EXPECT_EQ(p.min, 0.0);
  EXPECT_EQ(p.max, 1.0);
  // The suffix " %" loses its leading blank on the way in.
  EXPECT_EQ(p.unit, "%");
  EXPECT_EQ(p.id, 17);
  EXPECT_EQ(p.label, "L1 · opacity");
  EXPECT_TRUE(p.exact);
  EXPECT_FALSE(p.guess || p.piano || p.toggle || p.empty || p.secondary);
  // The node does not know its own address or what to watch, so the reader leaves both unset.
  EXPECT_TRUE(p.address.empty());
  EXPECT_FALSE(p.watch);
}

// A non-empty text in "valuetype" decides the type, even if that makes it unknown. When it is
// missing, empty or not text, the kind of "value" decides: text, boolean, number as range,
// anything else unknown.
TEST(ParamOf, TypeFromValueTypeOrValueKind) {
  struct Case {
    const char* node;
    PType type;
    std::optional<double> value;
  };
  // Text is read as a number whole or not at all: " +4e1 " gives 40, while "1.5x" gives no value
  // rather than 1.5. The value is read apart from the type, so a node typed as text can still
  // carry 40.
  const Case cases[] = {
      {R"({"valuetype":"RangedParam","value":1})", PType::unknown, 1.0},
      {R"({"valuetype":"ParamInteger","value":3})", PType::range, 3.0},
      {R"({"valuetype":"ParamDouble","value":"2.5"})", PType::range, 2.5},
      {R"({"valuetype":"ParamEvent"})", PType::event, std::nullopt},
      {R"({"valuetype":"ParamString","value":"x"})", PType::text, std::nullopt},
      {R"({"valuetype":"paramrange","value":1})", PType::unknown, 1.0},  // case-sensitive
      {R"({"value":"hello"})", PType::text, std::nullopt},
      {R"({"value":true})", PType::boolean, 1.0},
      {R"({"value":false})", PType::boolean, 0.0},
      {R"({"valuetype":"","value":3})", PType::range, 3.0},
      {R"({"valuetype":7,"value":" +4e1 "})", PType::text, 40.0},
      {R"({"value":null})", PType::unknown, std::nullopt},
      {R"({"value":[1]})", PType::unknown, std::nullopt},
      {R"({})", PType::unknown, std::nullopt},
      {R"([1,2])", PType::unknown, std::nullopt},
      {R"({"valuetype":"ParamRange","value":"abc"})", PType::range, std::nullopt},
      {R"({"valuetype":"ParamRange","value":"1.5x"})", PType::range, std::nullopt},
  };
  for (const auto& c : cases) {
    // The temporary tree lives only to the end of this statement, so the checks below read the
    // Param after its source is gone.
    Param p = param_of(node_of(c.node).root(), "");
    EXPECT_EQ(p.ptype, c.type) << c.node;
    EXPECT_EQ(p.value, c.value) << c.node;
  }
}

// A choice's value is a position, tried in this order: a numeric "index", the place of "value"
// among the options (case-sensitive), then "value" itself as a number. With index "two" and value
// "b" in ["a","b"], the index is passed over and the result is 1. The number 5 looks for an empty
// option first, giving 0 in ["","x"] but 5 in ["x"].
TEST(ParamOf, ChoiceValue) {
  struct Case {
    const char* node;
    std::optional<double> value;
  };
  const Case cases[] = {
      {R"({"valuetype":"ParamChoice","index":"2","value":"Piano","options":["Normal","Toggle","Piano"]})",
       2.0},
      {R"({"valuetype":"ParamChoice","value":"Toggle","options":["Normal","Toggle","Piano"]})", 1.0},
      {R"({"valuetype":"ParamChoice","value":"toggle","options":["Normal","Toggle","Piano"]})", std::nullopt},
      {R"({"valuetype":"ParamChoice","value":"","options":["a",""]})", 1.0},
      {R"({"valuetype":"ParamState","value":5,"options":["","x"]})", 0.0},  // non-text seeks ""
      {R"({"valuetype":"ParamState","value":5,"options":["x"]})", 5.0},
      {R"({"valuetype":"ParamChoice","index":"two","value":"b","options":["a","b"]})", 1.0},
      {R"({"valuetype":"ParamChoice"})", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(param_of(node_of(c.node).root(), "").value, c.value) << c.node;
}

TEST(ParamOf, OptionsBoundsIdAndUnit) {
  // Options that are not text are kept as their JSON spelling instead of being dropped, so later
  // options keep their positions.
  Param p = param_of(node_of(R"({"valuetype":"ParamChoice","options":[1,"A",null,true]})").root(), "");
  EXPECT_EQ(p.options, (std::vector<std::string>{"1", "A", "null", "true"}));

  // A boolean node gets no bounds, even when it states them.
  Param b = param_of(node_of(R"({"valuetype":"ParamBoolean","value":1,"min":0,"max":1})").root(), "");
  EXPECT_FALSE(b.min);
  EXPECT_FALSE(b.max);

  // An id has to be a JSON integer that fits a signed 64-bit number: 5.0, the text "12" and 2^64-1
  // are refused, while -3 and 2^63-1 pass.
  EXPECT_FALSE(param_of(node_of(R"({"id":5.0})").root(), "").id);
  EXPECT_EQ(param_of(node_of(R"({"id":-3})").root(), "").id, -3);
  EXPECT_FALSE(param_of(node_of(R"({"id":18446744073709551615})").root(), "").id);
  EXPECT_EQ(param_of(node_of(R"({"id":9223372036854775807})").root(), "").id,
            std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(param_of(node_of(R"({"id":"12"})").root(), "").id);

  // The raw string leaves the escapes to the JSON parser, so the reader sees a real no-break space
  // and ideographic space and must trim both.
  EXPECT_EQ(param_of(node_of(R"({"view":{"suffix":"\u00a0BPM\u3000"}})").root(), "").unit, "BPM");
  EXPECT_EQ(param_of(node_of(R"({"view":{"suffix":3}})").root(), "").unit, "");
  EXPECT_EQ(param_of(node_of(R"({"view":{}})").root(), "").unit, "");
}

// The event and range names must match in full after trimming, so a trailing X makes them unknown,
// while the choice, state and text names may be followed by more. "[bool]" outranks the
// RangedParam prefix. These rules differ from param_of, where the valuetype "RangedParam" gives
// unknown.
TEST(PtypeOfNode, TrimmedPrefixRules) {
  struct Case {
    const char* text;
    PType type;
  };
  const Case cases[] = {
      {"ParamEvent", PType::event},
      {"ParamEventX", PType::unknown},
      {"  ParamChoice<int> \t", PType::choice},
      {"ParamBoolean", PType::boolean},
      {"RangedParam[bool]", PType::boolean},
      {"Param[bool]x", PType::boolean},
      {"RangedParam", PType::range},
      {"RangedParam[float]", PType::range},
      {"ParamRange", PType::range},
      {"ParamRangeX", PType::unknown},
      {"ParamColor", PType::color},
      {"ParamStateFoo", PType::state},
      {"ParamTextBox", PType::text},
      {"ParamString", PType::text},
      {"\u00a0ParamEvent\u00a0", PType::event},
      {"", PType::unknown},
      {"paramevent", PType::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(ptype_of_node(c.text), c.type) << c.text;
}

TEST(ParamJson, KeysAndNulls) {
  Param p;
  p.address = "/a";
  // JSON has no NaN or infinity, so both must come out as null.
  p.value = std::nan("");
  p.min = std::numeric_limits<double>::infinity();
  p.options = {"x"};
  nlohmann::json v = param_to_value(p);
  // Thirteen keys are written even for a nearly blank record; "id" and "watch" join only when set,
  // which makes fifteen below.
  EXPECT_EQ(v.size(), 13u);
  EXPECT_TRUE(v["value"].is_null());
  EXPECT_TRUE(v["min"].is_null());
  EXPECT_EQ(v["ptype"], "unknown");
  // nlohmann::json keeps object keys sorted, so the whole text can be compared.
  EXPECT_EQ(v.dump(),
            R"({"address":"/a","empty":false,"exact":false,"guess":false,"label":"","max":null,"min":null,)"
            R"("options":["x"],"piano":false,"ptype":"unknown","toggle":false,"unit":"","value":null})");
  p.id = 4;
  p.watch = -9;
  p.secondary = true;
  v = param_to_value(p);
  EXPECT_EQ(v.size(), 15u);
  EXPECT_EQ(v["id"], 4);
  EXPECT_EQ(v["watch"], -9);
  EXPECT_FALSE(v.contains("secondary"));

  const char* texts[] = {"event", "bool", "range", "choice", "color", "text", "state", "unknown"};
  // The cast ties these texts to the numeric order of PType: reordering its enumerators or
  // inserting one breaks this check.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(ptype_to_value(static_cast<PType>(i)), texts[i]);
  EXPECT_EQ(ptype_to_value(static_cast<PType>(200)), "unknown");
}

// The style's name decides, by containing "piano" or "toggle" in either case, so one text can set
// both flags. A position is looked up in the node's options or, when these are missing or empty,
// in the order normal, toggle, piano. "triggerstyle" is preferred to "cliptriggerstyle".
TEST(TriggerStyle, Cases) {
  struct Case {
    const char* clip;
    bool piano, toggle;
  };
  // A "value" that is negative or not whole counts as position 0: 1.5 with ["Piano","Toggle"]
  // gives piano. A position past the end, such as index 5 with one option, sets neither flag.
  const Case cases[] = {
      {R"({"triggerstyle":{"index":2}})", true, false},
      {R"({"triggerstyle":{"index":1}})", false, true},
      {R"({"triggerstyle":{"value":"PIANO then Toggle"}})", true, true},
      {R"({"cliptriggerstyle":{"value":1,"options":[]}})", false, true},
      {R"({"triggerstyle":{"index":5,"options":["Piano"]}})", false, false},
      {R"({"triggerstyle":{"index":0,"options":["Piano"]}})", true, false},
      {R"({"triggerstyle":{"value":1,"options":["Normal","Toggle"]}})", false, true},
      {R"({"triggerstyle":{"value":1.5,"options":["Piano","Toggle"]}})", true, false},
      {R"({"triggerstyle":{"value":-1}})", false, false},  // n = 0: normal
      {R"({"triggerstyle":{"value":7}})", false, false},
      {R"({"triggerstyle":{"options":[3,"Piano"],"index":0}})", false, false},
      {R"({"triggerstyle":"piano"})", false, false},
      {R"({"triggerstyle":{"index":-2}})", false, false},
      {R"({"triggerstyle":{"index":2},"cliptriggerstyle":{"index":1}})", true, false},
      {R"({"name":"x"})", false, false},
      {R"({})", false, false},
      {R"("piano")", false, false},
  };
  for (const auto& c : cases) {
    auto s = trigger_style(node_of(c.clip).root());
    EXPECT_EQ(s.piano, c.piano) << c.clip;
    EXPECT_EQ(s.toggle, c.toggle) << c.clip;
  }
}

// Addresses are compared piece by piece, ignoring case and extra slashes. The last piece must
// match as a whole, so "connected" fails, and so does "connect" with another piece after it.
TEST(ConnectsClips, Addresses) {
  struct Case {
    const char* address;
    bool connects;
  };
  const Case cases[] = {
      {"/composition/layers/2/clips/5/connect", true},
      {"/Composition/Columns/3/Connect/", true},
      {"//composition//selectedclip//connect", true},
      {"/composition/selectedcolumn/connect", true},
      {"/composition/groups/1/columns/2/connect", true},
      {"/composition/layers/a/clips/b/connect", true},
      {"/composition/layers/2/clips/5/connected", false},
      {"/composition/columns/3/select", false},
      {"/composition/layers/1/clear", false},
      {"", false},
      {"///", false},
      {"/composition/layers/1/connectnextclip", true},
      {"/anything/forwards", true},
      {"backwards", true},
      {"/composition/connectprevcolumn", true},
      {"/composition/layers/2/clips/5/connect/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(connects_clips(c.address), c.connects) << c.address;
}

TEST(BoolParamIsOn, BypassAndValue) {
  Param p;
  p.ptype = PType::boolean;
  p.address = "/composition/layers/1/video/effects/blur/bypassed";
  p.value = 0.0;
  // "bypassed" on an effect is read the other way round: 0 means not bypassed, so the effect is
  // on. On the layer's own address below, the same 0 reads as off.
  EXPECT_TRUE(bool_param_is_on(p));
  p.address = "/composition/layers/1/bypassed";
  EXPECT_FALSE(bool_param_is_on(p));
  p.value = std::nan("");
  // NaN is not equal to zero and counts as on, whereas a missing value counts as off.
  EXPECT_TRUE(bool_param_is_on(p));
  p.value.reset();
  EXPECT_FALSE(bool_param_is_on(p));
  p.value = -2.0;
  EXPECT_TRUE(bool_param_is_on(p));
}

TEST(ParamOf, ReadingIntoAUsedRecordLeavesNothingOfTheLastNode) {
  // One record reused for node after node must come out as a fresh read of each.
  const char* nodes[] = {
      R"({"valuetype":"ParamChoice","options":["a","b","c"],"index":2,"id":4,"view":{"suffix":"x"}})",
      R"({"valuetype":"ParamRange","value":0.5,"min":0,"max":2})",
      R"({"valuetype":"ParamChoice","options":[1,{"k":[true]}],"value":"b"})",
      R"({"options":{"a":"not a list"},"value":true})",
      R"({"valuetype":"ParamText","value":"t"})",
      R"([])",
  };
  Param reused;
  // Everything set here is something a fresh read leaves unset, so a reader that only fills in
  // what the node has would fail on the first text. Later texts do the same for options, id and
  // unit: the second node has none of the three that the first one set.
  reused.watch = 9;
  reused.piano = reused.toggle = reused.empty = reused.guess = reused.secondary = true;
  reused.address = "/old";
  for (const char* text : nodes) {
    const auto node = node_of(text);
    read_param(node.root(), "label", reused);
    EXPECT_EQ(reused, param_of(node.root(), "label")) << text;
  }
}
