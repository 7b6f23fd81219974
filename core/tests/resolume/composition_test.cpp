/*
 * Feeds JSON text, written inline or generated, to the composition reader and compares the
 * resulting structs, or their JSON form from composition_to_value, with exact expectations. The
 * value reader tests come first and work on a parsed tree alone; the later ones go from text to a
 * Composition, usually through read(), which records a failure and returns an empty Composition
 * when parsing fails. Tests that expect a failure call parse_composition_text directly and look at
 * its error. The fixture clears the known parameters in resparam around each of its tests, because
 * that state lives outside the test object.
 */
#include <gtest/gtest.h>

#include <string>

#include "resolume/composition.hpp"
#include "compositions/compositions.hpp"
#include "compositions/hostile.hpp"
#include "json/json.hpp"
#include "resparam/known_params.hpp"

using namespace tamrix;
using resolume::Composition;

namespace {

// A web-API document written as text, as the readers get it.
json::Tree tree(std::string_view text) {
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void. The failure is recorded, and the caller goes on with an empty tree.
  auto t = json::Tree::parse(text);
  EXPECT_TRUE(t) << (t ? "" : t.error());
  return t ? std::move(*t) : json::Tree();
}

// For texts that must parse. After a failure the caller gets a default Composition, so a test
// should ASSERT sizes before it indexes layers, groups or columns.
Composition read(std::string_view text) {
  auto c = resolume::parse_composition_text(text);
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? std::move(*c) : Composition{};
}

// Clearing before each test keeps out parameters that earlier tests left behind, and clearing
// after it leaves none for later ones. Without this, counts such as nParams could depend on the
// order in which tests run.
class CompositionTest : public ::testing::Test {
 protected:
  void SetUp() override { resparam::set_known({}); }
  void TearDown() override { resparam::set_known({}); }
};

}  // namespace

TEST(ValueReaders, Text) {
  // Integers and simple decimals keep their form, so "3.0" does not shrink to "3", while 1e2 comes
  // out as 100.0. An object is unwrapped through "value" one level deep: {"value": 7} gives "7",
  // but a "value" that is itself an object gives empty text. The last case is 2^64 - 1, which
  // would lose digits if it went through a double.
  const std::pair<const char*, std::string> cases[] = {
      {R"("abc")", "abc"},
      {"12", "12"},
      {"-3", "-3"},
      {"3.0", "3.0"},
      {"0.25", "0.25"},
      {"2.5", "2.5"},
      {"1e2", "100.0"},
      {"null", ""},
      {"true", ""},
      {"[1]", ""},
      {R"({"value": 7})", "7"},
      {R"({"value": "x"})", "x"},
      {R"({"value": {"value": 1}})", ""},
      {R"({"id": 1})", ""},
      {"18446744073709551615", "18446744073709551615"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(resolume::value_text(tree(text).root()), expected) << text;
  }
  // A default Node, which belongs to no tree, reads like null instead of being an error.
  EXPECT_EQ(resolume::value_text(json::Node()), "");
}

TEST(ValueReaders, Flag) {
  // Numbers count as true when they are not zero, including -1 and 0.5. Strings are stricter: "1"
  // and "true" in different letter case count, but "yes" and " true" with its leading space do
  // not. An object without "value" is false even when it has a nonzero id.
  const std::pair<const char*, bool> cases[] = {
      {"true", true},
      {"1", true},
      {"-1", true},
      {"0.5", true},
      {R"("1")", true},
      {R"("TRUE")", true},
      {R"("True")", true},
      {"false", false},
      {"0", false},
      {"null", false},
      {R"("0")", false},
      {R"("yes")", false},
      {R"("")", false},
      {R"(" true")", false},
      {"[true]", false},
      {R"({"value": true})", true},
      {R"({"value": 0})", false},
      {R"({"id": 1})", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(resolume::value_flag(tree(text).root()), expected) << text;
  }
  EXPECT_FALSE(resolume::value_flag(json::Node()));
}

TEST(ValueReaders, ClipConnectState) {
  using S = resolume::ConnectState;
  // The expected pair is {empty, connected}. Text is matched as a whole and without regard to
  // case, so "Disconnected" is not taken for "Connected". Of the numbers, the integers 3 and 4
  // mean connected, but 3.0 does not, because it is a floating-point value. An "index" member is
  // not consulted.
  const std::pair<const char*, S> cases[] = {
      {R"("Empty")", {true, false}},
      {R"({"value": "EMPTY"})", {true, false}},
      {R"("Connected")", {false, true}},
      {R"("connected & previewing")", {false, true}},
      {R"("Disconnected")", {false, false}},
      {R"("Previewing")", {false, false}},
      {"3", {false, true}},
      {"4", {false, true}},
      {"2", {false, false}},
      {"3.0", {false, false}},
      {R"({"value": 3})", {false, true}},
      {R"({"index": 3})", {false, false}},
      {"null", {false, false}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(resolume::clip_connect_state(tree(text).root()), expected) << text;
  }
  EXPECT_EQ(resolume::clip_connect_state(json::Node()), (S{false, false}));
}

TEST(ValueReaders, Effects) {
  // The shown name prefers display_name, while the osc name is built from "name" and falls back to
  // display_name. Repeats within the list get a number: "X", "x" and "x" give x, x2 and x3. The
  // bare 5 still takes a place as an unnamed effect, which keeps positions in step with the
  // document.
  const json::Tree list = tree(R"([
        {"name": "X", "id": 1, "bypassed": {"id": 2, "value": true}},
        {"name": "x", "display_name": "Shown"},
        {"display_name": "x"},
        {"name": "", "display_name": ""},
        5,
        {"name": "Hue Rotate", "bypassed": true, "id": 2.0}])");
  const auto fx = resolume::read_effects(list.root());
  ASSERT_EQ(fx.size(), 6u);
  EXPECT_EQ(fx[0], (resolume::Effect{"X", "x", 1, 2, true}));
  EXPECT_EQ(fx[1], (resolume::Effect{"Shown", "x2", {}, {}, false}));
  EXPECT_EQ(fx[2], (resolume::Effect{"x", "x3", {}, {}, false}));
  EXPECT_EQ(fx[3].osc, "");
  EXPECT_EQ(fx[4].osc, "2");  // a second empty node
  // The osc name is lower case with the space removed. The id 2.0 is not an integer and is
  // dropped, and a plain true for "bypassed" sets the flag but has no id to offer.
  EXPECT_EQ(fx[5], (resolume::Effect{"Hue Rotate", "huerotate", {}, {}, true}));
  EXPECT_TRUE(resolume::read_effects(tree("{}").root()).empty());
}

TEST_F(CompositionTest, SmallCompositionJson) {
  const Composition c = read(compositions::small_composition());
  // The whole dump is compared, so added, missing or renamed keys show up here. Keys come in byte
  // order, which puts nParams before name because capitals sort before small letters.
  EXPECT_EQ(
      json::dump(resolume::composition_to_value(c)),
      R"({"columns":[],"effects":[],"groups":[],"layers":[{"bypassed":false,"clips":[)"
      R"({"connected":true,"empty":false,"id":100,"index":1,"name":"Intro","piano":false,"toggle":false},)"
      R"({"connected":false,"empty":false,"id":200,"index":2,"name":"Clip 2","piano":false,"toggle":false}],)"
      R"("effects":[],"id":10,"index":1,"name":"Main 1"}],"nParams":18,"name":"Small","tempo":null,"tempoRange":null})");
  // The count is stored separately from the index, so the two must be kept equal.
  EXPECT_EQ(c.nParams, c.index.size());
}

TEST_F(CompositionTest, EveryKindJson) {
  // Osc numbering starts afresh in each effect list: "blur" appears in layer 1 and again in layer
  // 3, and "strobe2" needs a second strobe in the same layer. Group 1 lists layers [1,3], which
  // are positions, although the ids of those layers are 40 and 80. The column name " column 3 "
  // keeps its spaces.
  const Composition c = read(compositions::every_kind_composition());
  EXPECT_EQ(
      json::dump(resolume::composition_to_value(c)),
      R"({"columns":[{"connected":true,"id":300,"index":1,"name":"Verse"},{"connected":false,"id":310,"index":2,"name":"Column 2"},)"
      R"({"connected":true,"id":320,"index":3,"name":" column 3 "}],)"
      R"("effects":[{"bypassId":32,"bypassed":true,"id":31,"name":"Strobe Light","osc":"strobe"}],)"
      R"("groups":[{"columns":2,"effects":[{"bypassId":503,"bypassed":true,"id":502,"name":"Hue Rotate","osc":"huerotate"}],)"
      R"("index":1,"layers":[1,3],"name":"Group 1"}],)"
      R"("layers":[{"bypassed":false,"clips":[{"connected":true,"empty":false,"id":100,"index":1,"name":"Intro","piano":true,"toggle":false},)"
      R"({"connected":false,"empty":false,"id":110,"index":2,"name":"Clip 2","piano":false,"toggle":true},)"
      R"({"connected":false,"empty":true,"id":120,"index":3,"name":"","piano":false,"toggle":false},)"
      R"({"connected":false,"empty":false,"id":null,"index":4,"name":"Clip 4","piano":false,"toggle":false}],)"
      R"("effects":[{"bypassId":51,"bypassed":false,"id":50,"name":"Blur","osc":"blur"},)"
      R"({"bypassId":61,"bypassed":false,"id":60,"name":"Transform","osc":"transform"},)"
      R"({"bypassId":71,"bypassed":false,"id":70,"name":"Strobe","osc":"strobe"},)"
      R"({"bypassId":73,"bypassed":true,"id":72,"name":"Strobe","osc":"strobe2"},)"
      R"({"bypassId":75,"bypassed":false,"id":74,"name":"","osc":""},)"
      R"({"bypassId":77,"bypassed":false,"id":76,"name":"","osc":"2"},)"
      R"({"bypassId":null,"bypassed":false,"id":null,"name":"","osc":"3"}],"id":40,"index":1,"name":"Main 1"},)"
      R"({"bypassed":false,"clips":[],"effects":[],"id":null,"index":2,"name":"Layer 2"},)"
      R"({"bypassed":false,"clips":[],"effects":[{"bypassId":null,"bypassed":false,"id":81,"name":"Blur","osc":"blur"},)"
      R"({"bypassId":null,"bypassed":false,"id":82,"name":"Blur","osc":"blur2"}],"id":80,"index":3,"name":"Layer 3"}],)"
      R"("nParams":89,"name":"Every Kind","tempo":128.0,"tempoRange":[20.0,500.0]})");
}

TEST_F(CompositionTest, Names) {
  // A "#" stands for the position counted from 1, wherever it occurs: "A # B #" in fourth place
  // becomes "A 4 B 4". A missing or empty name falls back to the kind and position, as in "Layer
  // 2". Numeric names are read as text.
  const Composition c = read(R"({
        "layers": [{}, {"name": {"value": ""}}, {"name": {"value": "Layer #"}}, {"name": "A # B #"}, {"name": 7}, {"name": 2.5}],
        "columns": [{}, {"name": "Col #"}, {"name": {"value": "Plain"}}],
        "layergroups": [{"name": "G#"}, {}]})");
  ASSERT_EQ(c.layers.size(), 6u);
  EXPECT_EQ(c.layers[0].name, "Layer 1");
  EXPECT_EQ(c.layers[1].name, "Layer 2");
  EXPECT_EQ(c.layers[2].name, "Layer 3");
  EXPECT_EQ(c.layers[3].name, "A 4 B 4");
  EXPECT_EQ(c.layers[4].name, "7");
  EXPECT_EQ(c.layers[5].name, "2.5");
  ASSERT_EQ(c.columns.size(), 3u);
  EXPECT_EQ(c.columns[0].name, "Column 1");
  EXPECT_EQ(c.columns[1].name, "Col 2");
  EXPECT_EQ(c.columns[2].name, "Plain");
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.groups[0].name, "G1");
  EXPECT_EQ(c.groups[1].name, "Group 2");
}

TEST_F(CompositionTest, ClipSlots) {
  // The fallback name depends on the connect state: an empty slot without a name stays nameless,
  // while a filled one in third place becomes "Clip 3". An empty slot that does have a name keeps
  // it.
  const Composition c = read(R"({"layers": [{"clips": [
        {"connected": {"value": "Empty"}, "name": {"value": ""}},
        {"connected": {"value": "empty"}, "name": {"value": "Kept"}},
        {"connected": {"value": 3}},
        {"connected": {"value": "Previewing"}, "id": -4},
        {"connected": 2, "name": "Clip # one", "id": 1.0}]}]})");
  const auto& clips = c.layers.at(0).clips;
  ASSERT_EQ(clips.size(), 5u);
  EXPECT_EQ(clips[0].name, "");
  EXPECT_TRUE(clips[0].empty);
  EXPECT_EQ(clips[1].name, "Kept");
  EXPECT_TRUE(clips[2].connected);
  EXPECT_EQ(clips[2].name, "Clip 3");
  // "Previewing" is neither state, so the slot counts as filled but not playing. Its negative id
  // is accepted, unlike the 1.0 of the next clip, which is not an integer.
  EXPECT_FALSE(clips[3].connected || clips[3].empty);
  EXPECT_EQ(clips[3].id, -4);
  EXPECT_EQ(clips[4].name, "Clip # one");  // clip names keep their "#"
  EXPECT_FALSE(clips[4].id);
}

TEST_F(CompositionTest, GroupsAndTempo) {
  // The first group names ids 20, 10 and 99 plus a stray 5. The unknown id and the stray value are
  // passed over, and the rest become positions in layer order, {1, 2}. Columns are counted by
  // array length, so the stray 3 counts too and gives 3.
  const Composition c = read(R"({
        "layers": [{"id": 10}, {"id": 20}, {}],
        "layergroups": [{"layers": [{"id": 20}, {"id": 10}, {"id": 99}, 5], "columns": [{}, {}, 3]},
                        {"layers": [{"name": "x"}]}],
        "tempocontroller": {"tempo": {"value": 120, "min": 20, "max": 500}}})");
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.groups[0].layers, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(c.groups[0].columns, 3u);
  EXPECT_TRUE(c.groups[1].layers.empty());
  EXPECT_EQ(c.tempo, 120.0);
  EXPECT_EQ(c.tempoRange, (std::pair{20.0, 500.0}));

  // Each case gives the expected tempo and whether a range is expected. The range needs two
  // numeric ends with min below max, so 20 to 20 has none. Tempo and range are judged apart: a
  // range can exist without a tempo, and numbers written as strings serve for neither.
  const std::pair<const char*, std::pair<std::optional<double>, bool>> tempos[] = {
      {R"({"tempo": {"value": 128, "min": 20, "max": 20}})", {128.0, false}},
      {R"({"tempo": {"value": 128, "min": 30, "max": 20}})", {128.0, false}},
      {R"({"tempo": {"value": 128, "min": 20}})", {128.0, false}},
      {R"({"tempo": {"value": "128", "min": "20", "max": 500}})", {std::nullopt, false}},
      {R"({"tempo": {"min": 20, "max": 500}})", {std::nullopt, true}},
      {R"({"tempo": 99.5})", {99.5, false}},
      {R"({"tempo": null})", {std::nullopt, false}},
      {R"(5)", {std::nullopt, false}},
  };
  for (const auto& [tc, expected] : tempos) {
    const std::string text = std::string(R"({"tempocontroller": )") + tc + "}";
    const Composition t = read(text);
    EXPECT_EQ(t.tempo, expected.first) << tc;
    EXPECT_EQ(t.tempoRange.has_value(), expected.second) << tc;
  }
}

TEST_F(CompositionTest, GroupsFindTheirLayersById) {
  // Every group lists two layers, in reverse: each gets both, in the composition's order.
  const Composition wide = read(compositions::many_layers_text(3000));
  ASSERT_EQ(wide.layers.size(), 3000u);
  ASSERT_EQ(wide.groups.size(), 1500u);
  // Positions count from 1, so group 0 holds layers 1 and 2, and group 1499 holds 2999 and 3000.
  for (std::size_t g = 0; g < wide.groups.size(); ++g)
    ASSERT_EQ(wide.groups[g].layers, (std::vector<std::size_t>{2 * g + 1, 2 * g + 2})) << g;

  // Layers that share an id all belong to a group that lists it, each once however often the
  // id is listed; layers without an id belong to none.
  const Composition shared = read(R"({
        "layers": [{"id": 7}, {"id": 8}, {"id": 7}, {}, {"id": 7}],
        "layergroups": [{"layers": [{"id": 7}, {"id": 7}]}, {"layers": [{"id": 8}, {"id": 7}, {"id": 8}]},
                        {"layers": [{}, {"id": null}]}]})");
  // The second group lists 8, 7 and 8. Id 8 brings in layer 2 and id 7 brings in layers 1, 3 and
  // 5, which merge into {1, 2, 3, 5}. In the third group a missing or null id must not match layer
  // 4, which has no id either.
  ASSERT_EQ(shared.groups.size(), 3u);
  EXPECT_EQ(shared.groups[0].layers, (std::vector<std::size_t>{1, 3, 5}));
  EXPECT_EQ(shared.groups[1].layers, (std::vector<std::size_t>{1, 2, 3, 5}));
  EXPECT_TRUE(shared.groups[2].layers.empty());
}

TEST_F(CompositionTest, GroupMembersStayWithinTheirBound) {
  // 2000 layers with one id and 1001 groups listing it: all groups together would list
  // 2,002,000 layers. The groups take layers, in order, until the bound is reached.
  std::string text = R"({"layers": [)";
  for (int i = 0; i < 2000; ++i) text += i == 0 ? R"({"id": 1})" : R"(, {"id": 1})";
  text += R"(], "layergroups": [)";
  for (int g = 0; g < 1001; ++g)
    text += g == 0 ? R"({"layers": [{"id": 1}]})" : R"(, {"layers": [{"id": 1}]})";
  text += "]}";
  const Composition c = read(text);
  ASSERT_EQ(c.groups.size(), 1001u);
  std::size_t members = 0;
  for (const resolume::Group& g : c.groups) members += g.layers.size();
  // Groups 0 to 999 take 1000 × 2000 = 2,000,000 places, which is exactly the bound. If the
  // constant changes, the layer and group numbers here must change with it.
  EXPECT_EQ(members, resolume::kMaxGroupMembers);
  EXPECT_EQ(c.groups[0].layers.size(), 2000u);
  EXPECT_EQ(c.groups[0].layers.back(), 2000u);
  EXPECT_EQ(c.groups[999].layers.size(), 2000u);
  // The group itself is still listed; it just has no members.
  EXPECT_EQ(c.groups[1000].layers.size(), 0u);
}

TEST_F(CompositionTest, TempoNotFiniteIsWrittenAsNull) {
  Composition c;
  c.tempo = std::numeric_limits<double>::infinity();
  // JSON has no way to write infinity or NaN. Each end of the range is replaced on its own, so the
  // good end survives and the pair keeps its two places.
  c.tempoRange = std::pair{std::numeric_limits<double>::quiet_NaN(), 500.0};
  const json::Value v = resolume::composition_to_value(c);
  EXPECT_TRUE(v["tempo"].is_null());
  EXPECT_EQ(json::dump(v["tempoRange"]), "[null,500.0]");
  // A null pointer in place of a composition gives JSON null, not an object with empty lists.
  EXPECT_TRUE(resolume::composition_to_value(nullptr).is_null());
}

TEST_F(CompositionTest, NotAnObjectGivesEmptyComposition) {
  // These are valid JSON, so reading succeeds and gives an empty composition; an error is kept for
  // text that does not parse. The array holding an object with a name shows that the reader does
  // not look inside an outer array.
  for (const char* text : {"null", "[]", "[{\"name\": \"x\"}]", "7", "\"x\"", "false"}) {
    const Composition c = read(text);
    EXPECT_EQ(
        json::dump(resolume::composition_to_value(c)),
        R"({"columns":[],"effects":[],"groups":[],"layers":[],"nParams":0,"name":"","tempo":null,"tempoRange":null})")
        << text;
    EXPECT_TRUE(c.index.empty()) << text;
  }
}

TEST_F(CompositionTest, BadTextsFail) {
  // Truncated at every byte, the small document never reads and never crashes.
  const std::string_view small = compositions::small_composition();
  // The longest prefix tried is one byte short of the whole. This relies on the document not
  // ending in white space, since cutting that off would leave a complete text.
  for (std::size_t n = 0; n < small.size(); ++n)
    EXPECT_FALSE(resolume::parse_composition_text(small.substr(0, n))) << n;
  // Truncated generated documents.
  compositions::Spec spec;
  spec.layers = 3;
  spec.clips = 5;
  const std::string text = compositions::make_composition_text(spec);
  // The full text has to read first, or the failures below would say nothing about truncation.
  ASSERT_TRUE(resolume::parse_composition_text(text));
  // Each attempt parses from the start, so a step of 997 samples the cut points instead of trying
  // every length.
  for (std::size_t n = 1; n < text.size(); n += 997)
    EXPECT_FALSE(resolume::parse_composition_text(text.substr(0, n))) << n;

  // 100,000 levels of nesting as text.
  for (const char* open : {"[", "{\"a\":"}) {
    // The brackets are never closed, so the text would fail in any case. Checking for the
    // recursion message shows that the depth stopped the parser before it reached the missing end.
    std::string deep = R"({"layers": [{"video": )";
    for (int i = 0; i < 100000; ++i) deep += open;
    const auto c = resolume::parse_composition_text(deep);
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().find("recursion limit exceeded"), std::string::npos) << c.error();
  }

  // Not JSON at all.
  const auto page = resolume::parse_composition_text("<html><body>Resolume</body></html>");
  ASSERT_FALSE(page);
  EXPECT_NE(page.error().find("at line 1 column 1"), std::string::npos) << page.error();
}

TEST_F(CompositionTest, HugeTextIsRefusedUnread) {
  // One byte more than the largest composition read.
  const std::string huge(resolume::kMaxCompositionText + 1, ' ');
  const auto c = resolume::parse_composition_text(huge);
  ASSERT_FALSE(c);
  // Spaces alone would also fail as JSON, but with a parse error. This exact message shows that
  // the length is checked before parsing starts.
  EXPECT_EQ(c.error(), "composition text too large");
}

TEST_F(CompositionTest, LargeGeneratedComposition) {
  compositions::Spec spec;
  spec.layers = 20;
  spec.clips = 40;
  spec.groups = 2;
  const Composition c = read(compositions::make_composition_text(spec));
  ASSERT_EQ(c.layers.size(), 20u);
  // The expected counts come from the spec and not from the parsed result, so the reader is
  // checked against an independent tally.
  const compositions::Shape shape = compositions::shape_of(spec);
  std::size_t empty = 0, connected = 0;
  for (const auto& l : c.layers) {
    ASSERT_EQ(l.clips.size(), 40u);
    ASSERT_EQ(l.effects.size(), 2u);
    EXPECT_EQ(l.effects[0].osc, "transform");
    EXPECT_EQ(l.effects[1].osc, "blur");
    for (const auto& k : l.clips) {
      empty += k.empty ? 1 : 0;
      connected += k.connected ? 1 : 0;
    }
  }
  EXPECT_EQ(empty, shape.emptyClips);
  EXPECT_EQ(connected, shape.connectedClips);
  EXPECT_EQ(c.columns.size(), 40u);
  ASSERT_EQ(c.groups.size(), 2u);
  // Twenty layers shared by two groups put 1 to 10 in the first, so the second starts at 11.
  EXPECT_EQ(c.groups[1].layers.front(), 11u);
  EXPECT_EQ(c.tempoRange, (std::pair{20.0, 500.0}));
}
