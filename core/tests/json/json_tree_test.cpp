#include "json/json_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tamrix::json {
namespace {

// The tree of a text must be the same document as the value the record reader makes of it:
// same kinds, same members in the same (byte) order, the later of two equal keys kept.
TEST(JsonTree, TextReadsAsTheSameDocumentAsAValue) {
  const char* texts[] = {
      R"(null)",
      R"(true)",
      R"(-0.0)",
      R"(18446744073709551615)",
      R"(-9223372036854775808)",
      R"(123456789012345678901234567890)",
      R"("a\"b\\c\u00e9\ud83d\ude00\n")",
      R"([])",
      R"({})",
      R"([1, -2, 3.5, "x", [[]], {"k": null}])",
      R"({"b": 1, "a": 2, "c": {"z": [1], "y": false}})",
      R"({"k": 1, "j": 0, "k": 2, "k": {"last": true}})",
      R"({"\u00e9": 1, "z": 2, "Z": 3, "": 4, "a\u0000b": 5, "a": 6})",
  };
  for (const char* text : texts) {
    const auto value = json::parse(text);
    ASSERT_TRUE(value) << text;
    const auto tree = Tree::parse(text);
    ASSERT_TRUE(tree) << text << ": " << tree.error();
    EXPECT_EQ(dump(tree->root()), json::dump(*value)) << text;
    EXPECT_EQ(dump(Tree::of(*value).root()), json::dump(*value)) << text;
  }
}

TEST(JsonTree, FailuresAreTheRecordReadersOwn) {
  std::string too_deep(513, '[');
  too_deep += std::string(513, ']');
  const std::string texts[] = {
      "",        "{",   R"({"a": })", R"([1,])", R"({"a" 1})",         "[1] x",
      R"("abc)", "tru", "01",         too_deep,  R"({"a": "\ud800"})",
  };
  for (const auto& text : texts) {
    const auto value = json::parse(text);
    ASSERT_FALSE(value) << text;
    const auto tree = Tree::parse(text);
    ASSERT_FALSE(tree) << text;
    EXPECT_EQ(tree.error(), value.error()) << text;
  }
  // Exactly at the nesting bound is still read.
  std::string at_bound(512, '[');
  at_bound += std::string(512, ']');
  const auto tree = Tree::parse(at_bound);
  ASSERT_TRUE(tree);
  EXPECT_TRUE(deeper_than(tree->root(), 511));
  EXPECT_FALSE(deeper_than(tree->root(), 512));
}

TEST(JsonTree, LookupsAndScalars) {
  const auto tree =
      Tree::parse(R"({"n": -3, "u": 7, "f": 2.5, "s": "text", "b": true, "o": {"x": [10, 20]}})");
  ASSERT_TRUE(tree);
  const Node root = tree->root();
  EXPECT_TRUE(root.is_object());
  EXPECT_EQ(root.size(), 6u);
  EXPECT_EQ(root.find("n").as_i64(), -3);
  EXPECT_TRUE(root.find("n").is_number_integer());
  EXPECT_FALSE(root.find("n").is_number_unsigned());
  EXPECT_EQ(root.find("u").as_u64(), 7u);
  EXPECT_EQ(root.find("u").as_double(), 7.0);
  EXPECT_TRUE(root.find("f").is_number_float());
  EXPECT_EQ(root.find("f").as_double(), 2.5);
  EXPECT_EQ(root.find("f").as_i64(), 0);  // a float is no integer
  EXPECT_EQ(root.find("s").as_string(), "text");
  EXPECT_EQ(root.find("n").as_string(), "");
  EXPECT_TRUE(root.find("b").as_bool());
  EXPECT_EQ(root.find("o").find("x").at(1).as_u64(), 20u);

  // Absent values answer every question as absent, however they were reached.
  for (const Node missing : {root.find("nothing"), root.find("s").find("x"), root.find("o").find("x").at(2),
                             root.find("o").find("x").find("0"), Node()}) {
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.is_null());
    EXPECT_FALSE(missing.is_object());
    EXPECT_EQ(missing.size(), 0u);
    EXPECT_EQ(dump(missing), "null");
  }

  std::string keys;
  for (const auto& [k, v] : root.members()) keys += std::string(k) + (v.is_structured() ? "+" : "") + ",";
  EXPECT_EQ(keys, "b,f,n,o+,s,u,");
  EXPECT_EQ(root.key_at(3), "o");
  EXPECT_EQ(root.find("o").find("x").key_at(0), "");  // arrays have no keys
  std::size_t sum = 0;
  for (const Node e : root.find("o").find("x").elements()) sum += e.as_u64();
  EXPECT_EQ(sum, 30u);
}

TEST(JsonTree, EveryMemberOfObjectsLargeAndSmallIsFound) {
  for (int size : {0, 1, 2, 7, 8, 9, 10, 31, 100}) {
    Value v = Value::object();
    for (int i = 0; i < size; ++i) v["k" + std::to_string(i * 7 % 101)] = i;
    const Tree tree = Tree::of(v);
    for (int i = 0; i < size; ++i)
      EXPECT_EQ(tree.root().find("k" + std::to_string(i * 7 % 101)).as_u64(), static_cast<std::uint64_t>(i))
          << size;
    for (const char* absent : {"", "k", "a", "z", "k1000", "k5x"})
      EXPECT_FALSE(tree.root().find(absent).exists()) << size << " " << absent;
  }
}

TEST(JsonTree, ValuesNestedFarDeeperThanTextAreConvertedWithoutRecursion) {
  Value deep = Value::array();
  Value* at = &deep;
  for (int i = 0; i < 100000; ++i) {
    at->push_back(Value::object());
    at = &(*at)[0]["k"];
  }
  *at = 5;
  const Tree tree = Tree::of(deep);
  Node n = tree.root();
  EXPECT_TRUE(deeper_than(n, 1000));
  for (int i = 0; i < 100000; ++i) n = n.at(0).find("k");
  EXPECT_EQ(n.as_u64(), 5u);
}

// One tree read again and again, as the composition watcher does: every read gives the document
// a fresh parse gives, whatever the tree held before (larger, smaller, a failed read).
TEST(JsonTree, ReadingIntoAKeptTreeGivesEachTextsOwnDocument) {
  std::string large = "[";
  for (int i = 0; i < 200000; ++i) {
    if (i > 0) large += ',';
    large +=
        R"({"id": )" + std::to_string(i) + R"(, "name": "clip )" + std::to_string(i) + R"(", "on": true})";
  }
  large += "]";
  const std::string texts[] = {
      large,
      R"({"b": 1, "a": {"z": [1, 2], "y": "text"}, "a": {"kept": "later"}})",
      R"([1, 2)",  // fails: the tree holds null
      R"("only a string")",
      large,
      R"({"x": [[], {}, [{"k": -1.5}]]})",
      "{",
      "null",
  };
  Tree kept;
  for (const std::string& text : texts) {
    const auto fresh = Tree::parse(text);
    const auto read = kept.read(text);
    ASSERT_EQ(read.has_value(), fresh.has_value()) << text.substr(0, 40);
    if (!fresh) {
      EXPECT_EQ(read.error(), fresh.error());
      EXPECT_TRUE(kept.root().is_null());
      EXPECT_EQ(kept.root().size(), 0u);
      continue;
    }
    EXPECT_EQ(dump(kept.root()), dump(fresh->root())) << text.substr(0, 40);
  }
}

// The watcher empties its kept tree before each poll and reads the next reply into the same
// memory: an emptied tree holds null, and the reply read after it, whether longer or shorter
// than the one before, is exactly the document a fresh parse gives.
TEST(JsonTree, AnEmptiedTreeHoldsNullAndReadsTheNextTextWhole) {
  auto rows = [](int n, std::string_view word) {
    std::string text = R"({"rows": [)";
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += ',';
      text +=
          R"({"name": ")" + std::string(word) + std::to_string(i) + R"(", "v": )" + std::to_string(i) + "}";
    }
    return text + "]}";
  };
  Tree kept;
  kept.clear();
  EXPECT_TRUE(kept.root().is_null());
  for (const int n : {100000, 99999, 3, 100000, 0}) {
    ASSERT_TRUE(kept.read(rows(n, "long name of a row ")).has_value());
    kept.clear();
    EXPECT_TRUE(kept.root().is_null());
    EXPECT_EQ(kept.root().size(), 0u);
    const std::string text = rows(n, "r");
    const auto fresh = Tree::parse(text);
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE(kept.read(text).has_value());
    EXPECT_EQ(dump(kept.root()), dump(fresh->root())) << n;
  }
}

}  // namespace
}  // namespace tamrix::json
