/*
 * Checks the MIDI output from note key to received bytes: first the conversion alone, then an
 * output given no MIDI system, then one on a JACK server with a sink client at the far end. A key
 * such as "n:1:60" goes through send() to the port that open() chose, and the sink's record is
 * compared byte for byte. An empty port name opens a virtual source called "Tamrix"; any other
 * must name an existing destination exactly. open_midi_out() does the same from the settings and
 * publishes the outcome in the engine's midi_status.
 */
#include "midi/midi_out.hpp"

#include <gtest/gtest.h>

#include "jack_server.hpp"

namespace tamrix::midi::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct NoteCase {
  const char* key;
  bool on;
  std::uint8_t velocity;
  std::optional<std::array<std::uint8_t, 3>> bytes;
};

class NoteBytes : public ::testing::TestWithParam<NoteCase> {};

TEST_P(NoteBytes, AreTheThreeBytesOfTheNote) {
  const NoteCase& c = GetParam();
  EXPECT_EQ(note_bytes(c.key, c.on, c.velocity), c.bytes) << c.key;
}

using B = std::array<std::uint8_t, 3>;
// The key holds channel and note: "n:16:127" gives 0x9F, 127, as channels 1 to 16 become 0 to 15
// in the status byte. A note-on with velocity 0 is raised to 1, since receivers take 0 as a
// note-off; a note-off carries 0 whatever was asked. Text after the note is ignored, while channel
// 0 or a capital N gives no bytes.
INSTANTIATE_TEST_SUITE_P(Cases, NoteBytes,
                         ::testing::Values(NoteCase{"n:1:60", true, 127, B{0x90, 60, 127}},
                                           NoteCase{"n:1:60", true, 0, B{0x90, 60, 1}},
                                           NoteCase{"n:1:60", true, 1, B{0x90, 60, 1}},
                                           NoteCase{"n:1:60", true, 2, B{0x90, 60, 2}},
                                           NoteCase{"n:16:127", true, 64, B{0x9F, 127, 64}},
                                           NoteCase{"n:16:127", false, 127, B{0x8F, 127, 0}},
                                           NoteCase{"n:3:0:extra", false, 0, B{0x82, 0, 0}},
                                           NoteCase{"n:0:60", true, 127, std::nullopt},
                                           NoteCase{"N:1:60", true, 127, std::nullopt},
                                           NoteCase{"", true, 127, std::nullopt}));

TEST(MidiWithoutSystem, StaysClosedWithItsTextAndNeverFails) {
  auto engine = engine::make_engine("/nonexistent", default_settings());
  // An empty list of systems stands for a machine without MIDI, so this test needs no JACK server.
  MidiOut out(std::vector<MidiSystem>{});
  Settings s = default_settings();
  s.midiOut = true;
  open_midi_out(out, *engine, s);
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(engine->midi_status.copy(), midi_status_value(true, "", no_midi_text, {}));
  out.send("n:1:60", true, 127);  // dropped, no failure
  EXPECT_TRUE(out.list().empty());
  // Switched off, the missing system is no longer reported: the error text goes back to empty.
  s.midiOut = false;
  open_midi_out(out, *engine, s);
  EXPECT_EQ(engine->midi_status.copy(), midi_status_value(false, "", "", {}));
}

class JackMidi : public JackSuite<> {
 protected:
  void SetUp() override {
    // The skip returns from here before a sink exists, and the test body is then not run, so the
    // tests can use sink_ unchecked.
    if (!server_running()) GTEST_SKIP() << "no jackd to run a JACK server with";
    sink_ = std::make_unique<MidiSink>();
    ASSERT_TRUE(sink_->ok());
  }

  // Whether a JACK client of that exact name exists.
  bool client_exists(const std::string& name) const { return jack_client_exists(sink_->client(), name); }
  // How many ports whose names begin with `prefix` exist.
  std::size_t ports_of(const std::string& prefix) const {
    // JACK returns null and not an empty list when there is no port, hence the check in the loop.
    // The array belongs to the caller and must go back through jack_free.
    const char** ports = jack_get_ports(sink_->client(), nullptr, nullptr, 0);
    std::size_t n = 0;
    for (const char** p = ports; p && *p; ++p)
      if (std::string_view(*p).starts_with(prefix)) ++n;
    jack_free(ports);
    return n;
  }
  // Clients named after one of ours, with the suffix JACK gives a second client of one name.
  std::size_t extra_clients() const {
    std::size_t n = 0;
    for (const char* base : {"Tamrix", "Tamrix list"})
      for (int i = 1; i <= 9; ++i)
        if (client_exists(std::string(base) + "-0" + std::to_string(i))) ++n;
    return n;
  }

  std::unique_ptr<MidiSink> sink_;
};

// Six sends but five messages: "bad" is no note key and must leave no gap or stray bytes between
// its neighbours.
const std::vector<std::pair<const char*, bool>> kNotes = {{"n:1:60", true},  {"n:16:127", true},
                                                          {"bad", true},     {"n:1:60", false},
                                                          {"n:10:36", true}, {"n:16:127", false}};
const std::vector<Bytes> kNoteBytes = {
    {0x90, 60, 100}, {0x9F, 127, 100}, {0x80, 60, 0}, {0x99, 36, 100}, {0x8F, 127, 0}};

TEST_F(JackMidi, VirtualSourceNotesArriveByteForByteInOrder) {
  MidiOut out({MidiSystem::jack}, patient_calls());
  out.open(true, "");
  ASSERT_TRUE(out.is_open()) << out.error();
  EXPECT_EQ(out.name(), "Tamrix");
  EXPECT_EQ(out.error(), "");
  // A virtual source waits for others to connect to it, so the test makes the link itself. Notes
  // are sent only once the sink sees the connection, as earlier ones could be lost.
  ASSERT_EQ(jack_connect(sink_->client(), "Tamrix:Tamrix", sink_->port_name().c_str()), 0);
  ASSERT_TRUE(sink_->wait_connected(5000ms));
  for (const auto& [key, on] : kNotes) out.send(key, on, 100);
  EXPECT_EQ(sink_->wait_for(kNoteBytes.size(), 5000ms), kNoteBytes);
}

TEST_F(JackMidi, ChosenDestinationGetsTheNotesAndAnUnknownNameGetsNone) {
  MidiOut out({MidiSystem::jack}, patient_calls());
  const std::vector<std::string> ports = out.list();
  ASSERT_NE(std::find(ports.begin(), ports.end(), sink_->port_name()), ports.end());

  out.open(true, sink_->port_name() + " ");  // a trailing blank is part of the name
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(out.error(), no_such_port_text(sink_->port_name() + " "));
  // Had this note got through, it would stand first in the sink's record and break the comparison
  // with kNoteBytes below.
  out.send("n:2:1", true, 5);  // goes nowhere

  out.open(true, sink_->port_name());
  ASSERT_TRUE(out.is_open()) << out.error();
  EXPECT_EQ(out.name(), sink_->port_name());
  EXPECT_EQ(out.error(), "");
  ASSERT_TRUE(sink_->wait_connected(5000ms)) << "the output connects itself to the destination";
  for (const auto& [key, on] : kNotes) out.send(key, on, 100);
  EXPECT_EQ(sink_->wait_for(kNoteBytes.size(), 5000ms), kNoteBytes);

  out.close();
  out.send("n:1:60", true, 100);
  std::this_thread::sleep_for(50ms);
  // Asks for one message more than was sent, so the wait runs out, and the unchanged count shows
  // that the note after close() did not arrive.
  EXPECT_EQ(sink_->wait_for(kNoteBytes.size() + 1, 10ms).size(), kNoteBytes.size()) << "closed: nothing sent";
  EXPECT_EQ(out.name(), "");
}

TEST_F(JackMidi, StatusFollowsTheSettings) {
  auto engine = engine::make_engine("/nonexistent", default_settings());
  MidiOut out({MidiSystem::jack}, patient_calls());
  Settings s = default_settings();
  s.midiOut = true;
  // Through the settings, a port name of blanks alone counts as no name and opens the virtual
  // source.
  s.midiPort = "  ";
  open_midi_out(out, *engine, s);
  json::Value status = engine->midi_status.copy();
  EXPECT_EQ(status["on"], true);
  EXPECT_EQ(status["name"], "Tamrix");
  EXPECT_EQ(status["error"], "");
  EXPECT_EQ(status["ports"], json::Value(out.list()));

  s.midiPort = "nowhere";
  open_midi_out(out, *engine, s);
  status = engine->midi_status.copy();
  EXPECT_EQ(status["name"], "");
  EXPECT_EQ(status["error"], "no MIDI port \"nowhere\"");
  // The colon limits the count to ports of the client "Tamrix" and leaves out those of "Tamrix
  // list".
  EXPECT_EQ(ports_of("Tamrix:"), 0u) << "the old source is gone";

  s.midiOut = false;
  open_midi_out(out, *engine, s);
  status = engine->midi_status.copy();
  EXPECT_EQ(status["on"], false);
  EXPECT_EQ(status["name"], "");
  EXPECT_EQ(status["error"], "");
  EXPECT_NE(std::find(status["ports"].begin(), status["ports"].end(), sink_->port_name()),
            status["ports"].end())
      << "the ports are listed with the output off too";
}

TEST_F(JackMidi, ListingAndReopeningLeaveNoClientBehind) {
  MidiOut out({MidiSystem::jack}, patient_calls());
  out.open(true, "");
  (void)out.list();
  ASSERT_TRUE(client_exists("Tamrix"));
  ASSERT_TRUE(client_exists("Tamrix list"));
  // Taken once both clients exist, as the baseline for the counts at the end. Without a colon the
  // prefix covers the ports of both.
  const std::size_t ports_before = ports_of("Tamrix");

  for (int i = 0; i < 100; ++i) (void)out.list();
  // Five rounds of four steps: destination, virtual source, off, unknown name. Each kind of
  // opening is thus followed by a different one, including a refused one.
  for (int i = 0; i < 20; ++i) {
    switch (i % 4) {
      case 0:
        out.open(true, sink_->port_name());
        break;
      case 1:
        out.open(true, "");
        break;
      case 2:
        out.open(false, "");
        break;
      default:
        out.open(true, "nowhere");
        break;
    }
  }
  // Returns to the state in which the baseline was taken; otherwise the port counts could not be
  // compared.
  out.open(true, "");

  EXPECT_TRUE(client_exists("Tamrix"));
  EXPECT_TRUE(client_exists("Tamrix list"));
  // A client left open would still hold its name, and JACK would give the next one a suffix such
  // as "-01".
  EXPECT_EQ(extra_clients(), 0u);
  EXPECT_EQ(ports_of("Tamrix"), ports_before);
  EXPECT_EQ(ports_before, 1u) << "one port: the source";
}

TEST_F(JackMidi, NoServerMeansNoOutput) {
  // A server name nobody runs: the system counts as missing.
  const std::string kept = std::getenv("JACK_DEFAULT_SERVER");
  ::setenv("JACK_DEFAULT_SERVER", "tmx-nobody-runs-this", 1);
  MidiOut out({MidiSystem::jack}, patient_calls());
  out.open(true, "");
  // Listing has to happen while the variable still names the absent server, so its result is kept
  // and checked after the variable is put back.
  const std::vector<std::string> ports = out.list();
  ::setenv("JACK_DEFAULT_SERVER", kept.c_str(), 1);
  EXPECT_FALSE(out.is_open());
  // The same text as for an output given no MIDI system at all.
  EXPECT_EQ(out.error(), no_midi_text);
  EXPECT_TRUE(ports.empty());
}

}  // namespace
}  // namespace tamrix::midi::test
