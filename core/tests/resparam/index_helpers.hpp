#pragma once
// Shared by the tests of the parameter index and of the composition reader: documents from
// text, lookups that report a missing entry, and the stored records in order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "resparam/known_params.hpp"
#include "resparam/param_index.hpp"

namespace tamrix::resparam::index_helpers {

inline const std::string kDot = " \u00b7 ";

inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << (v ? "" : v.error());
  return v ? *v : json::Value();
}

inline ParamIndex index_of(std::string_view text) { return resparam::index_composition(parse(text)); }

inline Param at(const ParamIndex& index, const std::string& key) {
  std::optional<Param> p = index.find(key);
  if (!p) {
    ADD_FAILURE() << "no entry " << key;
    return {};
  }
  return *p;
}

// Every stored record, in the index's order.
inline std::vector<Param> all(const ParamIndex& index) {
  std::vector<Param> out;
  for (const ParamIndex::Ref p : index) out.push_back(p.param());
  return out;
}

inline std::size_t primaries(const ParamIndex& index) {
  std::size_t n = 0;
  for (const ParamIndex::Ref p : index) n += p.secondary() ? 0 : 1;
  return n;
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override { resparam::set_known({}); }
  void TearDown() override { resparam::set_known({}); }
};

}  // namespace tamrix::resparam::index_helpers
