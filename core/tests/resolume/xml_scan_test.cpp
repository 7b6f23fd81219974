/*
 * Exercises the text scanner on well-formed, broken and very large input. It cuts raw pieces out
 * of the text without building a document tree: xml_elements and shortcut_blocks find tags,
 * xml_attributes splits a piece into pairs, and xml_attr and xml_attr_flag look values up in those
 * pairs. Broken input gives fewer or shorter results, not an error.
 */
#include <gtest/gtest.h>

#include "resolume/xml_scan.hpp"

using namespace tamrix::resolume;

TEST(XmlElements, FindsTagsAndSkipsLongerNames) {
  const std::string text =
      R"(<Root><InputDevice a="1"/><Input port="7000"/><Input	x='2'>body</Input><Input/><Input>)"
      R"(<Inputs b="3"/><Input)";
  auto e = xml_elements(text, "Input");
  // Each result is the raw text between the tag name and ">", with the leading space and the slash
  // of a self-closing tag still in it. InputDevice and Inputs are longer names and do not match,
  // and the last "<Input" has no ">" and is left out.
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0], R"( port="7000"/)");
  EXPECT_EQ(e[1], "\tx='2'");
  EXPECT_EQ(e[2], "/");
  EXPECT_EQ(e[3], "");
  EXPECT_TRUE(xml_elements(text, "Output").empty());
  EXPECT_TRUE(xml_elements("<Input a='1'", "Input").empty());  // no closing ">"
  EXPECT_TRUE(xml_elements("", "Input").empty());
}

TEST(XmlAttributes, NamesQuotesAndEntities) {
  // A value without quotes and an "=" without a name are skipped, and scanning goes on after them.
  // The last value never closes, so it runs to the end of the text.
  auto a = xml_attributes(R"( a="1" b = 'two' c  =  "x y" d.e-f:g_h="4" =junk i=noquote j="5" k="un)");
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0], (Attr{"a", "1"}));
  EXPECT_EQ(a[1], (Attr{"b", "two"}));
  EXPECT_EQ(a[2], (Attr{"c", "x y"}));
  EXPECT_EQ(a[3], (Attr{"d.e-f:g_h", "4"}));
  EXPECT_EQ(a[4], (Attr{"j", "5"}));
  EXPECT_EQ(a[5], (Attr{"k", "un"}));

  // A tab or line break between a name and "=" drops the name.
  auto b = xml_attributes("p\t=\"1\" q\n=\"2\" r=\"3\"");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0], (Attr{"r", "3"}));

  // Entities are decoded in a single pass: "&amp;lt;" becomes "&lt;" and not "<". Numeric and
  // unknown entities stay as written.
  const std::pair<const char*, const char*> entities[] = {
      {R"(v="&amp;lt;")", "&lt;"},           {R"(v="&amp;")", "&"}, {R"(v="&quot;&apos;&lt;&gt;")", "\"'<>"},
      {R"(v="&#65;&nbsp;")", "&#65;&nbsp;"}, {R"(v="a&b")", "a&b"}, {R"(v='say "hi"')", "say \"hi\""},
  };
  for (const auto& [in, out] : entities) {
    auto l = xml_attributes(in);
    ASSERT_EQ(l.size(), 1u) << in;
    EXPECT_EQ(l[0].second, out) << in;
  }

  auto dup = xml_attributes(R"(x="1" x="2")");
  ASSERT_EQ(dup.size(), 2u);
  // Duplicates stay in the list in order, and the lookup returns a pointer to the first, or null
  // when the name is absent. Names are compared with case.
  EXPECT_EQ(*xml_attr(dup, "x"), "1");
  EXPECT_EQ(xml_attr(dup, "X"), nullptr);
  EXPECT_TRUE(xml_attributes("").empty());
  EXPECT_TRUE(xml_attributes("name").empty());
  EXPECT_TRUE(xml_attributes("name = ").empty());
}

TEST(XmlAttrFlag, FirstNameThenSecond) {
  auto l = xml_attributes(R"(Enabled=" TRUE " enabled="0")");
  EXPECT_TRUE(xml_attr_flag(l, "Enabled", "enabled"));
  // The first name decides whenever it is present, so enabled="0" wins here although the other
  // attribute is true.
  EXPECT_FALSE(xml_attr_flag(l, "enabled", "Enabled"));
  EXPECT_TRUE(xml_attr_flag(xml_attributes(R"(enabled="1")"), "Enabled", "enabled"));
  EXPECT_FALSE(xml_attr_flag(xml_attributes(R"(enabled="yes")"), "Enabled", "enabled"));
  EXPECT_FALSE(xml_attr_flag(xml_attributes(R"(other="1")"), "Enabled", "enabled"));
}

TEST(ShortcutBlocks, WalksBlocksAndUnclosedTail) {
  const std::string t = R"(<Shortcut a="1"><x/></Shortcut><Shortcutx/><Shortcut b="2">tail)";
  auto b = shortcut_blocks(t);
  ASSERT_EQ(b.size(), 2u);
  // Here the attributes are trimmed, unlike the pieces from xml_elements. The body starts at the
  // block's own opening tag and stops before the closing one.
  EXPECT_EQ(b[0].attrs, R"(a="1")");
  EXPECT_EQ(b[0].body, R"(<Shortcut a="1"><x/>)");
  EXPECT_EQ(b[1].attrs, R"(b="2")");
  EXPECT_EQ(b[1].body, R"(<Shortcut b="2">tail)");
  // Without any ">" the rest of the text is taken as attributes, and the block is still reported.
  auto c = shortcut_blocks("<Shortcut no end");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].attrs, "no end");
}

TEST(Scanner, HugeAndHostileTextIsLinear) {
  // 200k elements, and a long run of "<" that never closes: both finish quickly.
  std::string big;
  big.reserve(6'000'000);
  for (int i = 0; i < 200000; ++i) big += "<Input port=\"" + std::to_string(i % 65536) + "\"/>";
  EXPECT_EQ(xml_elements(big, "Input").size(), 200000u);
  // Searching to the end again from each "<" would take quadratic time, about 2 × 10^12 steps for
  // this text.
  std::string hostile(2'000'000, '<');
  EXPECT_TRUE(xml_elements(hostile, "Input").empty());
  std::string quotes = "a=\"" + std::string(2'000'000, 'x');
  EXPECT_EQ(xml_attributes(quotes).size(), 1u);
  std::string shortcuts;
  for (int i = 0; i < 100000; ++i) shortcuts += "<Shortcut ";
  EXPECT_EQ(shortcut_blocks(shortcuts).size(), 1u);  // the first block runs to the end
}
