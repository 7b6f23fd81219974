// Learn periods: the UDP test input, skips, the timeout, periods one right after another,
// and JACK MIDI sources with their clients disposed of when a period ends.
#include "midi/learn.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "jack_server.hpp"
#include "learn_fixture.hpp"
#include "platform/clock.hpp"
#include "platform/headless_shell.hpp"

namespace tamrix::midi::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

TEST(TestDatagram, RawAndNamedForms) {
  struct Case {
    Bytes datagram;
    std::optional<TestPacket> packet;
  };
  const Case cases[] = {
      {{0xB0, 7, 100}, TestPacket{"UDP Test", {0xB0, 7, 100}}},
      {{0x90, 60, 100, 5, 6}, TestPacket{"UDP Test", {0x90, 60, 100}}},  // three bytes at most
      {named("Pad", {0x90, 60, 100}), TestPacket{"Pad", {0x90, 60, 100}}},
      {named("Pad", {0x90, 60, 100, 1}), TestPacket{"Pad", {0x90, 60, 100}}},
      {named("", {0xB0, 1, 2}), TestPacket{"", {0xB0, 1, 2}}},
      {named("K\xFFy", {0xB0, 1, 2}), TestPacket{"K\xEF\xBF\xBDy", {0xB0, 1, 2}}},  // invalid UTF-8 replaced
      {{'@', 'P', 'a', 'd', 0x90, 60, 100}, std::nullopt},                          // no zero after the name
      {named("Pad", {}), std::nullopt},                                             // no MIDI bytes
      {{'@'}, TestPacket{"UDP Test", {'@'}}},  // one byte is always the raw form
      {{}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_test_datagram(c.datagram), c.packet) << c.datagram.size();
}

TEST(TestDatagram, PortVariable) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"47000", 47000},       {"+9", 9},
      {"0065535", 65535},     {"65536", std::nullopt},
      {" 5", std::nullopt},   {"5 ", std::nullopt},
      {"", std::nullopt},     {"+", std::nullopt},
      {"-1", std::nullopt},   {"12a", std::nullopt},
      {nullptr, std::nullopt}};
  for (const auto& [text, port] : cases) EXPECT_EQ(test_udp_port(text), port) << (text ? text : "(unset)");
}

// A learn object of its own per test, fed by a map the test holds, with the UDP test input on
// a free port and no MIDI system unless a test asks for one.
class LearnTest : public ::testing::Test {
 protected:
  explicit LearnTest(std::vector<MidiSystem> systems = {}) {
    ::setenv(udp_port_variable, std::to_string(port).c_str(), 1);
    map.app = "Resolume Arena";
    map.preset = "Live";
    map.shortcuts = {shortcut("UDP Test", "ParamRange", opacity, "cc", 1, 7),
                     shortcut("Pad", "ParamEvent", clip, "note", 1, 60),
                     shortcut("Keys", "ParamRange", opacity, "cc", 1, 1),
                     shortcut("Keys", "ParamRange", opacity, "note", 1, 62),
                     shortcut("", "ParamEvent", clip, "note", 1, 63)};
    learn = std::make_unique<MidiLearn>(MidiLearn::Config{std::move(systems),
                                                          [this] {
                                                            std::lock_guard hold(map_lock);
                                                            return map;
                                                          },
                                                          patient_calls()});
  }
  ~LearnTest() override { ::unsetenv(udp_port_variable); }

  // Sends `message` again and again until `count` events of `name` have come (bounded).
  bool repeat_until(const Bytes& message, std::string_view name, std::size_t count) {
    Repeater repeat([this](const Bytes& m) { udp.send(m); });
    repeat.set(message);
    return shell.wait_for_events(name, count, 10s);
  }

  std::uint16_t port = free_udp_port();
  UdpSender udp{port};
  platform::HeadlessShell shell;
  std::mutex map_lock;
  resfiles::ResolumeMidiMap map;
  std::unique_ptr<MidiLearn> learn;
};

TEST_F(LearnTest, UdpMessageLearnsAndTheReplyListsWhatIsNotReached) {
  const Json reply = learn->start(shell, true);
  EXPECT_EQ(reply, (Json{{"app", "Resolume Arena"},
                         {"error", nullptr},
                         {"mapped", 5},
                         {"missing", {"Pad", "Keys"}},
                         {"on", true},
                         {"ports", {"UDP Test"}},
                         {"preset", "Live"}}));
  EXPECT_TRUE(learn->active());
  ASSERT_TRUE(repeat_until({0xB0, 7, 99}, "midi-learned", 1));
  const Json learned = shell.events_named("midi-learned").at(0).payload;
  EXPECT_EQ(learned["port"], "UDP Test");
  EXPECT_EQ(learned["device"], "UDP Test");
  EXPECT_EQ(learned["name"], "UDP Test" + dot + "CC 7");
  EXPECT_EQ(learned["mode"], "float");
  EXPECT_EQ(learned["msgs"].at(0)["address"], opacity);
  EXPECT_FALSE(learn->active());
  EXPECT_EQ(shell.events_named("midi-learned").size(), 1u);  // the repeats after the end are ignored

  EXPECT_EQ(learn->start(shell, false), (Json{{"on", false}}));
}

TEST_F(LearnTest, SkipsAreNotRepeatedInARowAndIgnoredMessagesSayNothing) {
  (void)learn->start(shell, true);
  const Bytes unmapped = named("Keys", {0x90, 61, 100});
  ASSERT_TRUE(repeat_until(unmapped, "midi-learn-skip", 1));
  EXPECT_EQ(shell.events_named("midi-learn-skip").at(0).payload,
            (Json{{"name", "Keys" + dot + "Note 61 (C#4)"}, {"ui", false}}));
  // Pressed again: nothing. A note-off, a silent note-on, a program change and a pitch bend:
  // nothing. A matched shortcut that gives no message: a skip the page marks as mapped.
  for (const Bytes& m : {unmapped, unmapped, named("Pad", {0x80, 60, 0}), named("Pad", {0x90, 60, 0}),
                         named("Pad", {0xC0, 60}), named("Pad", {0xE0, 0, 64})})
    udp.send(m);
  ASSERT_TRUE(repeat_until(named("Keys", {0x90, 62, 100}), "midi-learn-skip", 2));
  EXPECT_EQ(shell.events_named("midi-learn-skip").at(1).payload,
            (Json{{"name", "Keys" + dot + "Note 62 (D4)"}, {"ui", true}}));
  // The first key again, after another: reported again.
  ASSERT_TRUE(repeat_until(unmapped, "midi-learn-skip", 3));
  ASSERT_TRUE(repeat_until(named("Pad", {0x90, 60, 1}), "midi-learned", 1));
  const Json learned = shell.events_named("midi-learned").at(0).payload;
  EXPECT_EQ(learned["kind"], "note");
  EXPECT_EQ(learned["device"], "Pad");
  EXPECT_EQ(learned["port"], "Pad");
  EXPECT_EQ(learned["mode"], "trigger");
  EXPECT_EQ(learned["msgs"].at(0)["kind"], "clip");
  EXPECT_EQ(shell.events_named("midi-learn-skip").size(), 3u);
}

TEST_F(LearnTest, TimeoutEndsThePeriodOnceAndAnEarlierEndSuppressesIt) {
  // The periods run on a clock of the test's; it is never freed, as a period's threads may
  // still look at it after the test.
  auto* clock = new platform::ManualClock();
  learn = std::make_unique<MidiLearn>(MidiLearn::Config{{},
                                                        [this] {
                                                          std::lock_guard hold(map_lock);
                                                          return map;
                                                        },
                                                        patient_calls(),
                                                        clock});
  // Moves the clock on a second at a time until `count` timeouts have been told (bounded).
  const auto run_out = [&](std::size_t count) {
    for (int step = 0; step < 500; ++step) {
      clock->advance(1s);
      if (shell.wait_for_events("midi-learned", count, 20ms)) return true;
    }
    return false;
  };
  learn->set_period_seconds(1);
  (void)learn->start(shell, true);
  (void)learn->start(shell, false);  // this period's timeout must stay silent
  (void)learn->start(shell, true);
  ASSERT_TRUE(run_out(1));
  EXPECT_FALSE(learn->active());
  // The first period's time ran out before the second's: had it spoken, it would be here.
  const auto learned = shell.events_named("midi-learned");
  ASSERT_EQ(learned.size(), 1u);
  EXPECT_EQ(learned[0].payload, (Json{{"timeout", true}}));
  // After the end, a mapped message learns nothing.
  udp.send({0xB0, 7, 1});
  (void)learn->start(shell, true);
  ASSERT_TRUE(run_out(2));
  EXPECT_EQ(shell.events_named("midi-learned").at(1).payload, (Json{{"timeout", true}}));
}

TEST_F(LearnTest, APeriodRightAfterAnotherGetsTheTestPort) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    (void)learn->start(shell, true);
    const Json reply = learn->start(shell, true);
    EXPECT_EQ(reply["ports"], Json({"UDP Test"}));
    ASSERT_TRUE(repeat_until({0xB0, 7, 1}, "midi-learned", static_cast<std::size_t>(round)));
  }
  for (const auto& e : shell.events_named("midi-learned")) EXPECT_EQ(e.payload["port"], "UDP Test");
}

TEST_F(LearnTest, AnUnreadablePortVariableMeansNoTestInput) {
  for (const char* text : {" 4000", "70000", "", "port"}) {
    ::setenv(udp_port_variable, text, 1);
    const Json reply = learn->start(shell, true);
    EXPECT_EQ(reply["ports"], Json::array()) << text;
  }
  (void)learn->start(shell, false);
}

// ---- JACK MIDI sources ----

class JackLearnTest : public JackSuite<LearnTest> {
 protected:
  JackLearnTest() : JackSuite<LearnTest>(std::vector<MidiSystem>{MidiSystem::jack}) {}
  void SetUp() override {
    if (!server_running()) GTEST_SKIP() << "no jackd to run a JACK server with";
    ::unsetenv(udp_port_variable);
    source_ = std::make_unique<MidiSource>();
    ASSERT_TRUE(source_->ok());
    ASSERT_TRUE(source_listed()) << "the JACK server never listed " << source_->port_name();
  }

  // A loaded JACK server may list a new client's port only a moment after it was made: waits
  // (bounded) until a learn period finds the source, then ends that period.
  bool source_listed() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool listed = false;
    while (!listed && std::chrono::steady_clock::now() < deadline) {
      listed = learn->start(shell, true)["ports"] == Json({source_->port_name()});
      (void)learn->start(shell, false);
      if (!listed) std::this_thread::sleep_for(50ms);
    }
    return listed && learn_clients_after_end() == 0;
  }
  void TearDown() override { learn.reset(); }

  std::size_t learn_clients() const {
    return jack_clients_named(source_->client(), std::string(learn_client_name));
  }
  // Waits (bounded) until no learn client is left; gives how many are.
  std::size_t learn_clients_after_end() const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (learn_clients() != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return learn_clients();
  }

  std::unique_ptr<MidiSource> source_;
};

TEST_F(JackLearnTest, LearnsFromASourceButNeverFromTheProgramsOwn) {
  MidiOut own({MidiSystem::jack});
  own.open(true, "");
  ASSERT_TRUE(own.is_open()) << own.error();
  {
    std::lock_guard hold(map_lock);
    map.shortcuts.push_back(shortcut("tmx-source", "ParamBool[bool]", bypass, "cc", 2, 20, 0x400));
  }
  const Json reply = learn->start(shell, true);
  EXPECT_EQ(reply["ports"], Json({source_->port_name()}));
  EXPECT_EQ(learn_clients(), 1u);
  Repeater repeat([this](const Bytes& m) { source_->send(m); });
  repeat.set({0xB1, 20, 127});
  ASSERT_TRUE(shell.wait_for_events("midi-learned", 1, 10s));
  const Json learned = shell.events_named("midi-learned").at(0).payload;
  EXPECT_EQ(learned["port"], source_->port_name());
  EXPECT_EQ(learned["device"], "tmx-source");
  EXPECT_EQ(learned["name"], "tmx-source" + dot + "CC 20" + dot + "ch2");
  EXPECT_EQ(learned["ch"], 2);
  EXPECT_EQ(learned["num"], 20);
  EXPECT_EQ(learned["mode"], "flash");
  EXPECT_EQ(learned["msgs"].at(0)["kind"], "hold");
  // The handler's own end disposes of the period's client too.
  EXPECT_EQ(learn_clients_after_end(), 0u);
}

TEST_F(JackLearnTest, FiftyPeriodsLeaveNoClientBehind) {
  const std::size_t before = learn_clients();
  for (int i = 0; i < 50; ++i) {
    const Json reply = learn->start(shell, true);
    ASSERT_EQ(reply["ports"], Json({source_->port_name()})) << i;
    if (i % 2 == 0) (void)learn->start(shell, false);  // the others end with the next period
  }
  EXPECT_EQ(learn_clients(), before + 1);
  (void)learn->start(shell, false);
  EXPECT_EQ(learn_clients(), before);
  EXPECT_EQ(before, 0u);
}

}  // namespace
}  // namespace tamrix::midi::test
