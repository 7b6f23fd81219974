// The test press through the test driver: the command reaches a loopback OSC listener, its
// release follows, and a target that does not read is refused.
#include <gtest/gtest.h>

#include "commands/driver_process.hpp"
#include "osc_peer/osc_peer.hpp"

namespace tamrix::fire::test {
namespace {

using namespace std::chrono_literals;
using tamrix::test::Driver;
using tamrix::test::Json;

TEST(TestPressDriver, PressAndReleaseReachTheListenerAndABadTargetIsRefused) {
  tamrix::test::TempDir tmp;
  oscpeer::OscListener listener;
  ASSERT_TRUE(listener.ok());
  Driver driver(tmp.path() / "data", {"TAMRIX_NO_RES_PREFS=1"});
  const std::string clip = "/composition/layers/1/clips/3/connect";
  const Json target = {{"id", "t1"},          {"kind", "osc"},           {"name", "Clip"},
                       {"host", "127.0.0.1"}, {"port", listener.port()}, {"address", clip}};

  Json out = driver.ask(1, "test_target", {{"target", target}});
  EXPECT_EQ(
      out["reply"],
      (Json{{"osc", {{{"address", clip}, {"host", "127.0.0.1"}, {"port", listener.port()}}}}, {"sent", 1}}));
  std::vector<oscpeer::Arrival> got = listener.wait_for(2, 5000ms);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].address, clip);
  EXPECT_DOUBLE_EQ(got[0].first, 1);
  EXPECT_DOUBLE_EQ(got[1].first, 0);

  // With a flash pad: the reply shows the arguments, the release follows the pad's hold. The
  // hold is measured from before the ask: the listener may stamp the press late under load.
  const auto asked = std::chrono::steady_clock::now();
  out = driver.ask(2, "test_target",
                   {{"target", target}, {"pad", {{"name", "Kick"}, {"mode", "flash"}, {"flashMs", 80}}}});
  EXPECT_EQ(out["reply"]["osc"][0]["args"], (Json::array({{{"type", "int"}, {"value", 1}}}))) << out;
  got = listener.wait_for(4, 5000ms);
  ASSERT_EQ(got.size(), 4u);
  using Ms = std::chrono::duration<double, std::milli>;
  EXPECT_GE(Ms(got[3].at - asked).count(), 79.0);

  out = driver.ask(3, "test_target", {{"target", "x"}});
  EXPECT_EQ(
      out.value("error", ""),
      "invalid args `target` for command `test_target`: invalid type: string \"x\", expected struct Target");
  out = driver.ask(4, "test_target", Json::object());
  EXPECT_TRUE(out.value("error", "").starts_with("invalid args `target` for command `test_target`")) << out;
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tamrix::fire::test
