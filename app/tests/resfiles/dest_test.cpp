/*
 * Checks how the address and ports for reaching Resolume are chosen. A host is first judged local
 * or not; only a local one lets the port in Resolume's preference files replace the configured
 * one, while the recorder's OSC outputs can supply host and port for either kind. The fixture
 * points the environment at a temporary folder and writes osc.xml and server.xml there. The
 * preferences are cached across calls, so the cache is reset around each test and every rewrite
 * gets a newer file time.
 */
#include <gtest/gtest.h>

#include "documents/settings.hpp"
#include "fixture.hpp"
#include "resfiles/res_dest.hpp"
#include "resfiles/res_files.hpp"
#include "resfiles/res_prefs.hpp"

using namespace tamrix::resfiles;
using restest::EnvGuard;
using restest::TempDir;
using restest::write_file;

TEST(IsLocalHost, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},
      {"   ", true},
      {"LOCALHOST", true},
      {" 127.0.0.1 ", true},
      {"::1", true},
      {"\u00a0localhost\u3000", true},
      {"127.0.0.2", false},
      {"0.0.0.0", false},
      {"localhost.localdomain", false},
      {"192.168.1.20", false},
      {"[::1]", false},
  };
  for (const auto& [host, local] : cases) EXPECT_EQ(is_local_host(host), local) << host;
}

namespace {

class DestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_resolume_prefs_cache();
    env.set("TAMRIX_RESOLUME_DIR", tmp.path().string());
  }
  void TearDown() override { reset_resolume_prefs_cache(); }
  void prefs(const std::string& osc, const std::string& server = "") {
    // The time is advanced before the first write and reused for the second, so both files look
    // newer than those of the previous call and the cached result is dropped.
    write_file(tmp.path() / "Preferences" / "osc.xml", osc, ++t);
    write_file(tmp.path() / "Preferences" / "server.xml", server, t);
  }
  EnvGuard env;
  TempDir tmp;
  long long t = 1'700'000'000;
};

}  // namespace

TEST_F(DestTest, PortsFromResolumePreferences) {
  prefs(R"(<Input enabled="false" port="7001"/>)", R"(<ServerController enabled="false" port="8090"/>)");
  EXPECT_EQ(resolume_osc_port("127.0.0.1", 7000), 7001);  // the switch is not consulted
  EXPECT_EQ(resolume_rest_port("localhost", 8080), 8090);
  // Being set is what counts, even with an empty value, so the preferences are ignored until the
  // variable is unset again.
  env.set("TAMRIX_NO_RES_PREFS", "");
  EXPECT_EQ(resolume_osc_port("127.0.0.1", 7000), 7000);
  EXPECT_EQ(resolume_rest_port("127.0.0.1", 8080), 8080);
  env.unset("TAMRIX_NO_RES_PREFS");
  // Port 0 is no usable port, so the caller's default stands, just as when the files are empty.
  prefs(R"(<Input port="0"/>)", R"(<ServerController port="0"/>)");
  EXPECT_EQ(resolume_osc_port("127.0.0.1", 7000), 7000);
  EXPECT_EQ(resolume_rest_port("127.0.0.1", 8080), 8080);
  prefs("", "");
  EXPECT_EQ(resolume_osc_port("", 7000), 7000);
}

TEST_F(DestTest, RemoteHostReadsNoPreferences) {
  prefs(R"(<Input port="7001"/>)", R"(<ServerController port="8090"/>)");
  const auto reads = resolume_file_reads();
  EXPECT_EQ(resolume_osc_port("192.168.1.20", 7000), 7000);
  EXPECT_EQ(resolume_rest_port("192.168.1.20", 8080), 8080);
  // The read counter shows that a remote host is ruled out before any file is opened, not
  // afterwards.
  EXPECT_EQ(resolume_file_reads(), reads);
}

TEST_F(DestTest, OscTarget) {
  prefs("", "");  // no OSC input in the preferences: ports stay
  const std::vector<RecorderOscOut> ab = {{"10.0.0.9", 9000}, {" 127.0.0.1 ", 7005}};
  struct Case {
    ResolumeConn conn;
    std::vector<RecorderOscOut> outs;
    OscDest expected;
  };
  // The first output for the same host wins, compared without case or outer spaces. If that output
  // has port 0, the connection's 7000 is used and 9001 further on is not considered. A single
  // output is taken even when its host differs, and with the last flag false the outputs are
  // ignored.
  const Case cases[] = {
      {{"LocalHost", 8080, 7000, true}, ab, {"127.0.0.1", 7005}},
      {{" 10.0.0.9 ", 8080, 7000, true}, ab, {"10.0.0.9", 9000}},
      {{"10.0.0.9", 8080, 7000, true}, {{"10.0.0.8", 9000}}, {"10.0.0.8", 9000}},
      {{"10.0.0.9", 8080, 7000, true}, {{"10.0.0.9", 0}, {"10.0.0.9", 9001}}, {"10.0.0.9", 7000}},
      {{"10.0.0.9", 8080, 7000, false}, ab, {"10.0.0.9", 7000}},
      {{" 10.0.0.7 ", 8080, 7100, true}, {}, {"10.0.0.7", 7100}},
      {{"", 8080, 7000, true}, {{"10.1.1.1", 1}, {"  ", 7010}, {"127.0.0.1", 7020}}, {"", 7000}},
      {{"", 8080, 7000, true}, {{"10.1.1.1", 1}, {"::1", 7010}}, {"::1", 7010}},
      {{"HOST.example", 8080, 7000, true}, {{"x", 1}, {"host.EXAMPLE", 7011}}, {"host.EXAMPLE", 7011}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolume_osc_target(c.conn, c.outs), c.expected) << c.conn.host;
  }

  // The preference port outranks the recorder's: the local target moves from 7005 to 7777, while
  // the remote one keeps 9000.
  prefs(R"(<Input port="7777"/>)");
  EXPECT_EQ(resolume_osc_target(ResolumeConn{"LocalHost", 8080, 7000, true}, ab),
            (OscDest{"127.0.0.1", 7777}));
  EXPECT_EQ(resolume_osc_target(ResolumeConn{"10.0.0.9", 8080, 7000, true}, ab), (OscDest{"10.0.0.9", 9000}));

  tamrix::ResolumeCfg cfg;  // defaults: 127.0.0.1, 8080, 7000, follow the recorder
  EXPECT_EQ(resolume_osc_target(cfg, {}), (OscDest{"127.0.0.1", 7777}));
  cfg.host = "10.0.0.9";
  EXPECT_EQ(resolume_osc_target(cfg, ab), (OscDest{"10.0.0.9", 9000}));
  EXPECT_EQ(resolume_conn(cfg).restPort, 8080);
}
