// Presses on the real clock and the real loop thread, received by a liblo listener on loopback.
#include <gtest/gtest.h>

#include "fire/fire_loop.hpp"
#include "fire_fixture.hpp"
#include "osc_peer/osc_peer.hpp"

namespace tamrix::fire::test {
namespace {

using namespace std::chrono_literals;

TEST(OnTime, PressesReachAnOscListenerWhenTheyFallDue) {
  oscpeer::OscListener listener;
  ASSERT_TRUE(listener.ok());
  oscpeer::OscWire wire;
  auto engine = engine::make_engine("/nonexistent", default_settings());
  engine->settings.with([](Settings& s) {
    s.when = ArmWhen::play;
    s.midiOut = false;
  });
  engine->link_state.with([](engine::LinkState& l) { l.linked = true; });

  // Ten presses 40 ms apart, the first 300 ms from now, on a recorder clock at 25 fps.
  const double start = engine->now() + 0.3;
  std::vector<engine::PlanEntry> entries;
  for (int i = 0; i < 10; ++i) {
    auto j = std::make_shared<engine::PressJob>();
    j->pad = "P";
    j->hold_ms = 10;
    j->down.push_back({"127.0.0.1", "/press", {OscArg{OscArgKind::int_, i}}, listener.port()});
    entries.push_back(engine::PlanEntry{"h", j, 100.0 + i, 0.0, pressplan::PressOrigin::pad});
  }
  auto plan = std::make_shared<engine::Plan>();
  plan->entries = std::move(entries);
  plan->folder = "f";
  engine->plan.set(plan);
  engine->plan_gen.fetch_add(1);
  const double t0 = engine->now();
  engine->show_clock.with([&](engine::ShowClock& c) {
    c.running = true;
    c.fps = 25.0;
    c.folder = "f";
    c.anchor_t = start;
    c.anchor_pos = 100.0;
    c.last_t = t0 + 5.0;  // stays fresh for the whole test
  });

  std::atomic<bool> exit{false}, ack{false}, stop{false};
  FireOutputs out{[&](const engine::OscMessage& m) { return wire.send(m); },
                  [](std::string_view, bool, std::uint8_t) { return true; }, [](SideMessage) {}};
  std::thread runner([&] { run_firing(engine, out, platform::steady_clock(), FireFlags{exit, ack}, &stop); });
  const auto arrivals = listener.wait_for(10, 5s);
  stop.store(true);
  runner.join();

  ASSERT_EQ(arrivals.size(), 10u);
  for (const auto& a : arrivals) {
    const int i = static_cast<int>(a.first);
    const double due = start + i / 25.0;
    const double at = std::chrono::duration<double>(a.at - engine->epoch).count();
    EXPECT_GE(at - due, -0.001) << "press " << i << " left early";
    // Generous: accuracy is the benchmark's to measure; this catches a press sent at the
    // wrong time (a wrong unit or clock) on a busy test machine.
    EXPECT_LT(at - due, 0.040) << "press " << i << " left late";
  }
}

}  // namespace
}  // namespace tamrix::fire::test
