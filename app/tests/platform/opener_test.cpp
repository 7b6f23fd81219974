/*
 * Starts a named program with a path and checks that the result tells whether it started, not
 * whether the path exists.
 */
#include "platform/opener.hpp"

#include <gtest/gtest.h>

namespace {

using tamrix::platform::open_with_system;

TEST(Opener, StartsTheProgramWithThePathOrSaysItCouldNot) {
  EXPECT_TRUE(
      open_with_system("/path/that/does/not/exist", "true"));  // the opener reports such problems itself
  EXPECT_FALSE(open_with_system("/tmp", "tamrix-no-such-opener-program"));
  // The length of 7 keeps the zero byte and the text after it in the view.
  EXPECT_FALSE(open_with_system(std::string_view("/tmp\0/x", 7), "true"));
}

}  // namespace
