/*
 * Passes small XML fragments to parse_resolume_prefs, whose second argument is the text of
 * server.xml, and checks the optional OSC, web and version results. A setting without a usable
 * port is absent as a whole, while a missing enabled flag just reads as off. The last test fills a
 * ResolumePrefs by hand and checks its JSON form without any parsing.
 */
#include <gtest/gtest.h>

#include "resolume/prefs_text.hpp"

using namespace tamrix::resolume;

TEST(PrefsText, OscInputVariants) {
  struct Case {
    const char* osc;
    std::optional<OscInPrefs> in;
  };
  // The port may have spaces around it or a leading plus, but must be in range, so 65536 and -7000
  // are refused. The capitalised attribute wins when both spellings are present: Enabled="false"
  // beats enabled="true".
  const Case cases[] = {
      {R"(<Input enabled="true" port=" 7001 "/>)", OscInPrefs{true, 7001}},
      {R"(<Input Enabled="1" Port="7000"/>)", OscInPrefs{true, 7000}},
      {R"(<Input port="7000"/>)", OscInPrefs{false, 7000}},
      {R"(<Input port="+7003" Enabled="false" enabled="true"/>)", OscInPrefs{false, 7003}},
      {R"(<Input port="-7000"/>)", std::nullopt},
      {R"(<Input port="65536"/>)", std::nullopt},
      {R"(<Input port=""/>)", std::nullopt},
      {R"(<Input Port="x" port="7000"/>)", std::nullopt},  // "Port" decides when present
      {R"(<Input>)", std::nullopt},
      {R"(<InputDevice port="7000"/>)", std::nullopt},
      {R"(<Input port="7000")", std::nullopt},  // truncated
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_resolume_prefs(c.osc, "").oscIn, c.in) << c.osc;
}

TEST(PrefsText, OscOutputAndWeb) {
  struct Case {
    const char* osc;
    std::optional<OscOutPrefs> out;
  };
  const Case cases[] = {
      {R"(<Output enabled="1" targetAddress=" 10.0.0.5 " targetPort="7010"/>)",
       OscOutPrefs{true, " 10.0.0.5 ", 7010}},
      {R"(<Output targetAddress="10.0.0.5"/>)", std::nullopt},
      {R"(<Output targetPort="9000"/>)", OscOutPrefs{false, "127.0.0.1", 9000}},
      {R"(<Output Enabled="true" targetAddress="" targetPort="9000"/>)", OscOutPrefs{true, "", 9000}},
      {R"(<Output targetport="9000"/>)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_resolume_prefs(c.osc, "").oscOut, c.out) << c.osc;

  EXPECT_EQ(parse_resolume_prefs("", R"(<ServerController enabled="true" port="8080"/>)").web,
            (WebPrefs{true, 8080}));
  EXPECT_EQ(parse_resolume_prefs("", R"(<ServerController Enabled="1" port="8081"/>)").web,
            (WebPrefs{true, 8081}));
  // Unlike the OSC input, the web server has no capitalised spelling for its port.
  EXPECT_EQ(parse_resolume_prefs("", R"(<ServerController Port="8080"/>)").web, std::nullopt);
  // The web server is read from server.xml only.
  EXPECT_EQ(parse_resolume_prefs(R"(<ServerController port="8080"/>)", "").web, std::nullopt);
}

TEST(PrefsText, Version) {
  const char* full = R"(<versionInfo majorVersion="7" minorVersion="16" microVersion="2"/>)";
  EXPECT_EQ(parse_resolume_prefs(full, "").version, "7.16.2");
  // A blank major number makes the first text's version unusable, so the whole version comes from
  // the second text; parts of the two are not mixed.
  EXPECT_EQ(parse_resolume_prefs(R"(<versionInfo majorVersion=" " minorVersion="1"/>)",
                                 R"(<versionInfo majorVersion="6" minorVersion="2" microVersion="0"/>)")
                .version,
            "6.2.0");
  // The major number is trimmed, and the missing minor number leaves its place between the dots
  // empty.
  EXPECT_EQ(parse_resolume_prefs("", R"(<versionInfo majorVersion=" 7 " microVersion="1"/>)").version,
            "7..1");
  EXPECT_EQ(parse_resolume_prefs(R"(<versionInfo minorVersion="1"/>)", "").version, "");
  EXPECT_EQ(parse_resolume_prefs("", "").version, "");
}

TEST(PrefsText, JsonForm) {
  ResolumePrefs p;
  p.app = "Resolume Arena";
  p.version = "7.16.2";
  p.oscIn = OscInPrefs{true, 7000};
  // Absent settings are written as null and not left out, so a reader of this JSON finds the same
  // keys each time.
  EXPECT_EQ(
      resolume_prefs_to_value(p).dump(),
      R"({"app":"Resolume Arena","oscIn":{"on":true,"port":7000},"oscOut":null,"version":"7.16.2","web":null})");
  p.oscOut = OscOutPrefs{false, "h", 1};
  p.web = WebPrefs{true, 8080};
  auto v = resolume_prefs_to_value(p);
  EXPECT_EQ(v["oscOut"].dump(), R"({"host":"h","on":false,"port":1})");
  EXPECT_EQ(v["web"].dump(), R"({"on":true,"port":8080})");
}
