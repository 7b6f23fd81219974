// Trying one target: press messages now, the release (or a float ramp and then the release)
// after the hold on a thread of its own, received by a real OSC listener on 127.0.0.1.
#include "fire/test_press.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "osc/osc.hpp"
#include "osc_peer/osc_peer.hpp"

namespace tamrix::fire::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using oscpeer::Arrival;

const std::string clip = "/composition/layers/1/clips/2/connect";
const std::string opacity = "/composition/layers/1/video/opacity";
const std::string bypass = "/composition/layers/2/bypassed";

struct Note {
  std::string key;
  bool on;
  std::uint8_t velocity;
  bool operator==(const Note&) const = default;
};

struct TestPressFixture : ::testing::Test {
  std::shared_ptr<engine::Engine> engine = engine::make_engine("/nonexistent", default_settings());
  oscpeer::OscListener listener;
  std::mutex lock;
  std::vector<Note> notes;
  FireOutputs out;

  void SetUp() override {
    ASSERT_TRUE(listener.ok());
    // Resolume's own preference files must not move the port of a local host.
    ::setenv("TAMRIX_NO_RES_PREFS", "1", 1);
    engine->settings.with([&](Settings& s) {
      s.resolume.host = "127.0.0.1";
      s.resolume.oscPort = listener.port();
      s.resolume.oscFromTc = false;
      s.midiOut = true;
    });
    out.osc = [e = engine](const engine::OscMessage& m) { return e->osc.send(m); };
    out.midi = [this](std::string_view key, bool on, std::uint8_t velocity) {
      std::lock_guard hold(lock);
      notes.push_back({std::string(key), on, velocity});
      return true;
    };
  }

  // Waits (bounded) until the MIDI output has seen `count` notes.
  std::vector<Note> notes_after(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    for (;;) {
      {
        std::lock_guard hold(lock);
        if (notes.size() >= count || std::chrono::steady_clock::now() >= deadline) return notes;
      }
      std::this_thread::sleep_for(2ms);
    }
  }

  Target target(std::string address, std::vector<OscArg> args = {}, std::vector<OscArg> up = {}) const {
    Target t;
    t.id = "t1";
    t.kind = TargetKind::res;
    t.name = "Out";
    t.address = std::move(address);
    t.args = std::move(args);
    t.upArgs = std::move(up);
    t.key = "n:2:61";
    return t;
  }

  static Pad pad(PadMode mode, std::uint32_t flash_ms, float from = 1.0f, float to = 0.0f) {
    Pad p;
    p.name = "Kick";
    p.mode = mode;
    p.flashMs = flash_ms;
    p.floatFrom = from;
    p.floatTo = to;
    return p;
  }
};

// The listener stamps a message when its thread gets round to it, which under load can be
// late for the press and prompt for the release. Holds are therefore measured from a time
// taken before the press was asked for: the release cannot arrive before that plus the hold.
double ms_since(std::chrono::steady_clock::time_point start, const Arrival& b) {
  return std::chrono::duration<double, std::milli>(b.at - start).count();
}

struct NoPadCase {
  const char* name;
  std::string address;
  std::vector<OscArg> args, up;
  std::optional<std::uint32_t> flash_ms;
  double press, release;  // first argument of each message
  std::uint32_t hold_ms;  // the least time between them
};

TEST_F(TestPressFixture, WithoutAPadThePressIsReleasedAfterTheHold) {
  const NoPadCase cases[] = {
      // A clip connect is released with int 0 after the default hold.
      {"clip", clip, {}, {}, std::nullopt, 1, 0, 60},
      // With a hold of the caller's, the target's release arguments follow it.
      {"flash", bypass, {OscArg{OscArgKind::int_, 1}}, {OscArg{OscArgKind::int_, 0}}, 150, 1, 0, 150},
      {"at once",
       bypass,
       {OscArg{OscArgKind::float_, 0.75}},
       {OscArg{OscArgKind::float_, 0.25}},
       0,
       0.75,
       0.25,
       0},
  };
  std::size_t seen = 0;
  for (const NoPadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto asked = std::chrono::steady_clock::now();
    const Json reply =
        test_target_body(*engine, TestPress{target(c.address, c.args, c.up), c.flash_ms, std::nullopt}, out);
    // No pad: the objects carry no arguments, and the Resolume port stands for port 0.
    EXPECT_EQ(reply,
              (Json{{"osc", {{{"address", c.address}, {"host", "127.0.0.1"}, {"port", listener.port()}}}},
                    {"sent", 1}}));
    const std::vector<Arrival> got = listener.wait_for(seen + 2, 5000ms);
    ASSERT_EQ(got.size(), seen + 2);
    const Arrival& down = got[seen];
    const Arrival& up = got[seen + 1];
    EXPECT_EQ(down.address, c.address);
    EXPECT_EQ(up.address, c.address);
    EXPECT_DOUBLE_EQ(down.first, c.press);
    EXPECT_DOUBLE_EQ(up.first, c.release);
    EXPECT_GE(ms_since(asked, up), c.hold_ms - 1.0);
    // The release thread stops the note just after it sends the release; the next press waits
    // for that, so one press's notes never interleave with the next one's.
    ASSERT_EQ(notes_after(seen + 2).size(), seen + 2);
    seen += 2;
  }
  // The note sounds at velocity 100 with the press and stops with the release.
  const std::vector<Note> n = notes_after(6);
  ASSERT_EQ(n.size(), 6u);
  for (std::size_t i = 0; i < n.size(); i += 2) {
    EXPECT_EQ(n[i], (Note{"n:2:61", true, 100}));
    EXPECT_EQ(n[i + 1], (Note{"n:2:61", false, 0}));
  }
}

TEST_F(TestPressFixture, WithMidiOutputOffOnlyTheReleaseNoteIsAsked) {
  engine->settings.with([](Settings& s) { s.midiOut = false; });
  Target t = target(clip);
  (void)test_target_body(*engine, TestPress{t, 0, std::nullopt}, out);
  EXPECT_EQ(notes_after(1), (std::vector<Note>{{"n:2:61", false, 0}}));
  // A target without messages still plays its note.
  engine->settings.with([](Settings& s) { s.midiOut = true; });
  t.kind = TargetKind::midi;
  t.address.reset();
  EXPECT_EQ(test_target_body(*engine, TestPress{t, 0, std::nullopt}, out),
            (Json{{"osc", Json::array()}, {"sent", 0}}));
  EXPECT_EQ(notes_after(3),
            (std::vector<Note>{{"n:2:61", false, 0}, {"n:2:61", true, 100}, {"n:2:61", false, 0}}));
}

TEST_F(TestPressFixture, PadModesDecideTheHold) {
  struct Case {
    const char* name;
    Pad pad;
    std::optional<std::uint32_t> flash_ms;
    double least_ms;
  };
  const Case cases[] = {
      // A trigger pad lets go after 60 ms, however long the caller asks to hold: a 60 s hold
      // would leave the listener waiting past its patience.
      {"trigger", pad(PadMode::trigger, 60000), 60000, 60},
      {"flash", pad(PadMode::flash, 400), 150, 150},
      {"flash below the least hold", pad(PadMode::flash, 400), 5, 20},
      {"flash with the pad's own hold", pad(PadMode::flash, 120), std::nullopt, 120},
  };
  std::size_t seen = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto asked = std::chrono::steady_clock::now();
    const Json reply = test_target_body(
        *engine,
        TestPress{target(bypass, {OscArg{OscArgKind::int_, 1}}, {OscArg{OscArgKind::int_, 0}}), c.flash_ms,
                  c.pad},
        out);
    ASSERT_EQ(reply["sent"], 1) << reply;
    EXPECT_EQ(reply["osc"][0]["args"], (Json::array({{{"type", "int"}, {"value", 1}}}))) << reply;
    const std::vector<Arrival> got = listener.wait_for(seen + 2, 5000ms);
    ASSERT_EQ(got.size(), seen + 2);
    EXPECT_DOUBLE_EQ(got[seen].first, 1);
    EXPECT_DOUBLE_EQ(got[seen + 1].first, 0);
    EXPECT_GE(ms_since(asked, got[seen + 1]), c.least_ms - 1.0);
    seen += 2;
  }
}

TEST_F(TestPressFixture, FloatPadRampsTowardsItsEndThenReleases) {
  struct Case {
    float from, to;
  };
  for (const Case& c : {Case{0.2f, 0.8f}, Case{0.9f, 0.1f}}) {
    SCOPED_TRACE(c.from);
    oscpeer::OscListener own;
    engine->settings.with([&](Settings& s) { s.resolume.oscPort = own.port(); });
    const auto asked = std::chrono::steady_clock::now();
    const Json reply = test_target_body(
        *engine, TestPress{target(opacity), 300, pad(PadMode::float_, 1000, c.from, c.to)}, out);
    ASSERT_EQ(reply["sent"], 1) << reply;
    EXPECT_EQ(reply["osc"][0]["args"][0]["type"], "float");
    EXPECT_NEAR(reply["osc"][0]["args"][0]["value"].get<double>(), c.from, 1e-6);
    // Down, then ramp steps about every 33 ms over 300 ms, then the release at the end value.
    // The last ramp step can carry the end value too, so the press is over only once the end
    // value has arrived and nothing has followed it for a while (steps come every 33 ms). The
    // release's port is read when it is sent, so ending early would hand it to the next case.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::size_t seen = 0;
    auto quiet_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<Arrival> a = own.arrivals();
      if (a.size() != seen) {
        seen = a.size();
        quiet_since = std::chrono::steady_clock::now();
      } else if (a.size() >= 3 && std::abs(a.back().first - c.to) < 1e-6 &&
                 std::chrono::steady_clock::now() - quiet_since > 150ms) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    const std::vector<Arrival> got = own.arrivals();
    ASSERT_GE(got.size(), 3u);
    EXPECT_NEAR(got.front().first, c.from, 1e-6);
    EXPECT_NEAR(got.back().first, c.to, 1e-6);
    const double lo = std::min(c.from, c.to), hi = std::max(c.from, c.to);
    for (std::size_t i = 1; i + 1 < got.size(); ++i) {
      EXPECT_EQ(got[i].address, opacity);
      EXPECT_EQ(got[i].types, "f");
      EXPECT_GE(got[i].first, lo - 1e-6);
      EXPECT_LE(got[i].first, hi + 1e-6);
      // Each step moves on from the one before, towards the end value.
      const double step = got[i].first - got[i - 1].first;
      EXPECT_GE(c.to > c.from ? step : -step, -1e-6) << i;
    }
    EXPECT_GE(ms_since(asked, got.back()), 300 - 1.0);
  }
}

}  // namespace
}  // namespace tamrix::fire::test
