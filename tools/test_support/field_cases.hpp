#pragma once
// Key-by-key checks of a record reader against the record's written object: every key left out
// (an error naming it when required, the default value otherwise), every key given twice (an
// error at the repeated key) and keys the record does not declare (skipped).
#include <gtest/gtest.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrix::test_support {

// A reader of the one element of a list: the list reader's error, "not one element" when it read
// another count, else that element.
template <class F>
auto only_element(F read_list) {
  return [read_list](std::string_view text)
             -> std::expected<typename decltype(read_list(text))::value_type::value_type, std::string> {
    auto list = read_list(text);
    if (!list) return std::unexpected(list.error());
    if (list->size() != 1) return std::unexpected(std::string("not one element"));
    return list->front();
  };
}

struct Member {
  std::string key;
  std::string value;  // compact JSON text
};

// The members of one written object, in the order written.
inline std::vector<Member> members_of(std::string_view object_text) {
  std::vector<Member> out;
  const auto object = nlohmann::ordered_json::parse(object_text);
  for (const auto& [key, value] : object.items()) out.push_back({key, value.dump()});
  return out;
}

inline std::string object_of(const std::vector<Member>& members) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ',';
    out += nlohmann::json(members[i].key).dump() + ":" + members[i].value;
  }
  return out + "}";
}

// A reader of one record's object text, which it takes between `before` and `after` (a list
// reader takes "[" object "]").
template <class R>
struct FieldCases {
  std::function<std::expected<R, std::string>(std::string_view)> read;
  std::string sample_text;   // the writer's text of a record with no field at its default
  std::string default_text;  // the writer's text of the default record
  std::set<std::string> required;
  std::string before;      // text put before the object
  std::string after;       // text put after it
  bool duplicates = true;  // false for readers of parsed values, where a repeated key cannot reach
};

template <class R>
void check_field_cases(const FieldCases<R>& c) {
  const auto text_of = [&](const std::vector<Member>& m) { return c.before + object_of(m) + c.after; };
  const std::vector<Member> sample = members_of(c.sample_text);
  const std::vector<Member> defaults = members_of(c.default_text);
  ASSERT_EQ(sample.size(), defaults.size());
  const auto whole = c.read(text_of(sample));
  ASSERT_TRUE(whole) << whole.error();

  for (std::size_t i = 0; i < sample.size(); ++i) {
    const std::string& key = sample[i].key;
    ASSERT_EQ(key, defaults[i].key);
    SCOPED_TRACE("key " + key);

    // Left out.
    std::vector<Member> without = sample;
    without.erase(without.begin() + static_cast<std::ptrdiff_t>(i));
    const std::string text = text_of(without);
    const auto read = c.read(text);
    if (c.required.contains(key)) {
      ASSERT_FALSE(read);
      // The object's closing brace is where the reader finds the key missing.
      const std::size_t column = c.before.size() + object_of(without).size();
      EXPECT_EQ(read.error(), "missing field `" + key + "` at line 1 column " + std::to_string(column));
    } else {
      ASSERT_TRUE(read) << read.error();
      std::vector<Member> with_default = sample;
      with_default[i].value = defaults[i].value;
      const auto expected = c.read(text_of(with_default));
      ASSERT_TRUE(expected) << expected.error();
      EXPECT_TRUE(*read == *expected);
      EXPECT_FALSE(*read == *whole) << "the sample must differ from the default in every field";
    }

    if (!c.duplicates) continue;
    // Given twice: refused at the closing quote of the second key.
    std::vector<Member> twice = sample;
    twice.push_back(sample[i]);
    const std::string twice_text = text_of(twice);
    const auto repeated = c.read(twice_text);
    ASSERT_FALSE(repeated);
    const std::size_t quote =
        c.before.size() + object_of(sample).size() - 1 + 1 + nlohmann::json(key).dump().size() - 1;
    EXPECT_EQ(repeated.error(),
              "duplicate field `" + key + "` at line 1 column " + std::to_string(quote + 1));
  }

  // Keys the record does not declare, of any shape, are read over.
  std::vector<Member> extra = sample;
  extra.insert(extra.begin(), Member{"notAField", R"({"a":[1,null,"x"]})"});
  extra.push_back(Member{"", "[]"});
  std::string upper = sample.front().key;
  upper[0] = static_cast<char>(upper[0] >= 'a' && upper[0] <= 'z' ? upper[0] - 'a' + 'A' : upper[0] + 1);
  extra.push_back(Member{upper, "null"});
  const auto skipped = c.read(text_of(extra));
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_TRUE(*skipped == *whole);
}

}  // namespace tamrix::test_support
