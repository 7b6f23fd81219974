/*
 * Pins how an address alone becomes a parameter record, along with the helpers for names, values
 * and OSC arguments. An address is trimmed and lower-cased, then judged by the known table and by
 * the words and their position in the path; guess marks a type that was inferred loosely. The
 * known table is shared state replaced through set_known, so tests that depend on it use a fixture
 * that clears it. The last test holds RuleMemo, which reuses answers between similar addresses, to
 * the results of rule_normalized.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "resparam/known_params.hpp"
#include "resparam/osc_args.hpp"
#include "resparam/rulebook.hpp"
#include "resparam/unicode_text.hpp"

using namespace tamrix::resparam;

namespace {

// The part of a record that the rules decide. Empty min and max mean that there must be no bounds,
// which differs from bounds of 0.
struct Expect {
  PType type;
  std::optional<double> min, max;
  std::string unit;
  bool guess;
};

Expect rng(double a, double b, std::string unit = "", bool guess = false) {
  return {PType::range, a, b, unit, guess};
}
// For types without bounds or unit. A range belongs in rng, because check compares min and max
// too.
Expect typ(PType t, bool guess = false) { return {t, std::nullopt, std::nullopt, "", guess}; }

void check(const std::string& address, const Expect& e) {
  Param p = rule(address);
  EXPECT_EQ(p.ptype, e.type) << address;
  EXPECT_EQ(p.min, e.min) << address;
  EXPECT_EQ(p.max, e.max) << address;
  EXPECT_EQ(p.unit, e.unit) << address;
  EXPECT_EQ(p.guess, e.guess) << address;
  EXPECT_TRUE(p.label.empty());
  // The remaining fields describe a particular composition, which an address alone cannot tell, so
  // they must stay unset. An optional in this chain counts as true once it holds something, so
  // even a stored value of 0 would fail.
  EXPECT_FALSE(p.exact || p.piano || p.toggle || p.empty || p.secondary || p.value || p.id || p.watch)
      << address;
}

// Clearing before and after keeps entries set by KnownTableStep out of the address table, and the
// reverse, in whatever order the tests run.
class RulebookTest : public ::testing::Test {
 protected:
  void SetUp() override { set_known({}); }
  void TearDown() override { set_known({}); }
};

// Unit texts as the rules return them, the multiplication and degree signs, written as escapes.
const std::string X = "\u00d7";
const std::string DEG = "\u00b0";

}  // namespace

// The same word means different things by place. Opacity is a 0..1 range under a layer, group or
// clip but unknown under a column, a deck or directly under the crossfader. Effects are recognised
// below video or audio, not directly below a layer. A layer number may have a leading zero here,
// since no composition is consulted, but "x" is not a number.
TEST_F(RulebookTest, AddressTable) {
  // A word right after the effect's name belongs to the host: blur/bypassed is a certain boolean.
  // Below "effect" it belongs to the effect itself, so effect/bypassed is just a guessed 0..1
  // range. The two transforms are known exceptions with firm bounds, and they differ: scale is
  // 0..1000 % in transform but 0..10 × in screenlayertransform. A number at the end of the node
  // name, as in transform2, does not change the match, whereas blendmode2 is no longer the word
  // blendmode.
  const std::pair<const char*, Expect> cases[] = {
      {"/composition/layers/1/video/opacity", rng(0, 1)},
      {"/composition/layers/1/clear", typ(PType::event)},
      {"/composition/layers/x/clear", typ(PType::unknown)},
      {"/composition/layers/01/clear", typ(PType::event)},
      {"/composition/columns/1/video/opacity", typ(PType::unknown)},
      {"/composition/groups/1/video/opacity", rng(0, 1)},
      {"/composition/layers/1/clips/2/video/opacity", rng(0, 1)},
      {"/composition/layers/1/effects/blur/bypassed", typ(PType::unknown)},
      {"/composition/layers/1/video/effects/blur/bypassed", typ(PType::boolean)},
      {"/composition/layers/1/video/effects/blur/effect/bypassed", rng(0, 1, "", true)},
      {"/composition/layers/1/video/effects/blur3/effect/hue", rng(-180, 180, DEG, true)},
      {"/composition/layers/1/audio/effects/eq/effect/low", rng(0, 1, "", true)},
      {"/composition/video/effects/fx/effect/bang", typ(PType::event, true)},
      {"/composition/video/effects/fx/effect/blendmode2", rng(0, 1, "", true)},
      {"/composition/video/effects/fx/effect/strobeeffect", typ(PType::choice, true)},
      {"/composition/video/effects/fx/effect/swapdirections", typ(PType::boolean, true)},
      {"/composition/video/effects/fx", typ(PType::unknown)},
      {"/composition/video/effects", typ(PType::unknown)},
      {"/composition/video/effects/fx/palette/colors", typ(PType::choice)},
      {"/composition/video/effects/fx/mixer/opacity", rng(0, 1)},
      {"/composition/layers/1/video/effects/transform2/effect/positionx", rng(-16384, 16384, "px")},
      {"/composition/video/effects/screenlayertransform/effect/scale", rng(0, 10, X)},
      {"/composition/video/effects/screenlayertransform/effect/anchorx", rng(-8192, 8192, "px")},
      {"/composition/video/effects/transform/effect/scale", rng(0, 1000, "%")},
      {"/composition/video/effects/transform/effect/trigger", typ(PType::event, true)},
      {"/composition/video/effects/screenlayertransform/effect/trigger", rng(0, 1, "", true)},
      {"/composition/layers/1/video/effects/x/foo/behaviour/syncmode", typ(PType::choice)},
      {"/composition/crossfader/behaviour/speed", rng(0, 10, X)},
      {"/composition/layers/1/behaviour", typ(PType::unknown)},
      {"/composition/layers/1/behaviour/foo", rng(0, 1, "", true)},
      {"/composition/tempocontroller/tempo", rng(20, 500, "BPM")},
      {"/composition/tempocontroller/tap", typ(PType::event, true)},
      {"/composition/tempocontroller/tempo/x", typ(PType::event, true)},
      {"/composition/tempocontroller/resync", typ(PType::event)},
      {"/composition/tempocontroller/pause", typ(PType::boolean)},
      {"/composition/tempocontroller", typ(PType::event, true)},
      {"/composition/layers/1/clips/2/transport/cuepoints/setparams/set1", typ(PType::event)},
      {"/composition/layers/1/clips/2/transport/cuepoints/jumpparams/jump3", typ(PType::event)},
      {"/composition/layers/1/clips/2/transport/cuepoints/setparams/se", typ(PType::unknown)},
      {"/composition/layers/1/clips/2/transport/cuepoints/setparams/sex", typ(PType::unknown)},
      {"/composition/layers/1/clips/2/transport/position/behaviour/duration", rng(0, 3600, "s")},
      {"/composition/layers/1/clips/2/transport/controls/speed", rng(0, 10, X)},
      {"/composition/layers/1/clips/2/transport/controls/loop", typ(PType::boolean)},
      {"/composition/layers/1/clips/2/connect", typ(PType::event)},
      {"/composition/layers/1/clips/2/connected", typ(PType::state)},
      {"/composition/layers/1/clips/2/video/gscale", rng(0, 1)},
      {"/composition/selectedclip/connect", typ(PType::event)},
      {"/composition/selectedlayer/position", rng(0, 1)},
      {"/composition/selectedcolumn/connected", typ(PType::state)},
      {"/composition/selecteddeck/selected", typ(PType::boolean)},
      {"/composition/decks/2/select", typ(PType::event)},
      {"/composition/decks/2/opacity", typ(PType::unknown)},
      {"/composition/groups/1/columns/2/connect", typ(PType::event)},
      {"/composition/groups/1/forwards", typ(PType::event)},
      {"/composition/columns/3/name", typ(PType::text)},
      {"/composition/columns/3", typ(PType::unknown)},
      {"/composition/layers/1/transition/duration", rng(0, 10, "s")},
      {"/composition/layers/1/audio/volume", rng(-192, 0, "dB")},
      {"/composition/layers/1/audio/pan", rng(-1, 1)},
      {"/composition/layers/1/video/resize/width", rng(0, 16384, "px")},
      {"/composition/layers/1/dashboard/link3", rng(0, 1)},
      {"/composition/dashboard/link1", rng(0, 1)},
      {"/composition/speed", rng(0, 10, X)},
      {"/composition/master", rng(0, 1)},
      {"/composition/disconnectall", typ(PType::event)},
      {"/composition/direction", typ(PType::choice)},
      {"/composition/solo", typ(PType::boolean)},
      {"/composition/foo", typ(PType::unknown)},
      {"/composition/crossfader/phase", rng(-1, 1)},
      {"/composition/crossfader/sidea", typ(PType::event)},
      {"/composition/crossfader/opacity", typ(PType::unknown)},
      {"/composition/crossfader/transform/rotation", rng(-180, 180, DEG)},
      {"/composition/crossfader/transform/zz", rng(0, 1, "", true)},
      {"/composition/crossfader/video/mixer/blendmode", typ(PType::choice)},
      {"/composition/recorder/record", typ(PType::boolean)},
      {"/composition", typ(PType::unknown)},
      {"/composition/layers", typ(PType::unknown)},
      {"/application/ui/clipsscrollx", rng(0, 1)},
      {"/application/ui/clipsscro", rng(0, 1, "", true)},
      {"/application/foo", rng(0, 1, "", true)},
      {"/application", rng(0, 1, "", true)},
      {"/audiodevicemanager/x", rng(0, 1)},
      {"/smptecontroller", rng(0, 1)},
      {"/foo/bar", typ(PType::unknown)},
      {"", typ(PType::unknown)},
      {"////", typ(PType::unknown)},
  };
  // Some matches go by the start of a word: set1 and jump3 are events, but "se" and "sex" fall
  // short of "set" and stay unknown. Below /application an unrecognised word is a guessed range,
  // while a foreign root such as /foo is unknown. Empty and slash-only addresses must give unknown
  // without failing.
  for (const auto& [address, e] : cases) check(address, e);
}

TEST_F(RulebookTest, AddressIsTrimmedAndLoweredNotRebuilt) {
  // Matching skips empty pieces and needs no leading slash, yet the stored address keeps both as
  // typed. Outer blanks include Unicode ones such as U+2003 and U+2028. The stricter view of a
  // missing slash is taken in recognize, not here.
  const std::pair<const char*, const char*> cases[] = {
      {"  /Composition/Layers/1/Clear \t", "/composition/layers/1/clear"},
      {"//composition//layers//1//clear//", "//composition//layers//1//clear//"},
      {"composition/layers/1/clear", "composition/layers/1/clear"},
      {"\u00a0/composition/layers/1/clear\u3000", "/composition/layers/1/clear"},
      {"\u2003/COMPOSITION/LAYERS/1/CLEAR\u2028", "/composition/layers/1/clear"},
  };
  for (const auto& [in, out] : cases) {
    Param p = rule(in);
    EXPECT_EQ(p.ptype, PType::event) << in;
    EXPECT_EQ(p.address, out) << in;
  }
}

TEST_F(RulebookTest, UnicodeNamesAreLowerCasedFully) {
  // Non-ASCII effect names lower-case with the full mapping; the rules still apply.
  Param p = rule("/composition/video/effects/ÉCLAIR/effect/Ångle");
  EXPECT_EQ(p.address, "/composition/video/effects/éclair/effect/ångle");
  // A name outside ASCII does not stop the effect rule: the unknown word below "effect" is still a
  // guessed range.
  EXPECT_EQ(p.ptype, PType::range);
  EXPECT_TRUE(p.guess);
  // "İ" lower-cases to "i" + combining dot, so this is no longer "bypassed".
  Param q = rule("/composition/layers/1/BYPASSED");
  EXPECT_EQ(q.ptype, PType::boolean);
  Param r = rule("/composition/layers/1/BYPASSEİ");
  // Lower-casing can lengthen the text: the capital takes two bytes, the letter and its combining
  // dot take three. Code that lowers in place or assumes equal lengths would break here.
  EXPECT_EQ(r.address,
            "/composition/layers/1/bypasse"
            "i\u0307");
  EXPECT_EQ(r.ptype, PType::unknown);
  // A non-breaking space inside the address is not trimmed and breaks the word.
  EXPECT_EQ(rule("/composition/layers/1/clear\u00a0x").ptype, PType::unknown);
  // Ill-formed UTF-8 never crashes; it becomes U+FFFD so the record can go into JSON.
  Param bad = rule("/composition/\xff\xfe/clear\xe2\x82");
  EXPECT_EQ(bad.ptype, PType::unknown);
  // The two stray bytes give one replacement character each, while the cut-off sequence at the end
  // gives a single one for both of its bytes.
  EXPECT_EQ(bad.address, "/composition/\uFFFD\uFFFD/clear\uFFFD");
  // The JSON library throws by default when it dumps ill-formed UTF-8, so this would fail if the
  // raw bytes were kept.
  EXPECT_NO_THROW((void)param_to_value(bad).dump());
}

TEST_F(RulebookTest, KnownTableStep) {
  // Keys are normalised addresses; each value is a type and a number of choices. Addresses are
  // lower-cased before the lookup, so a key with capitals would not be found.
  KnownMap m;
  m["/composition/layers/1/video/opacity"] = {PType::choice, 4};
  m["/application/foo"] = {PType::range, 0};
  m["/composition/layers/1/direction"] = {PType::choice, 3};
  m["/composition/layers/1/solo"] = {PType::state, 0};
  m["/composition/layers/1/clear"] = {PType::unknown, 2};
  m["/composition/video/effects/fx/effect/amount"] = {PType::range, 0};
  m["/composition/layers/1/clips/1/connect"] = {PType::choice, 2000000000};
  m["/composition/layers/1/position"] = {PType::choice, 0};
  set_known(std::move(m));

  // The table turns a range into a choice. The options are numbered from 1, and the bounds of the
  // word rule must not survive the change of type.
  Param a = rule("/Composition/Layers/1/Video/Opacity");
  EXPECT_EQ(a.ptype, PType::choice);
  EXPECT_EQ(a.options, (std::vector<std::string>{"1", "2", "3", "4"}));
  EXPECT_FALSE(a.min || a.max || a.guess);
  EXPECT_EQ(a.address, "/composition/layers/1/video/opacity");

  // The rules alone give this address a guessed 0..1 range. Being in the table keeps the bounds
  // and removes the guess mark.
  Param b = rule("/application/foo");
  EXPECT_EQ(b.ptype, PType::range);
  EXPECT_EQ(b.min, 0.0);
  EXPECT_EQ(b.max, 1.0);
  EXPECT_FALSE(b.guess);

  // A choice from the table does not guarantee options: the count is 3 here and the list stays
  // empty, unlike opacity above. Readers must cope with a choice that has no options.
  Param c = rule("/composition/layers/1/direction");
  EXPECT_EQ(c.ptype, PType::choice);
  EXPECT_TRUE(c.options.empty());

  // The table wins over a certain word rule too. The last check of this test shows that solo is a
  // boolean without it.
  Param d = rule("/composition/layers/1/solo");
  EXPECT_EQ(d.ptype, PType::state);
  EXPECT_FALSE(d.guess);

  // An entry of unknown type carries no information, so the word rule decides and the count of 2
  // is ignored.
  EXPECT_EQ(rule("/composition/layers/1/clear").ptype, PType::event);

  Param e = rule("/composition/video/effects/fx/effect/amount");
  EXPECT_EQ(e.ptype, PType::range);
  EXPECT_FALSE(e.guess);

  // A hostile choice count is capped.
  Param f = rule("/composition/layers/1/clips/1/connect");
  EXPECT_EQ(f.ptype, PType::choice);
  // Options are stored as one string per choice, so an uncapped count of two billion would exhaust
  // memory.
  EXPECT_EQ(f.options.size(), static_cast<std::size_t>(kMaxKnownChoices));

  // A count of 0 is accepted and gives a choice without options, again with no bound left over
  // from a range.
  Param g = rule("/composition/layers/1/position");
  EXPECT_EQ(g.ptype, PType::choice);
  EXPECT_TRUE(g.options.empty());
  EXPECT_FALSE(g.min);

  // The count includes the entry of unknown type, although it has no effect on the rules.
  EXPECT_EQ(known_count(), 8u);
  // Setting replaces the whole table and does not merge, so an empty map clears it.
  set_known({});
  EXPECT_EQ(known_count(), 0u);
  EXPECT_EQ(rule("/composition/layers/1/solo").ptype, PType::boolean);
}

TEST(ShortName, Table) {
  // The leading "composition" is dropped, a container and its number merge into one part, and an
  // effect keeps its name while "video", "effects" and "effect" disappear. Digits are copied as
  // text, so 01 gives L01; "x" is no number and leaves the words as they are. Matching is
  // case-sensitive: capitals defeat it, so addresses should be normalised first.
  const std::pair<const char*, const char*> cases[] = {
      {"/composition/layers/2/clips/3/connect", "L2 · Clip 3 · connect"},
      {"/composition/video/effects/blur/effect/amount", "blur · amount"},
      {"/composition/layers/01/dashboard/link1", "L01 · dashboard · link1"},
      {"/composition/layers/x/clear", "layers · x · clear"},
      {"/composition/groups/1/columns/2/connect", "Group 1 · Column 2 · connect"},
      {"/composition/decks/4/select", "Deck 4 · select"},
      {"/composition/layers", "layers"},
      {"/Composition/Layers/2", "Composition · Layers · 2"},
      {"/composition", ""},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(short_name(in), out) << in;
}

TEST(NormalizedValue, Table) {
  auto make = [](const char* address, std::optional<double> lo, std::optional<double> hi,
                 std::optional<double> v) {
    Param p;
    p.ptype = PType::range;
    p.address = address;
    p.min = lo;
    p.max = hi;
    p.value = v;
    return p;
  };
  struct Case {
    Param p;
    double expected;
  };
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The linear rule is (value - min) / (max - min), limited to 0..1 and rounded to four decimals:
  // 0.00005 becomes 0.0001 and 0.000049 becomes 0. The speed results lie on (v / 10) raised to
  // log10(4), so 1 gives 0.25 and 2.5 gives 0.434. Equal bounds give 0, which avoids a division by
  // zero. A missing or non-finite value or bound gives 0 too, so infinity ends at 0 while 1.5 is
  // limited to 1.
  const Case cases[] = {
      {make("/x/speed", 0, 10, 1), 0.25},
      {make("/x/speed", 0, 10, 2.5), 0.434},
      {make("/x/speed", 0, 10, 10), 1.0},
      {make("/x/speed", 0, 10, 0), 0.0},
      {make("/x/speed", 0, 10, -1), 0.0},
      {make("/x/SPEED", 0, 10, 1), 0.25},
      {make("/x/speedy", 0, 10, 1), 0.1},
      {make("/x/speed", 0, 9, 1), 0.1111},
      {make("/x/speed/", 0, 10, 1), 0.1},
      {make("/tempo", 20, 500, 120), 0.2083},
      {make("/a", 0, 1, 0.00005), 0.0001},
      {make("/a", 0, 1, 0.000049), 0.0},
      {make("/a", 0, 1, 1.5), 1.0},
      {make("/a", 0, 1, -0.5), 0.0},
      {make("/a", 1, 1, 1), 0.0},
      {make("/a", 0, 1, std::nullopt), 0.0},
      {make("/a", std::nullopt, 1, 0.5), 0.0},
      {make("/a", 0, 1, nan), 0.0},
      {make("/a", 0, 1, inf), 0.0},
      {make("/a", -inf, 1, 0.5), 0.0},
  };
  // The -99 serves the failure message alone, standing in where a case has no value to print.
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(normalized_value(c.p), c.expected) << c.p.address << " " << c.p.value.value_or(-99);
}

// The type is left unset, so the curve depends on the bounds and the last path word alone. That
// word is matched without regard to case and needs no slash before it.
TEST(SpeedCurve, NeedsExactBoundsAndName) {
  Param p;
  p.min = 0.0;
  p.max = 10.0;
  p.address = "speed";
  EXPECT_TRUE(speed_curve(p));
  p.address = "/a/Speed";
  EXPECT_TRUE(speed_curve(p));
  // The bounds must match exactly. With a maximum of 10.5 the parameter falls back to the linear
  // rule, even though its name fits.
  p.max = 10.5;
  EXPECT_FALSE(speed_curve(p));
}

TEST(FmtValueText, Kinds) {
  using nlohmann::json;
  // A null pointer means that there is no value, and it gives the same empty text as a JSON null.
  EXPECT_EQ(fmt_value_text(nullptr), "");
  // Numbers and strings are printed, and an object is opened one level to reach its "value".
  // Booleans, lists and a second nested object give empty text, not an error.
  const std::pair<const char*, const char*> cases[] = {
      {"null", ""},
      {"true", ""},
      {"[1]", ""},
      {"3", "3"},
      {"-2", "-2"},
      {"0.25", "0.25"},
      {R"("abc")", "abc"},
      {R"({"value":7})", "7"},
      {R"({"value":"x"})", "x"},
      {R"({"value":true})", ""},
      {R"({"value":{"value":1}})", ""},
      {R"({})", ""},
  };
  for (const auto& [in, out] : cases) {
    json v = json::parse(in);
    EXPECT_EQ(fmt_value_text(&v), out) << in;
  }
}

TEST(UnicodeText, Lower) {
  // The sigma at the end of a word becomes ς and the others σ, so lowering needs the neighbouring
  // letters and cannot go character by character. The ß is already lower case and stays.
  EXPECT_EQ(lower_unicode("ÀÉÎ ΣΑΣ Straße"), "àéî σας straße");
  EXPECT_EQ(lower_unicode("ABC"), "abc");
  // Lowering passes ill-formed bytes through unchanged. Replacing them with U+FFFD is the work of
  // normalize_address, as the next check shows.
  EXPECT_EQ(lower_unicode("\xe2\x82"), "\xe2\x82");
  EXPECT_EQ(normalize_address(" \u00a0/Composition/\xC3\x89\xFF "), "/composition/\u00e9\uFFFD");
}

TEST(OscArgs, IntAndFloat) {
  auto i = int_arg(-1);
  EXPECT_EQ(i.type.text(), "int");
  // The value must be stored as an integer, because a float would be dumped as -1.0 and change the
  // argument's text.
  EXPECT_TRUE(i.value.is_number_integer());
  EXPECT_EQ(i.value.get<std::int64_t>(), -1);
  auto f = float_arg(0.5);
  EXPECT_EQ(f.type.text(), "float");
  EXPECT_EQ(f.value.get<double>(), 0.5);
  // JSON has no form for NaN or infinity, so the value is null from the start and cannot surprise
  // a later dump.
  EXPECT_TRUE(float_arg(std::nan("")).value.is_null());
  EXPECT_TRUE(float_arg(std::numeric_limits<double>::infinity()).value.is_null());
  EXPECT_TRUE(float_arg(-std::numeric_limits<double>::infinity()).value.is_null());
}

TEST(RuleMemo, GivesWhatTheRulebookGivesForEveryAddress) {
  // Addresses that share a key (numbers of layers, clips, groups, columns and decks set aside)
  // and addresses that only look alike: numbers elsewhere, effect nodes made of digits, doubled
  // slashes, short and foreign addresses. Each is asked for twice, in two orders.
  std::vector<std::string> addresses;
  // "1" and "12" should reach the same stored answer, while "x" is no layer number and must not.
  // The effect nodes 2 and 3 test the opposite: those digits are names, and the parameters below
  // them differ.
  for (const char* layer : {"1", "12", "x"}) {
    for (const char* tail : {"/video/opacity", "/clips/3/video/effects/blur/effect/amount",
                             "/clips/40/transport/position/behaviour/speed", "/clips/3", "/clips/x/connect",
                             "/video/effects/2/effect/size", "/video/effects/3/effect/hue",
                             "/columns/2/connect", "//clips//7//video//opacity", "/master", ""}) {
      addresses.push_back(std::string("/composition/layers/") + layer + tail);
    }
  }
  for (const char* a :
       {"/composition/groups/2/columns/3/connect", "/composition/groups/2/master",
        "/composition/decks/5/select", "/composition/columns/9/connected", "/composition/master",
        "/composition/tempocontroller/tempo", "/composition", "/application/ui/clipsscroll1",
        "/smptecontroller/x", "", "/", "/composition/video/effects/7/effect/rotation",
        "/composition/layers/1/clips/2/video/effects/transform/scale",
        "/composition/layers/3/clips/4/video/effects/transform/scale"})
    addresses.emplace_back(a);

  // Layer 12's opacity is a choice by the table while layer 1's stays a range, although the two
  // look alike once numbers are set aside. A memo that consulted its shared answers without regard
  // to the table would mix them up.
  KnownMap known;
  known["/composition/layers/12/video/opacity"] = {PType::choice, 3};
  known["/composition/layers/1/clips/3"] = {PType::range, 0};
  const KnownMap* tables[] = {nullptr, &known};
  for (const KnownMap* table : tables) {
    // A memo is tied to the table it was built with, so each table gets a fresh one; reusing it
    // would hand out answers that were stored under the other table.
    RuleMemo memo(table);
    // The first pass fills the memo and the second finds it filled. Going backwards the second
    // time asks for the members of a group in the opposite order.
    for (int pass = 0; pass < 2; ++pass) {
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        const std::string& a = addresses[pass == 0 ? i : addresses.size() - 1 - i];
        // The whole record is compared, address included, so a reused answer must carry the
        // address that was asked for and not the one that first filled the slot.
        EXPECT_EQ(memo.rule(a), rule_normalized(a, table)) << a << (table ? " (known table)" : "");
      }
    }
  }
}
