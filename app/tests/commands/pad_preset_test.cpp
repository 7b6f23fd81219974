// The reply of `pad_preset`: the ready-made set in the settings' language.
#include <gtest/gtest.h>

#include "commands/bodies.hpp"
#include "engine/engine_fixture.hpp"

using namespace tamrix;
using namespace tamrix::commands;

// Calls pad_preset_body directly, with no dispatcher, after pinning the language to "en", since
// the expected name is the English one.
TEST(DefaultPads, PresetReplyInTheSettingsLanguage) {
  EngineFixture f;
  f.engine->settings.with([](Settings& s) { s.lang = "en"; });
  auto reply = pad_preset_body(*f.engine, "classic");
  ASSERT_TRUE(reply.is_array());
  ASSERT_EQ(reply.size(), 8u);
  EXPECT_EQ(reply[0]["name"], "Accents");
  EXPECT_EQ(reply[0]["rule"]["min"].get<double>(), static_cast<double>(0.45f));
  // The rule holds a float, so 0.45 widens to the nearest float's value and prints with these
  // digits.
  EXPECT_EQ(reply[0]["rule"]["min"].dump(), "0.44999998807907104");
  EXPECT_EQ(reply[0]["rule"].size(), 18u);
  EXPECT_EQ(reply[0].size(), 15u);
  EXPECT_EQ(reply[0]["floatFrom"].get<double>(), 1.0);
  EXPECT_EQ(reply[0]["mode"], "trigger");
}
