/*
 * Checks which entries of a parameter index are listed for one node of the address tree, and in
 * what order. The fixture indexes a composition with many kinds of node, and the tests compare the
 * complete list of addresses for a layer, an effect, a clip, a group or the composition. What is
 * left out matters as much as what is listed: secondary entries, and entries shown with a nearer
 * node, such as a layer's clips and effects. The last test passes listed addresses on to the
 * recogniser together with the same index.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resparam/params_under.hpp"
#include "resparam/recognize.hpp"
#include "compositions/compositions.hpp"
#include "json/json_tree.hpp"
#include "resparam/known_params.hpp"

using namespace tamrix;
using resparam::Param;

namespace {

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::string> addresses(const std::vector<Param>& params) {
  std::vector<std::string> out;
  for (const auto& p : params) out.push_back(p.address);
  return out;
}

class ParamsUnderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The known parameters outlive a single test, so they are emptied before the index is built
    // and again in TearDown.
    resparam::set_known({});
    auto doc = json::Tree::parse(compositions::every_kind_composition());
    // A fatal failure here leaves SetUp before the empty result is dereferenced, and GoogleTest
    // then skips the test body.
    ASSERT_TRUE(doc);
    // The tree ends with this function, while the index is used throughout the test.
    index = resparam::index_composition(doc->root());
  }
  void TearDown() override { resparam::set_known({}); }

  std::vector<std::string> under(std::string_view node) const {
    return addresses(resparam::params_under(index, node));
  }

  resparam::ParamIndex index;
};

}  // namespace

// The layer's audio and video parameters are listed with it, but its clips and effects are not,
// although the index holds entries below both.
TEST_F(ParamsUnderTest, Layer) {
  const std::string L = "/composition/layers/1/";
  EXPECT_EQ(under("/composition/layers/1"),
            (std::vector<std::string>{L + "audio/volume", L + "bypassed", L + "clear", L + "connectnextclip",
                                      L + "connectprevclip", L + "master", L + "select", L + "video/opacity",
                                      L + "video/width"}));
}

// Each control is listed once, at its primary address. The index also holds "blur/amount" and
// "blur/mixer/opacity", but as secondary entries, so only "effect/amount" and "opacity" appear.
TEST_F(ParamsUnderTest, Effect) {
  const std::string E = "/composition/layers/1/video/effects/blur/";
  EXPECT_EQ(under("/composition/layers/1/video/effects/blur"),
            (std::vector<std::string>{E + "bypassed", E + "effect/advanced/quality", E + "effect/amount",
                                      E + "effect/blursize", E + "mixer/blendmode", E + "opacity"}));
}

TEST_F(ParamsUnderTest, ClipWithMixedCaseAndSlash) {
  const std::string C = "/composition/layers/1/clips/1/";
  // "transport/position" is an entry itself and also the parent of another one, and both are
  // listed. The secondary "triggerstyle" and "transport/controls/speed" are missing.
  const std::vector<std::string> expected = {C + "cliptarget",
                                             C + "cliptriggerstyle",
                                             C + "connect",
                                             C + "connected",
                                             C + "select",
                                             C + "selected",
                                             C + "transport/position",
                                             C + "transport/position/behaviour/speed",
                                             C + "video/opacity"};
  // Blanks around the node, letter case and any number of closing slashes make no difference to
  // the result.
  EXPECT_EQ(under(" /Composition/Layers/1/Clips/1/ "), expected);
  EXPECT_EQ(under("/composition/layers/1/clips/1///"), expected);
  // An empty slot has only its three entries.
  EXPECT_EQ(under("/composition/layers/1/clips/3").size(), 3u);
}

// The composition's list stops at its own controls, tempo and background: layers, columns, decks,
// groups and video effects have entries in the index but are not shown here.
TEST_F(ParamsUnderTest, Composition) {
  const std::string P = "/composition/";
  EXPECT_EQ(under("/composition"), (std::vector<std::string>{P + "bypassed",
                                                             P + "connectnextcolumn",
                                                             P + "connectprevcolumn",
                                                             P + "crossfader/behaviour",
                                                             P + "crossfader/phase",
                                                             P + "disconnectall",
                                                             P + "master",
                                                             P + "name",
                                                             P + "selectnextdeck",
                                                             P + "selectprevdeck",
                                                             P + "speed",
                                                             P + "tempocontroller/resync",
                                                             P + "tempocontroller/tempo",
                                                             P + "tempocontroller/tempodec",
                                                             P + "tempocontroller/tempodividetwo",
                                                             P + "tempocontroller/tempoinc",
                                                             P + "tempocontroller/tempomultiplytwo",
                                                             P + "tempocontroller/tempopull",
                                                             P + "tempocontroller/tempopush",
                                                             P + "tempocontroller/tempotap",
                                                             P + "video/background",
                                                             P + "video/background/palette/colors"}));
}

TEST_F(ParamsUnderTest, GroupsAndTheirColumns) {
  // A further entry below a group's column: shown with the column, not with the group.
  Param extra;
  extra.address = "/composition/groups/1/columns/2/name";
  extra.ptype = resparam::PType::text;
  // GoogleTest builds a new fixture object for each test, so this extra entry does not reach the
  // others.
  index.put(extra);
  const std::string G = "/composition/groups/1/";
  // Unlike the composition, a group does list the "connect" of its columns. That entry therefore
  // shows up under both the group and the column, while "name" shows up only under the column.
  EXPECT_EQ(under("/composition/groups/1"),
            (std::vector<std::string>{G + "clear", G + "columns/1/connect", G + "columns/2/connect",
                                      G + "connectnextcolumn", G + "connectprevcolumn",
                                      G + "disconnectlayers", G + "master", G + "select"}));
  EXPECT_EQ(under("/composition/groups/1/columns/2"),
            (std::vector<std::string>{G + "columns/2/connect", G + "columns/2/name"}));
}

TEST_F(ParamsUnderTest, NoSuchNodeAndEverything) {
  EXPECT_TRUE(under("/composition/layers/7").empty());
  EXPECT_TRUE(under("/composition/lay").empty());  // a node is a whole piece, not a text prefix
  EXPECT_TRUE(resparam::params_under(resparam::ParamIndex{}, "/composition").empty());
  // A node with no pieces left after trimming stands for the whole index, but the same exclusions
  // still apply.
  for (const char* node : {"", "/", "  "}) {
    const std::vector<std::string> all = under(node);
    // Without this check an empty list would pass everything that follows, since the loop would
    // have nothing to look at.
    EXPECT_FALSE(all.empty());
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    for (const auto& a : all) {
      EXPECT_EQ(a.find("/clips/"), std::string::npos) << a;
      EXPECT_EQ(a.find("effects/"), std::string::npos) << a;
      // The address came from this index, so the lookup has a record to return.
      EXPECT_FALSE(index.find(a)->secondary) << a;
    }
  }
}

TEST_F(ParamsUnderTest, RecognisedInOrderLikeTheCommand) {
  // The command recognises each listed address in turn: every one is an exact hit.
  for (const auto& p : resparam::params_under(index, "/composition/layers/1")) {
    const resparam::Recognition r = resparam::recognize(p.address, &index);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.param.exact) << p.address;
    // The whole record is compared, not just the address, so the listing and the recogniser must
    // agree on every field that equality covers.
    EXPECT_EQ(r.param, p);
  }
}
