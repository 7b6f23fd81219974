// Options of the check and the choice of its items on generated compositions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "compositions/compositions.hpp"
#include "rescheck/select.hpp"
#include "resolume/composition.hpp"

namespace tamrix::rescheck {
namespace {

using Args = std::vector<std::string>;

// Checks how a run is planned, without a server: parse_check_options turns arguments into limits
// and filters, kind_key and event_group classify an address, and select_items uses options and a
// parsed composition to build the items to test and the buttons only to send. The first half works
// on tables of plain arguments and addresses. The second half parses generated JSON documents,
// some changed by hand first, and looks at the resulting lists. Items come out sorted by group and
// then address.
TEST(CheckOptions, NumbersLimitsAndDefaults) {
  struct Case {
    Args args;
    std::uint32_t hold, workers;
    std::optional<std::uint16_t> rest;
  };
  // Readable numbers are held within limits: hold 50 becomes 120 and 5000 becomes 3000, workers 0
  // becomes 1 and 99 becomes 16. Unreadable ones give the default: "-5", a lone "+" and
  // 99999999999 all leave hold at 300, although "+500" is accepted. A port above 65535 counts as
  // not given, and of two --rest options the first wins.
  const Case cases[] = {
      {{}, 300, 4, std::nullopt},
      {{"--hold", "50"}, 120, 4, std::nullopt},
      {{"--hold", "5000"}, 3000, 4, std::nullopt},
      {{"--hold", "-5"}, 300, 4, std::nullopt},
      {{"--hold", "+"}, 300, 4, std::nullopt},
      {{"--hold", "+500"}, 500, 4, std::nullopt},
      {{"--hold", "99999999999"}, 300, 4, std::nullopt},
      {{"--workers", "0"}, 300, 1, std::nullopt},
      {{"--workers", "99"}, 300, 16, std::nullopt},
      {{"--workers", "x"}, 300, 4, std::nullopt},
      {{"--rest", "70000"}, 300, 4, std::nullopt},
      {{"--rest", "8081", "--rest", "9"}, 300, 4, 8081},
      {{"--hold"}, 300, 4, std::nullopt},
  };
  for (const Case& c : cases) {
    const CheckOptions o = parse_check_options(c.args);
    EXPECT_EQ(o.hold_ms, c.hold) << testing::PrintToString(c.args);
    EXPECT_EQ(o.workers, c.workers) << testing::PrintToString(c.args);
    EXPECT_EQ(o.rest, c.rest) << testing::PrintToString(c.args);
  }
}

TEST(CheckOptions, ReportPathHostAndFilter) {
  const CheckOptions plain = parse_check_options({"out.txt", "--yes", "--hold", "50"});
  EXPECT_EQ(plain.report_path, "out.txt");
  EXPECT_TRUE(plain.yes);
  EXPECT_FALSE(plain.all);
  EXPECT_EQ(plain.hold_ms, 120u);
  EXPECT_EQ(plain.host, "127.0.0.1");
  EXPECT_FALSE(plain.only);

  EXPECT_EQ(parse_check_options({"x"}).report_path, "x");
  // Only the first argument can be the report path; a plain word after an option is not taken for
  // it.
  EXPECT_EQ(parse_check_options({"--yes", "x"}).report_path, "");
  EXPECT_EQ(parse_check_options({"--only", "Layers/1/"}).only, "layers/1/");
  // A missing value and an empty one both leave the filter unset, so no filter applies, rather
  // than one that matches nothing.
  EXPECT_FALSE(parse_check_options({"--all", "--only"}).only);
  EXPECT_FALSE(parse_check_options({"--only", ""}).only);
  // --all is found wherever it stands, even where the value of --only would be.
  EXPECT_TRUE(parse_check_options({"--only", "--all"}).all);
  // Unlike the filter, the host is kept exactly as given: an empty text stays empty and spaces are
  // not trimmed. Only a missing value falls back to the default.
  EXPECT_EQ(parse_check_options({"--host", ""}).host, "");
  EXPECT_EQ(parse_check_options({"--host"}).host, "127.0.0.1");
  EXPECT_EQ(parse_check_options({"--host", " h "}).host, " h ");
}

TEST(KindKey, SameParameterElsewhereSharesAKey) {
  // The style comes from these two flags alone; with neither set, a clip connect counts as Normal.
  resparam::Param toggle, piano, plain;
  toggle.toggle = true;
  piano.piano = true;
  struct Case {
    const char* address;
    const resparam::Param* param;
    const char* key;
  };
  // Numbers after layers, clips, groups, columns and decks become "#", and so does an empty
  // segment, while "x" stays. Only clip connects carry the style, so a toggle and a piano clip are
  // separate kinds. An effect loses its trailing number, blur2 becoming blur. A dashboard link is
  // folded only with a single digit: link3 becomes link#, but link12 remains its own kind.
  const Case cases[] = {
      {"/composition/layers/3/clips/12/connect", &toggle, "/composition/layers/#/clips/#/connect [Toggle]"},
      {"/composition/layers/1/clips/2/connect", &piano, "/composition/layers/#/clips/#/connect [Piano]"},
      {"/composition/layers/1/clips/2/connect", &plain, "/composition/layers/#/clips/#/connect [Normal]"},
      {"/composition/layers/2/video/effects/blur2/effect/radius", &plain,
       "/composition/layers/#/video/effects/blur/effect/radius"},
      {"/composition/groups/1/columns/4/connect", &plain, "/composition/groups/#/columns/#/connect"},
      {"/composition/dashboard/link3", &plain, "/composition/dashboard/link#"},
      {"/composition/dashboard/link12", &plain, "/composition/dashboard/link12"},
      {"/composition/layers/x/clear", &plain, "/composition/layers/x/clear"},
      {"/composition/layers//clear", &plain, "/composition/layers/#/clear"},
      {"/composition/decks/2/select", &plain, "/composition/decks/#/select"},
      {"/composition/video/effects/", &plain, "/composition/video/effects/"},
  };
  for (const Case& c : cases) EXPECT_EQ(kind_key(c.address, *c.param), c.key) << c.address;
}

TEST(EventGroup, ByAddressShape) {
  struct Case {
    const char* address;
    std::optional<std::uint8_t> group;
  };
  // Clip connects are 1, column connects 3, and what reaches across the composition, a deck or a
  // group's layers is 4; the other events are 2. A layer clear has no group here, although
  // select_items places it in group 2 when it can be tested.
  const Case cases[] = {
      {"/composition/layers/1/clips/2/connect", 1},
      {"/composition/connectnextcolumn", 4},
      {"/composition/disconnectall", 4},
      {"/composition/decks/3/select", 4},
      {"/composition/columns/2/connect", 3},
      {"/composition/columns/2/select", 2},
      {"/composition/layers/4/clear", std::nullopt},
      {"/composition/groups/1/disconnectlayers", 4},
      {"/composition/groups/1/select", 2},
      {"/composition/groups/1/columns/2/connect", 3},
      {"/composition/groups/1/columns/2/selecta", 2},
      {"/composition/layers/1/connectnextclip", 2},
      {"/composition/tempocontroller/tempo_tap", 2},
  };
  for (const Case& c : cases) EXPECT_EQ(event_group(c.address), c.group) << c.address;
}

class Selecting : public ::testing::Test {
 protected:
  // Goes through the same parser that the selection relies on, so the tests start from JSON and
  // not from hand-built structures.
  static resolume::Composition generated(compositions::Spec spec) {
    return resolume::parse_composition(compositions::make_composition(spec));
  }
  // A map would hide an address listed twice; the strict comparison of neighbours in the sorting
  // test catches that.
  static std::map<std::string, std::uint8_t> groups_of(const Selection& sel) {
    std::map<std::string, std::uint8_t> out;
    for (const CheckItem& item : sel.items) out[item.address] = item.group;
    return out;
  }
  // Keeps the order of the selection, so comparing with a list checks the order as well as the
  // content.
  static std::vector<std::string> addresses_in(const Selection& sel, std::uint8_t group) {
    std::vector<std::string> out;
    for (const CheckItem& item : sel.items)
      if (item.group == group) out.push_back(item.address);
    return out;
  }
};

TEST_F(Selecting, OneOfEachKindSortedIntoGroups) {
  compositions::Spec spec;
  spec.layers = 3;
  spec.clips = 4;
  spec.decks = 2;
  spec.groups = 1;
  const resolume::Composition comp = generated(spec);
  const Selection sel = select_items(comp, CheckOptions{});
  // Generated clips are normal, toggle and piano in turn: one connect of each style.
  EXPECT_EQ(addresses_in(sel, 1), (std::vector<std::string>{"/composition/layers/1/clips/1/connect",
                                                            "/composition/layers/1/clips/2/connect",
                                                            "/composition/layers/1/clips/3/connect"}));
  // Composition columns and group columns have different keys, so one of each is taken.
  EXPECT_EQ(addresses_in(sel, 3), (std::vector<std::string>{"/composition/columns/1/connect",
                                                            "/composition/groups/1/columns/1/connect"}));
  const auto groups = groups_of(sel);
  EXPECT_EQ(groups.at("/composition/decks/1/select"), 4);
  // Deck 2 has the same key as deck 1, decks/#/select, and the first one found stands for the
  // kind.
  EXPECT_FALSE(groups.contains("/composition/decks/2/select"));
  EXPECT_EQ(groups.at("/composition/layers/1/clear"), 2);
  EXPECT_EQ(groups.at("/composition/layers/1/video/effects/blur/effect/radius"), 0);
  EXPECT_EQ(groups.at("/composition/tempocontroller/tempo"), 0);
  EXPECT_FALSE(groups.contains("/composition/layers/2/master"));
  EXPECT_FALSE(groups.contains("/composition/layers/1/video/color"));  // a colour is never pressed

  // Sorted by group, then address; the order is the position.
  for (std::size_t i = 0; i < sel.items.size(); ++i) {
    EXPECT_EQ(sel.items[i].order, i);
    if (i == 0) continue;
    EXPECT_LE(sel.items[i - 1].group, sel.items[i].group);
    if (sel.items[i - 1].group == sel.items[i].group) {
      // Strictly less, not just less or equal: the same address twice in a group would fail here.
      EXPECT_LT(sel.items[i - 1].address, sel.items[i].address);
    }
  }
  // A layer clear reads the first normal clip it connects first.
  const auto clear =
      std::ranges::find(sel.items, std::string("/composition/layers/1/clear"), &CheckItem::address);
  // The iterator is read below, so a missing item must end the test here.
  ASSERT_NE(clear, sel.items.end());
  EXPECT_EQ(clear->prepare_address, "/composition/layers/1/clips/1/connect");
  // Once cleared, the clip is off both while the button is held and after its release, so 0 is
  // expected each time.
  EXPECT_EQ(clear->expected_held, 0.0);
  EXPECT_EQ(clear->expected_released, 0.0);
  // A clear has no value of its own to read. The id watched is that of the connected state of the
  // clip prepared for it.
  EXPECT_EQ(clear->id, comp.index.find("/composition/layers/1/clips/1/connected")->id);
  // Events without a watched parameter are only sent, once per kind.
  const auto sent = std::ranges::find(sel.send_only, std::string("/composition/layers/1/connectnextclip"),
                                      &SendOnlyItem::address);
  EXPECT_NE(sent, sel.send_only.end());
  // The same event on layer 2 is of a kind already listed.
  EXPECT_EQ(std::ranges::count(sel.send_only, std::string("/composition/layers/2/connectnextclip"),
                               &SendOnlyItem::address),
            0);
}

TEST_F(Selecting, AllTakesEveryParameterAndOnlyFilters) {
  compositions::Spec spec;
  spec.layers = 12;
  spec.clips = 3;
  const resolume::Composition comp = generated(spec);
  CheckOptions all;
  all.all = true;
  const Selection every = select_items(comp, all);
  // 12 layers with 3 clips make 36 connects; without --all there would be one for each clip style.
  EXPECT_EQ(addresses_in(every, 1).size(), 36u);
  EXPECT_TRUE(groups_of(every).contains("/composition/layers/7/master"));

  CheckOptions only;
  // The closing slash keeps layer 11 out: "layers/1/" does not occur in
  // "/composition/layers/11/clear". The text may stand anywhere in the address, not only at its
  // start.
  only.only = "layers/1/";
  const Selection one = select_items(comp, only);
  const auto groups = groups_of(one);
  EXPECT_TRUE(groups.contains("/composition/layers/1/clear"));
  EXPECT_FALSE(groups.contains("/composition/layers/11/clear"));
  for (const CheckItem& item : one.items) EXPECT_NE(item.address.find("layers/1/"), std::string::npos);
  for (const SendOnlyItem& item : one.send_only) EXPECT_NE(item.address.find("layers/1/"), std::string::npos);
}

TEST_F(Selecting, LayerClearWithoutANormalClipIsOnlySent) {
  compositions::Spec spec;
  // Three clips give one of each style, normal, toggle and piano, so changing the first leaves no
  // normal clip.
  spec.layers = 1;
  spec.clips = 3;
  nlohmann::json doc = compositions::make_composition(spec);
  // Clip 1 becomes a toggle clip: the layer has a toggle and a piano clip, and clip 2 is empty.
  doc["layers"][0]["clips"][0]["triggerstyle"]["index"] = 1;
  doc["layers"][0]["clips"][0]["triggerstyle"]["value"] = "Toggle";
  doc["layers"][0]["clips"][1]["connected"]["value"] = "Empty";
  doc["layers"][0]["clips"][1]["connected"]["index"] = 0;
  const Selection sel = select_items(resolume::parse_composition(doc), CheckOptions{});
  // Without a normal clip to connect first, nothing would show that the clear worked, so it cannot
  // be a tested item. The count below makes sure it is still sent, and only once.
  EXPECT_FALSE(groups_of(sel).contains("/composition/layers/1/clear"));
  EXPECT_EQ(
      std::ranges::count(sel.send_only, std::string("/composition/layers/1/clear"), &SendOnlyItem::address),
      1);
}

TEST_F(Selecting, AValueWithoutIdIsNeitherTestedNorListedAndTakesItsKind) {
  // The unchanged document is checked first. It shows that solo is normally tested, so its absence
  // later comes from the erased id.
  nlohmann::json doc = compositions::make_composition(compositions::Spec{});
  EXPECT_TRUE(groups_of(select_items(resolume::parse_composition(doc), CheckOptions{}))
                  .contains("/composition/layers/1/solo"));
  // Without its id, layer 1's switch still takes the kind: layer 2's is not tested either.
  doc["layers"][0]["solo"].erase("id");
  const Selection sel = select_items(resolume::parse_composition(doc), CheckOptions{});
  for (const CheckItem& item : sel.items) EXPECT_FALSE(item.address.ends_with("/solo")) << item.address;
  for (const SendOnlyItem& item : sel.send_only)
    EXPECT_FALSE(item.address.ends_with("/solo")) << item.address;
}

TEST_F(Selecting, ACompositionWithoutCandidatesGivesNothing) {
  // A null document is accepted and yields two empty lists: not even composition-wide events such
  // as disconnectall are offered.
  const Selection sel = select_items(resolume::parse_composition(nlohmann::json()), CheckOptions{});
  EXPECT_TRUE(sel.items.empty());
  EXPECT_TRUE(sel.send_only.empty());
}

}  // namespace
}  // namespace tamrix::rescheck
