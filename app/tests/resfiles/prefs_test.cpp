/*
 * Checks reading Resolume's OSC and web server settings from osc.xml and server.xml in the first
 * folder that has preferences. Each test writes files with chosen modification times, reads them,
 * and compares the result or the count of file reads. The result is cached by folder and file
 * time, so the cache is reset around each test and a rewrite needs a new time to be noticed.
 * Unreadable or malformed files leave the affected parts empty instead of failing the read.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "resfiles/res_files.hpp"
#include "resfiles/res_prefs.hpp"

using namespace tamrix::resfiles;
namespace resolume = tamrix::resolume;
using restest::EnvGuard;
using restest::TempDir;
using restest::write_file;

namespace {

// The spaces around 7001 and the two spellings of enabled, "true" and "1", are there to be
// tolerated.
const char* kOsc =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<OscPreferences>
  <versionInfo name="Resolume Arena" majorVersion="7" minorVersion="16" microVersion="2" revision="1"/>
  <Input enabled="true" port=" 7001 "/>
  <Output enabled="1" targetAddress="192.168.1.9" targetPort="7010"/>
</OscPreferences>
)";

// Its version differs from the one in osc.xml, so a test can tell which file the version was taken
// from.
const char* kServer =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<ServerPreferences>
  <versionInfo majorVersion="7" minorVersion="15" microVersion="0"/>
  <ServerController enabled="true" port="8081"/>
</ServerPreferences>
)";

class PrefsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_resolume_prefs_cache();
    env.set("HOME", (tmp.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp.path() / "cfg").string());
  }
  void TearDown() override { reset_resolume_prefs_cache(); }
  fs::path docs() const { return tmp.path() / "home" / "Documents"; }

  EnvGuard env;
  TempDir tmp;
};

}  // namespace

TEST_F(PrefsTest, ReadsArenaPrefs) {
  write_file(docs() / "Resolume Arena" / "Preferences" / "osc.xml", kOsc);
  write_file(docs() / "Resolume Arena" / "Preferences" / "server.xml", kServer);
  // If the folders were merged or tried in the wrong order, port 9999 would show up.
  write_file(docs() / "Resolume Avenue" / "Preferences" / "osc.xml", R"(<Input port="9999"/>)");
  resolume::ResolumePrefs p = read_resolume_prefs();
  EXPECT_EQ(p.app, "Resolume Arena");
  // osc.xml is preferred over server.xml for the version, and the revision number is left out.
  EXPECT_EQ(p.version, "7.16.2");
  EXPECT_EQ(p.oscIn, (resolume::OscInPrefs{true, 7001}));
  EXPECT_EQ(p.oscOut, (resolume::OscOutPrefs{true, "192.168.1.9", 7010}));
  EXPECT_EQ(p.web, (resolume::WebPrefs{true, 8081}));
  EXPECT_EQ(
      resolume::resolume_prefs_to_value(p).dump(),
      R"({"app":"Resolume Arena","oscIn":{"on":true,"port":7001},"oscOut":{"host":"192.168.1.9","on":true,)"
      R"("port":7010},"version":"7.16.2","web":{"on":true,"port":8081}})");
}

TEST_F(PrefsTest, AvenueWhenArenaHasNoPrefsAndServerOnlyFolder) {
  // The Arena folder exists but holds no preferences, so it is passed over instead of ending the
  // search.
  fs::create_directories(docs() / "Resolume Arena" / "Shortcuts");
  write_file(docs() / "Resolume Avenue" / "Preferences" / "server.xml", kServer);
  resolume::ResolumePrefs p = read_resolume_prefs();
  EXPECT_EQ(p.app, "Resolume Avenue");
  EXPECT_FALSE(p.oscIn);
  EXPECT_FALSE(p.oscOut);
  EXPECT_EQ(p.web, (resolume::WebPrefs{true, 8081}));
  EXPECT_EQ(p.version, "7.15.0");
}

TEST_F(PrefsTest, NoFolderOrEnvironmentFolderWithoutPrefs) {
  EXPECT_EQ(read_resolume_prefs(), resolume::ResolumePrefs{});
  write_file(docs() / "Resolume Arena" / "Preferences" / "osc.xml", kOsc);
  // An explicit folder is used alone: the Arena files just written under the home folder are not a
  // fallback, even though this folder has no preferences.
  env.set("TAMRIX_RESOLUME_DIR", (tmp.path() / "elsewhere").string());
  EXPECT_EQ(read_resolume_prefs(), resolume::ResolumePrefs{});
  env.set("TAMRIX_RESOLUME_DIR", "   ");
  EXPECT_EQ(read_resolume_prefs().app, "Resolume Arena");
}

TEST_F(PrefsTest, SecondReadOfUnchangedFilesReadsNothing) {
  const fs::path osc = docs() / "Resolume Arena" / "Preferences" / "osc.xml";
  write_file(osc, kOsc, 1'700'000'000);
  write_file(docs() / "Resolume Arena" / "Preferences" / "server.xml", kServer, 1'700'000'000);
  const resolume::ResolumePrefs first = read_resolume_prefs();
  const auto reads = resolume_file_reads();
  const resolume::ResolumePrefs second = read_resolume_prefs();
  EXPECT_EQ(second, first);
  EXPECT_EQ(resolume_file_reads(), reads);

  // A changed file (new modification time) is read again.
  write_file(osc, R"(<Input enabled="false" port="7222"/>)", 1'700'000'100);
  const resolume::ResolumePrefs third = read_resolume_prefs();
  // Only osc.xml changed, yet both files are read again, because the pair is cached as one result.
  EXPECT_EQ(resolume_file_reads(), reads + 2);
  EXPECT_EQ(third.oscIn, (resolume::OscInPrefs{false, 7222}));
  // The new osc.xml has no versionInfo, so the version falls back to the other file.
  EXPECT_EQ(third.version, "7.15.0");  // from server.xml now
  EXPECT_EQ(read_resolume_prefs(), third);
  EXPECT_EQ(resolume_file_reads(), reads + 2);
}

TEST_F(PrefsTest, CacheTellsFoldersApart) {
  // Two folders whose files carry the same times: switching folders re-reads.
  const fs::path a = tmp.path() / "A", b = tmp.path() / "B";
  write_file(a / "Preferences" / "osc.xml", R"(<Input port="7001"/>)");
  write_file(b / "Preferences" / "osc.xml", R"(<Input port="7002"/>)");
  env.set("TAMRIX_RESOLUME_DIR", a.string());
  EXPECT_EQ(read_resolume_prefs().oscIn->port, 7001);
  env.set("TAMRIX_RESOLUME_DIR", b.string());
  EXPECT_EQ(read_resolume_prefs().oscIn->port, 7002);
}

TEST_F(PrefsTest, BadFilesGiveEmptyResults) {
  const fs::path dir = tmp.path() / "R";
  env.set("TAMRIX_RESOLUME_DIR", dir.string());
  const fs::path osc = dir / "Preferences" / "osc.xml";
  const fs::path server = dir / "Preferences" / "server.xml";
  struct Case {
    std::string osc;
    bool has_in;
  };
  // Raised for every case, as otherwise the cache could answer with the previous case's result.
  long long t = 1'700'000'000;
  const Case cases[] = {
      {"<Input port=\"7000\"/>", true},
      {"<Input port=\"7000\"", false},                      // truncated element
      {"<Input port=\"70", false},                          // truncated value
      {"<Input port=\"7000\"/>\xff\xfe", false},            // not UTF-8: the whole file counts as empty
      {"<In<Input <<>> port=\"7000\" <Input/>", false},     // the first element has no attributes
      {"<In<Input port=\"7000\" <<>> <Input/>", true},      // malformed, but the attribute is there
      {"<!-- <Input port=\"7000\"/> -->", true},            // comments are not recognised
      {std::string("<Input port=\"7000\"\0/>", 21), true},  // NUL bytes are plain text
      {"", false},
  };
  for (const auto& c : cases) {
    write_file(osc, c.osc, ++t);
    const resolume::ResolumePrefs p = read_resolume_prefs();
    EXPECT_EQ(p.oscIn.has_value(), c.has_in) << c.osc;
    // The folder is still the chosen one, even when its osc.xml yields nothing.
    EXPECT_EQ(p.app, "R");
  }

  // A directory where a file should be: chosen (its status reads) but empty.
  fs::remove(osc);
  fs::create_directories(osc);
  write_file(server, R"(<ServerController port="8080"/>)", ++t);
  resolume::ResolumePrefs p = read_resolume_prefs();
  EXPECT_FALSE(p.oscIn);
  // Without an enabled attribute the switch reads as off, but the port is still reported.
  EXPECT_EQ(p.web, (resolume::WebPrefs{false, 8080}));
}

TEST_F(PrefsTest, HugeFileIsNotLoaded) {
  const fs::path dir = tmp.path() / "R";
  env.set("TAMRIX_RESOLUME_DIR", dir.string());
  const fs::path osc = dir / "Preferences" / "osc.xml";
  write_file(osc, R"(<Input port="7000"/>)");
  // Grow it past the limit without writing the bytes (a sparse file).
  fs::resize_file(osc, kMaxResolumeFileBytes + 1);
  write_file(dir / "Preferences" / "server.xml", R"(<ServerController port="8080"/>)");
  const resolume::ResolumePrefs p = read_resolume_prefs();
  EXPECT_FALSE(p.oscIn);
  EXPECT_EQ(p.web, (resolume::WebPrefs{false, 8080}));
  EXPECT_FALSE(read_resolume_file(osc).has_value());
}

// The 100000 leading elements, about 3 MB, begin with the same letters as the one searched for, so
// "InputDevice" must not be taken for "Input". The wanted element comes last, which forces a scan
// of the whole text.
TEST_F(PrefsTest, LargeValidFileIsScanned) {
  const fs::path dir = tmp.path() / "R";
  env.set("TAMRIX_RESOLUME_DIR", dir.string());
  std::string big = "<OscPreferences>";
  for (int i = 0; i < 100000; ++i) big += "<InputDevice name=\"dev" + std::to_string(i) + "\"/>";
  big += "<Input port=\"7123\"/></OscPreferences>";
  write_file(dir / "Preferences" / "osc.xml", big);
  EXPECT_EQ(read_resolume_prefs().oscIn, (resolume::OscInPrefs{false, 7123}));
}
