// The program's link through the test driver: against the fake recorder it links, loads the
// project, answers app_info with the recorder's port, and says bye when its input ends.
#include <thread>

#include "driver_process.hpp"
#include "fake_recorder/fake_recorder.hpp"

namespace tamrix::test {
namespace {

using namespace std::chrono_literals;

TEST(DriverLink, LinksLoadsAndSaysByeAtTheEndOfInput) {
  TempDir tmp;
  fake::FakeRecorder recorder;
  ASSERT_TRUE(recorder.start().has_value());
  recorder.set_project(Json{{"app", "Tovalic"}, {"fps", 25}});
  recorder.run(0.0, 25.0);
  const std::string port = std::to_string(recorder.udp_port());
  int status = -1;
  {
    Driver d(tmp.path() / "data", {"TAMRIX_TC_PORT=" + port});
    EXPECT_EQ(d.next(), (Json{{"event", "ready"}, {"payload", true}}));
    ASSERT_TRUE(recorder.wait_for_datagrams("hello", 1, 10000ms));
    EXPECT_EQ(recorder.datagrams_of("hello")[0].bytes, R"({"app":"Tamrix","t":"hello","ver":"1.6.1"})");
    EXPECT_TRUE(recorder.wait_for_requests("/state", 1, 10000ms)) << "the project is loaded once linked";
    const Json info = d.ask(1, "app_info", Json::object());
    EXPECT_EQ(info["reply"]["tcPort"], recorder.udp_port());
    EXPECT_TRUE(recorder.datagrams_of("bye").empty());
    status = d.finish();
  }
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(recorder.wait_for_datagrams("bye", 1, 5000ms));
  const auto bye = recorder.datagrams_of("bye");
  ASSERT_EQ(bye.size(), 1u);
  EXPECT_EQ(bye[0].bytes, R"({"t":"bye"})");
  EXPECT_EQ(bye[0].from_port, recorder.datagrams_of("hello")[0].from_port) << "from the link socket";
}

}  // namespace
}  // namespace tamrix::test
