/*
 * Feeds addresses to resparam::recognize and compares the verdict it returns: type, press kind,
 * the arguments for press and release, and the warning code. The same call runs without an index,
 * with a small hand-built index, and with an index read from a composition document, because an
 * address can be checked against existing layers, clips and effects when an index is given.
 * Without one the result rests on the address rules. The table of known parameters is shared state
 * that would change those rules, so the fixture empties it around its tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resparam/param_index.hpp"
#include "resparam/recognize.hpp"
#include "compositions/compositions.hpp"
#include "json/json.hpp"
#include "json/json_tree.hpp"
#include "resparam/known_params.hpp"
#include "records/osc_arg_json.hpp"

using namespace tamrix;
using resparam::Param;
using resparam::ParamIndex;
using resparam::PressKind;
using resparam::PType;
using resparam::Recognition;

namespace {

// The separator between the parts of a recognised name, as in "L9 · clear".
const std::string kLabelDot = " \u00b7 ";

// Comparing JSON text covers type and value together, so int 0 and float 0.0 count as different.
// An empty list comes out as "[]".
std::string args_text(const std::vector<OscArg>& args) { return json::dump(osc_arg_to_value(args)); }

// Builds an index entry. The exact flag marks a parameter that comes from an index; a record made
// from the address rules alone leaves it false.
Param entry(std::string address, PType t, std::optional<double> value = {}, std::optional<double> min = {},
            std::optional<double> max = {}) {
  Param p;
  p.address = std::move(address);
  p.ptype = t;
  p.value = value;
  p.min = min;
  p.max = max;
  p.exact = true;
  return p;
}

// The index the recognition cases run against.
ParamIndex test_index() {
  // Layer 1, group 1, deck 1 and column 1 exist here and no others, which is what makes an address
  // such as layers/2/clear count as missing.
  ParamIndex index;
  index.put(entry("/composition/layers/1/clear", PType::event));
  // 0.7 lies in the upper half of 0..1, so a press must jump to 0.0 and the release must return to
  // 0.7.
  Param opacity = entry("/composition/layers/1/video/opacity", PType::range, 0.7, 0.0, 1.0);
  // A label replaces the name built from the path: recognize gives "Opacity" for this entry.
  opacity.label = "Opacity";
  index.put(opacity);
  // Four clips that differ by one flag each: clip 1 has none, clip 2 is empty and warns, clip 3 is
  // piano and changes the press kind, and clip 4 is toggle and still gives a plain trigger.
  for (int c = 1; c <= 4; ++c) {
    Param connect = entry("/composition/layers/1/clips/" + std::to_string(c) + "/connect", PType::event);
    connect.empty = c == 2;
    connect.piano = c == 3;
    connect.toggle = c == 4;
    index.put(connect);
  }
  // Bypassed at 0 means the effect is running, so a press that sends 0 would change nothing and
  // earns "fxOn". The blur2 entry at 1 is already bypassed and gives no warning.
  index.put(entry("/composition/layers/1/video/effects/blur/bypassed", PType::boolean, 0.0));
  index.put(entry("/composition/layers/1/video/effects/blur2/bypassed", PType::boolean, 1.0));
  // Two entries for one effect: the list of existing effects in WithIndex must still name amask
  // once.
  index.put(entry("/composition/layers/1/video/effects/amask/effect/size", PType::range, 0.5, 0.0, 1.0));
  index.put(entry("/composition/layers/1/video/effects/amask/size", PType::range, 0.5, 0.0, 1.0));
  index.put(entry("/composition/layers/1/video/effects/transform/scale", PType::range, 100.0, 0.0, 1000.0));
  index.put(entry("/composition/groups/1/master", PType::range, 1.0, 0.0, 1.0));
  index.put(entry("/composition/decks/1/select", PType::event));
  index.put(entry("/composition/columns/1/connect", PType::event));
  // One entry of each further kind, for the press table.
  index.put(entry("/composition/layers/1/video/tint", PType::color));
  index.put(entry("/composition/layers/1/video/title", PType::text));
  index.put(entry("/composition/layers/1/clips/1/connected", PType::state, 1.0));
  index.put(entry("/composition/layers/1/video/odd", PType::unknown));
  // A last word of "speed" with bounds 0..10 goes through the speed curve, so the value 1 is
  // released as 0.25 and not as 0.1.
  index.put(entry("/composition/layers/1/video/speed", PType::range, 1.0, 0.0, 10.0));
  // The plain linear case: (120 - 20) / (500 - 20) = 0.20833, released as 0.2083.
  index.put(entry("/composition/tempocontroller/tempo", PType::range, 120.0, 20.0, 500.0));
  index.put(entry("/composition/layers/1/video/half", PType::range, 0.5, 0.0, 1.0));
  // Rounds to 0.5 at four decimals. The press must be chosen from the rounded value, otherwise
  // this entry would press to 1.0 while "half" presses to 0.0.
  index.put(entry("/composition/layers/1/video/nearhalf", PType::range, 0.49999, 0.0, 1.0));
  // With no current value there is nothing to return to, so the press sends 1.0 and the release
  // 0.0.
  index.put(entry("/composition/layers/1/video/novalue", PType::range, std::nullopt, 0.0, 1.0));
  return index;
}

// One expected verdict. The args and up fields hold JSON text, and "[]" in up means that the
// release sends nothing.
struct Case {
  std::string address;
  bool ok;
  PType type;
  PressKind kind;
  std::string args;
  std::string up;
  std::string warn;
  std::string name = "-";  // "-": not checked
};

// Pass a null index to test the address rules alone. The address is attached to each expectation
// because one loop runs through many cases.
void check(const Case& c, const ParamIndex* index) {
  const Recognition r = resparam::recognize(c.address, index);
  EXPECT_EQ(r.ok, c.ok) << c.address;
  EXPECT_EQ(r.param.ptype, c.type) << c.address;
  EXPECT_EQ(r.kind, c.kind) << c.address;
  EXPECT_EQ(args_text(r.args), c.args) << c.address;
  EXPECT_EQ(args_text(r.upArgs), c.up) << c.address;
  EXPECT_EQ(r.warn, c.warn) << c.address;
  if (c.name != "-") {
    EXPECT_EQ(r.name, c.name) << c.address;
  }
}

// Expected argument lists as the JSON writer prints them. Floats keep their decimal point, which
// is how F0 stays distinct from I0.
const std::string I0 = R"([{"type":"int","value":0}])";
const std::string I1 = R"([{"type":"int","value":1}])";
const std::string F0 = R"([{"type":"float","value":0.0}])";
const std::string F1 = R"([{"type":"float","value":1.0}])";
const std::string NONE = "[]";

// The table outranks the word rules, so an entry left over from another test could turn a range
// into a choice here. TearDown also runs after a failed expectation, so nothing leaks onwards.
class RecognizeTest : public ::testing::Test {
 protected:
  void SetUp() override { resparam::set_known({}); }
  void TearDown() override { resparam::set_known({}); }
};

}  // namespace

TEST_F(RecognizeTest, InputChecks) {
  // These count as empty once outer blanks (U+3000 included) are trimmed, case is folded and a
  // closing slash is ignored. The bare root names no parameter, so it is treated like an empty
  // string.
  for (const char* address : {"", "  ", "/", "/composition", "/Composition/", " \u3000/COMPOSITION "}) {
    const Recognition r = resparam::recognize(address, nullptr);
    EXPECT_FALSE(r.ok) << address;
    EXPECT_EQ(r.warn, "empty") << address;
    // A refused address still carries the default press of int 1. Callers have to look at ok, not
    // at whether args is filled.
    EXPECT_EQ(args_text(r.args), I1);
    EXPECT_TRUE(r.upArgs.empty());
    EXPECT_EQ(r.name, "");
    EXPECT_EQ(r.param, Param{});
  }
  const ParamIndex index = test_index();
  // A missing leading slash is reported as "slash". Blanks inside the address and characters that
  // OSC reserves for patterns are reported as "chars", and that covers a tab and a non-breaking
  // space too.
  const std::pair<const char*, const char*> refused[] = {
      {"x", "slash"},
      {"composition/layers/1/clear", "slash"},
      {"/composition/lay ers/1", "chars"},
      {"/composition/layers/1#", "chars"},
      {"/composition/layers/1/*", "chars"},
      {"/composition/a,b", "chars"},
      {"/composition/x?", "chars"},
      {"/composition/[1]", "chars"},
      {"/composition/{x}", "chars"},
      {"/composition/a\u00a0b", "chars"},
      {"/composition/a\tb", "chars"},
  };
  for (const auto& [address, warn] : refused) {
    // Refusal must not depend on the index. The cast gives both list elements the same type; a
    // bare nullptr beside &index would leave the loop's list type undeducible.
    for (const ParamIndex* idx : {static_cast<const ParamIndex*>(nullptr), &index}) {
      const Recognition r = resparam::recognize(address, idx);
      EXPECT_FALSE(r.ok) << address;
      EXPECT_EQ(r.warn, warn) << address;
      EXPECT_EQ(args_text(r.args), I1) << address;
    }
  }
  // Blanks around the address are trimmed first.
  EXPECT_TRUE(resparam::recognize("  /composition/layers/1/clear \n", nullptr).ok);
}

TEST_F(RecognizeTest, WithoutIndex) {
  // Events press 1 and release 0, and state, text, choice and unknown release nothing here. A
  // bypass is held the other way round from solo: 0 on press, 1 on release. When several warnings
  // could apply, "notComp" wins: /foo/bar is also unknown and /application/foo is also a guess.
  // Doubled slashes still find the type, but the address no longer begins with "/composition/" and
  // so gets "notComp" as well.
  const Case cases[] = {
      {"/composition/layers/9/clear", true, PType::event, PressKind::trigger, I1, I0, "",
       "L9" + kLabelDot + "clear"},
      {"/application/foo", true, PType::range, PressKind::floating, F1, F0, "notComp",
       "application" + kLabelDot + "foo"},
      {"/composition/layers/1/video/effects/blur/bypassed", true, PType::boolean, PressKind::piano, I0, I1,
       ""},
      {"//composition//layers//1//clear", true, PType::event, PressKind::trigger, I1, I0, "notComp"},
      {"/composition/layers/1/video/effects/blur/effect/newparam", true, PType::range, PressKind::floating,
       F1, F0, "guess"},
      {"/foo/bar", true, PType::unknown, PressKind::trigger, I1, NONE, "notComp"},
      {"/composition/layers/1/solo", true, PType::boolean, PressKind::piano, I1, I0, ""},
      {"/composition/layers/1/clips/2/connected", true, PType::state, PressKind::trigger, I1, NONE,
       "readOnly"},
      {"/composition/name", true, PType::text, PressKind::trigger, R"([{"type":"string","value":""}])", NONE,
       "text"},
      {"/composition/layers/1/maskmode", true, PType::choice, PressKind::trigger, I0, NONE, ""},
      {"/composition/layers/1/nosuch", true, PType::unknown, PressKind::trigger, I1, NONE, "unknown"},
  };
  for (const auto& c : cases) check(c, nullptr);
  // An empty index counts as no index: nothing is checked against a composition.
  const ParamIndex empty;
  // Layer 9 would be "noLayer" if an index without entries were taken as a composition that has no
  // layers.
  check(cases[0], &empty);
  const Recognition r = resparam::recognize("/Composition/Layers/9/Clear", nullptr);
  // The record holds the normalised address, not the text as typed, so it can be compared with
  // index keys.
  EXPECT_EQ(r.param.address, "/composition/layers/9/clear");
  EXPECT_FALSE(r.param.exact);
}

TEST_F(RecognizeTest, WithIndex) {
  const ParamIndex index = test_index();
  const std::string fx = "/composition/layers/1/video/effects/";
  // Numbers are matched as text, so layers/01 is missing although layers/1 exists. A parameter
  // that is absent from the index is no fault while its parent exists: groups/1/select passes. The
  // empty-clip warning belongs to connect and what lies below it; video/opacity of the same clip
  // is quiet. Pieces after an effect name belong to the effect, so "clips/9" inside blur is a
  // guess and not "noClip".
  const Case cases[] = {
      {"/Composition/Layers/1/Video/Opacity", true, PType::range, PressKind::floating, F0,
       R"([{"type":"float","value":0.7}])", "", "Opacity"},
      {"/composition/layers/1/clips/1/connect", true, PType::event, PressKind::trigger, I1, I0, ""},
      {"/composition/layers/1/clips/2/connect", true, PType::event, PressKind::trigger, I1, I0, "emptyClip"},
      {"/composition/layers/1/clips/3/connect", true, PType::event, PressKind::piano, I1, I0, ""},
      {"/composition/layers/1/clips/4/connect", true, PType::event, PressKind::trigger, I1, I0, ""},
      {fx + "blur/bypassed", true, PType::boolean, PressKind::piano, I0, I1, "fxOn"},
      {fx + "blur2/bypassed", true, PType::boolean, PressKind::piano, I0, I1, ""},
      {"/composition/layers/2/clear", true, PType::event, PressKind::trigger, I1, I0, "noLayer"},
      {"/composition/groups/5/master", true, PType::range, PressKind::floating, F1, F0, "noGroup"},
      {"/composition/decks/3/select", true, PType::event, PressKind::trigger, I1, I0, "noDeck"},
      {"/composition/columns/9/connect", true, PType::event, PressKind::trigger, I1, I0, "noColumn"},
      {"/composition/layers/1/clips/7/connect", true, PType::event, PressKind::trigger, I1, I0, "noClip"},
      {"/composition/layers/01/clear", true, PType::event, PressKind::trigger, I1, I0, "noLayer"},
      {"/composition/groups/1/select", true, PType::event, PressKind::trigger, I1, I0, ""},
      {"/composition/layers/1/clips/2/connect/x", true, PType::unknown, PressKind::trigger, I1, NONE,
       "emptyClip"},
      {"/composition/layers/1/clips/2/video/opacity", true, PType::range, PressKind::floating, F1, F0, ""},
      {fx + "blur/effect/newparam", true, PType::range, PressKind::floating, F1, F0, "guess"},
      {fx + "blur/clips/9/x", true, PType::range, PressKind::floating, F1, F0, "guess"},
      {"/application/foo", true, PType::range, PressKind::floating, F1, F0, "notComp"},
      // Colour, text, state and unknown entries.
      {"/composition/layers/1/video/tint", true, PType::color, PressKind::trigger, I1, NONE, "color"},
      {"/composition/layers/1/video/title", true, PType::text, PressKind::trigger,
       R"([{"type":"string","value":""}])", NONE, "text"},
      {"/composition/layers/1/clips/1/connected", true, PType::state, PressKind::trigger, I1, NONE,
       "readOnly"},
      {"/composition/layers/1/video/odd", true, PType::unknown, PressKind::trigger, I1, NONE, "unknown"},
      // Ranges: the release sends the normalised value, the press the far half.
      {"/composition/layers/1/video/half", true, PType::range, PressKind::floating, F0,
       R"([{"type":"float","value":0.5}])", ""},
      {"/composition/layers/1/video/nearhalf", true, PType::range, PressKind::floating, F0,
       R"([{"type":"float","value":0.5}])", ""},
      {"/composition/layers/1/video/novalue", true, PType::range, PressKind::floating, F1, F0, ""},
      {"/composition/layers/1/video/speed", true, PType::range, PressKind::floating, F1,
       R"([{"type":"float","value":0.25}])", ""},
      {"/composition/tempocontroller/tempo", true, PType::range, PressKind::floating, F1,
       R"([{"type":"float","value":0.2083}])", ""},
  };
  for (const auto& c : cases) check(c, &index);

  // For a missing effect the verdict lists those that do exist at that place. The list is sorted
  // and free of repeats, although the index holds blur first and amask twice.
  const Recognition missing = resparam::recognize(fx + "nosuch/bypassed", &index);
  EXPECT_EQ(missing.warn, "noEffect");
  EXPECT_EQ(missing.have, (std::vector<std::string>{"amask", "blur", "blur2", "transform"}));
  // Effects are looked up under the exact parent: blur exists on the layer but not in clip 1, so
  // the warning comes with an empty list.
  const Recognition in_clip =
      resparam::recognize("/composition/layers/1/clips/1/video/effects/blur/bypassed", &index);
  EXPECT_EQ(in_clip.warn, "noEffect");
  EXPECT_TRUE(in_clip.have.empty());
  // An "effects" piece at the end names no effect and is not checked.
  EXPECT_EQ(resparam::recognize("/composition/layers/1/video/effects", &index).warn, "unknown");
}

// A press on a choice sends the position after the current one, wrapping at the end, and the
// release sends the current position back.
TEST_F(RecognizeTest, ChoiceArguments) {
  struct C {
    std::vector<std::string> options;
    std::optional<double> value;
    std::string args, up;
  };
  const std::vector<std::string> abc = {"a", "b", "c"};
  // With three options, 1 steps to 2 and 2 wraps to 0; 2.7 is cut to 2 first. Values outside the
  // list still wrap into it: 7 gives (7 + 1) mod 3 = 2, and -1 gives 0. NaN counts as 0, while a
  // missing value sends 0 and has no release. Huge values are clamped to the 64-bit limits before
  // stepping, and the step must not overflow there. Fewer than two options are treated as two, so
  // the press still alternates between 0 and 1.
  const C cases[] = {
      {abc, 1.0, R"([{"type":"int","value":2}])", I1},
      {abc, 2.0, I0, R"([{"type":"int","value":2}])"},
      {abc, 2.7, I0, R"([{"type":"int","value":2}])"},
      {abc, -1.0, I0, R"([{"type":"int","value":-1}])"},
      {abc, 7.0, R"([{"type":"int","value":2}])", R"([{"type":"int","value":7}])"},
      {abc, std::nullopt, I0, NONE},
      {abc, std::numeric_limits<double>::quiet_NaN(), I1, I0},
      {abc, 1e300, R"([{"type":"int","value":2}])", R"([{"type":"int","value":9223372036854775807}])"},
      {abc, -1e300, R"([{"type":"int","value":2}])", R"([{"type":"int","value":-9223372036854775808}])"},
      {{"a"}, 0.0, I1, I0},
      {{"a"}, 1.0, I0, I1},
      {{}, 0.0, I1, I0},
  };
  for (const auto& c : cases) {
    // The cases share one address, so each gets its own index and cannot see the entry of the case
    // before.
    ParamIndex index;
    Param p = entry("/composition/layers/1/video/pick", PType::choice, c.value);
    p.options = c.options;
    index.put(p);
    const Recognition r = resparam::recognize("/composition/layers/1/video/pick", &index);
    const std::string what = c.value ? std::to_string(*c.value) : "none";
    EXPECT_EQ(args_text(r.args), c.args) << what;
    EXPECT_EQ(args_text(r.upArgs), c.up) << what;
    EXPECT_EQ(r.kind, PressKind::trigger);
    EXPECT_EQ(r.warn, "");
  }
}

TEST_F(RecognizeTest, FromARealComposition) {
  const auto doc = json::Tree::parse(compositions::every_kind_composition());
  // Must be an ASSERT: the next line dereferences doc, which would be invalid after a failed
  // parse.
  ASSERT_TRUE(doc);
  const ParamIndex index = resparam::index_composition(doc->root());
  const std::string fx = "/composition/layers/1/video/effects/";
  const Recognition clip = resparam::recognize("/composition/layers/1/clips/1/connect", &index);
  EXPECT_EQ(clip.kind, PressKind::piano);
  // The clip's own label takes the place of "Clip 1 · connect" in the name.
  EXPECT_EQ(clip.name, "L1" + kLabelDot + "Intro");
  EXPECT_EQ(clip.param.watch, 900);
  // Clip 3 exists but is empty. Connecting it is worth a warning, while setting its opacity is
  // not.
  EXPECT_EQ(resparam::recognize("/composition/layers/1/clips/3/connect", &index).warn, "emptyClip");
  EXPECT_EQ(resparam::recognize("/composition/layers/1/clips/3/video/opacity", &index).warn, "");
  // The strobe whose bypass is off (0) is on: pressing it bypasses it.
  EXPECT_EQ(resparam::recognize(fx + "strobe/bypassed", &index).warn, "fxOn");
  EXPECT_EQ(resparam::recognize(fx + "strobe2/bypassed", &index).warn, "");
  const Recognition none = resparam::recognize(fx + "glow/bypassed", &index);
  EXPECT_EQ(none.warn, "noEffect");
  // An effect can have a name made of digits. The list is ordered as text, which puts "2" first.
  EXPECT_EQ(none.have, (std::vector<std::string>{"2", "blur", "strobe", "strobe2", "transform"}));
  EXPECT_EQ(resparam::recognize("/composition/layers/2/clear", &index).warn, "noLayer");
  // A group's columns are checked within that group: group 1 has column 2 but no column 3.
  EXPECT_EQ(resparam::recognize("/composition/groups/1/columns/3/connect", &index).warn, "noColumn");
  EXPECT_EQ(resparam::recognize("/composition/groups/1/columns/2/connect", &index).warn, "");
}

// Pins the exact JSON text, so renaming, adding or dropping a key fails here. Keys come out in
// alphabetical order, and the floating kind is written as "float".
TEST_F(RecognizeTest, JsonForm) {
  const ParamIndex index = test_index();
  const Recognition r = resparam::recognize("/composition/layers/1/video/opacity", &index);
  EXPECT_EQ(
      json::dump(resparam::recognition_to_value(r)),
      R"({"args":[{"type":"float","value":0.0}],"have":[],"kind":"float","name":"Opacity","ok":true,)"
      R"("param":{"address":"/composition/layers/1/video/opacity","empty":false,"exact":true,"guess":false,)"
      R"("label":"Opacity","max":1.0,"min":0.0,"options":[],"piano":false,"ptype":"range","toggle":false,"unit":"","value":0.7},)"
      R"("upArgs":[{"type":"float","value":0.7}],"warn":""})");
  // A refused address yields the same set of keys as a good one. Unset numbers become null and are
  // not left out, so a reader can rely on the keys being there.
  const Recognition bad = resparam::recognize("", nullptr);
  EXPECT_EQ(
      json::dump(resparam::recognition_to_value(bad)),
      R"({"args":[{"type":"int","value":1}],"have":[],"kind":"trigger","name":"","ok":false,)"
      R"("param":{"address":"","empty":false,"exact":false,"guess":false,"label":"","max":null,"min":null,)"
      R"("options":[],"piano":false,"ptype":"unknown","toggle":false,"unit":"","value":null},"upArgs":[],"warn":"empty"})");
}

TEST(Recognize, EffectBypassAndHave) {
  // What counts is an "/effects/" piece and the final word "bypassed"; the name between them may
  // even be empty. A layer's own bypassed has no effects piece and does not qualify.
  EXPECT_TRUE(resparam::is_effect_bypass("/composition/video/effects/x/bypassed"));
  EXPECT_TRUE(resparam::is_effect_bypass("/effects//bypassed"));
  EXPECT_FALSE(resparam::is_effect_bypass("/composition/layers/1/bypassed"));
  EXPECT_FALSE(resparam::is_effect_bypass("/effects/x/bypass"));
  EXPECT_FALSE(resparam::is_effect_bypass("bypassed"));

  // The entry "/p/effects/c" has nothing after its name and still counts. The one under "/q" has
  // another prefix and must stay out.
  ParamIndex index;
  for (const char* a :
       {"/p/effects/b/x", "/p/effects/a/y", "/p/effects/b/z", "/p/effects/c", "/q/effects/d/x"})
    index.put(entry(a, PType::event));
  // The prefix needs its closing slash, since the name is taken from there up to the next slash.
  // Sorting and dropping repeats is left to the caller; the list that recognize reports has had
  // both done.
  std::vector<std::string> have = resparam::collect_have(index, "/p/effects/");
  EXPECT_EQ(have, (std::vector<std::string>{"b", "a", "b", "c"}));  // index order, repeats kept
}
