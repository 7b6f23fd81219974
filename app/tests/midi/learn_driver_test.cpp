// MIDI learn through the test driver: the program's own start-up and commands, Resolume's MIDI
// files written by the test, MIDI sent through the UDP test input and through a JACK source.
#include <gtest/gtest.h>

#include <cctype>

#include "commands/driver_process.hpp"
#include "jack_server.hpp"
#include "learn_fixture.hpp"

namespace tamrix::midi::test {
namespace {

using namespace std::chrono_literals;
using tamrix::test::Driver;
using tamrix::test::Json;

// Compares in lower case, so any spelling of the name counts. The cast to unsigned char is needed
// because tolower is undefined for negative values, which bytes of a UTF-8 port name can be.
bool names_the_program(const std::string& port) {
  std::string lower;
  for (char c : port) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("tamrix") != std::string::npos;
}

class LearnDriverTest : public ::testing::Test {
 protected:
  // Takes the extra variables by value and appends the fixture's own, so a test can add settings
  // without losing the folder and port.
  std::vector<std::string> env(std::vector<std::string> extra = {}) const {
    extra.push_back("TAMRIX_RESOLUME_DIR=" + resolume_dir.string());
    extra.push_back("TAMRIX_TEST_MIDI_UDP=" + std::to_string(port));
    extra.push_back("TAMRIX_NO_RES_PREFS=1");
    return extra;
  }
  // Reads the driver's output until the event `name` comes; gives its payload.
  static Json next_event(Driver& driver, const std::string& name) {
    // Lines that are not the wanted event are dropped for good, so a test must ask for events in
    // the order they come. A null line ends the search and gives null, which makes the caller's
    // comparison fail.
    for (;;) {
      Json line = driver.next();
      if (line.is_null()) return nullptr;
      if (line.value("event", "") == name) return line["payload"];
    }
  }
  // Without a reply this records a failure and returns null instead of stopping the test.
  static Json learn(Driver& driver, int id, bool on) {
    const Json out = driver.ask(id, "midi_learn", {{"on", on}});
    EXPECT_TRUE(out.contains("reply")) << out;
    return out.value("reply", Json());
  }

  // The order of these members matters: resolume_dir is built from tmp, and udp from port.
  tamrix::test::TempDir tmp;
  std::filesystem::path resolume_dir = tmp.path() / "Resolume Arena";
  std::uint16_t port = free_udp_port();
  UdpSender udp{port};
};

TEST_F(LearnDriverTest, UdpInputSkipsLearnsAndAPeriodRightAfterAnotherWorks) {
  // Four shortcuts over three devices. "Pad" has two but must be listed once as missing, and "UDP
  // Test" is not missing because the test input provides it.
  write_resolume_midi(resolume_dir, shortcut_xml("UDP Test", "ParamRange", opacity, 0xB0, 7) +
                                        shortcut_xml("Pad", "ParamEvent", clip, 0x90, 60) +
                                        shortcut_xml("Gone Device", "ParamEvent", clip, 0x90, 1) +
                                        shortcut_xml("Pad", "ParamEvent", clip, 0x90, 2));
  Driver driver(tmp.path() / "data", env());
  const Json reply = learn(driver, 1, true);
  EXPECT_EQ(reply["app"], "Resolume Arena");
  EXPECT_EQ(reply["preset"], "Live");
  EXPECT_EQ(reply["mapped"], 4);
  EXPECT_EQ(reply["error"], nullptr);
  EXPECT_EQ(reply["missing"], Json({"Pad", "Gone Device"}));
  ASSERT_FALSE(reply["ports"].empty());
  // Ports of the machine's own may come first, so only the last entry is certain.
  EXPECT_EQ(reply["ports"].back(), "UDP Test");
  for (const Json& p : reply["ports"]) EXPECT_FALSE(names_the_program(p.get<std::string>())) << p;

  Repeater repeat([this](const Bytes& m) { udp.send(m); });
  // No shortcut uses controller 9, so this is a skip with ui false, and the period goes on.
  repeat.set({0xB0, 9, 64});
  EXPECT_EQ(next_event(driver, "midi-learn-skip"),
            (Json{{"name", "UDP Test" + dot + "CC 9"}, {"ui", false}}));
  // Controller 7 matches the first shortcut, whose raw key is 0xB0 + 7 * 256 = 1968. The learned
  // value is 1.0 although 64 was sent.
  repeat.set({0xB0, 7, 64});
  const Json learned = next_event(driver, "midi-learned");
  EXPECT_EQ(learned["port"], "UDP Test");
  EXPECT_EQ(learned["mode"], "float");
  EXPECT_EQ(learned["msgs"], (Json::array({{{"address", opacity},
                                            {"args", {{{"type", "float"}, {"value", 1.0}}}},
                                            {"choices", 0},
                                            {"kind", "range"},
                                            {"upArgs", Json::array()}}})));
  EXPECT_EQ(learned["preset"], "Live");

  // Two periods back to back: the second one hears the named test input.
  repeat.set({});
  (void)learn(driver, 2, true);
  (void)learn(driver, 3, true);
  // The repeater was silenced before the new periods began, as a leftover controller 7 message
  // would have been learned in place of this note. The name in the datagram replaces "UDP Test" as
  // the device.
  repeat.set(named("Pad", {0x90, 60, 100}));
  const Json second = next_event(driver, "midi-learned");
  EXPECT_EQ(second["device"], "Pad");
  EXPECT_EQ(second["name"], "Pad" + dot + "Note 60 (C4)");
  EXPECT_EQ(second["mode"], "trigger");
  EXPECT_EQ(second["msgs"].at(0)["kind"], "clip");
  EXPECT_EQ(learn(driver, 4, false), (Json{{"on", false}}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(LearnDriverTest, APeriodWithoutAResultTimesOut) {
  // The period is cut to one second so the test need not wait out a longer one.
  Driver driver(tmp.path() / "data", env({"TAMRIX_DRIVER_LEARN_SECONDS=1"}));
  // No Resolume files: learning still runs, and says why nothing can be matched.
  const Json reply = learn(driver, 1, true);
  EXPECT_EQ(reply["mapped"], 0);
  EXPECT_EQ(reply["missing"], Json::array());
  // A timeout comes under the same event name as a result, told apart by its payload.
  EXPECT_EQ(next_event(driver, "midi-learned"), (Json{{"timeout", true}}));
  EXPECT_EQ(driver.finish(), 0);
}

TEST_F(LearnDriverTest, LearnsFromAJackSource) {
  if (std::filesystem::exists("/dev/snd/seq")) GTEST_SKIP() << "the program would listen to ALSA, not JACK";
  // Must come before the source and the driver: its constructor sets JACK_DEFAULT_SERVER, which
  // decides the server that JACK clients reach. Being declared first, it is also stopped last.
  JackServer server;
  if (!server.running()) GTEST_SKIP() << "no jackd to run a JACK server with";
  MidiSource source;
  ASSERT_TRUE(source.ok());
  // Status 0xB1 is a control change on channel 2, so the key is 177 + 20 * 256 = 5297, the same
  // bytes the source sends below.
  write_resolume_midi(resolume_dir, shortcut_xml("tmx-source", "ParamBool[bool]", bypass, 0xB1, 20, 0x400));
  Driver driver(tmp.path() / "data", env());
  const Json reply = learn(driver, 1, true);
  // The whole list can be compared here, since the test's own server has no other MIDI source.
  EXPECT_EQ(reply["ports"], Json({source.port_name(), "UDP Test"}));
  EXPECT_EQ(reply["missing"], Json::array());
  Repeater repeat([&](const Bytes& m) { source.send(m); });
  repeat.set({0xB1, 20, 127});
  const Json learned = next_event(driver, "midi-learned");
  EXPECT_EQ(learned["port"], source.port_name());
  // The device is the client's name alone, as in the shortcut, while the port is the full JACK
  // port name.
  EXPECT_EQ(learned["device"], "tmx-source");
  EXPECT_EQ(learned["mode"], "flash");
  EXPECT_EQ(learned["msgs"].at(0)["address"], bypass);
  EXPECT_EQ(learned["msgs"].at(0)["kind"], "hold");
  EXPECT_EQ(driver.finish(), 0);
}

}  // namespace
}  // namespace tamrix::midi::test
