#pragma once
// A JSON text a test writes inline, as a document; a text that does not read fails the test.
#include <gtest/gtest.h>

#include <string_view>

#include "json/json.hpp"

namespace tamrix::test_support {

inline json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error();
  return v ? *v : json::Value();
}

}  // namespace tamrix::test_support
