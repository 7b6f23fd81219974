#pragma once
// A firing loop on a scripted clock: every wait of the loop moves the time to its deadline at
// once, so a test runs seconds of show in microseconds and sees each send at the exact engine
// time it happened. The recorder's clock reports are simulated by keeping the engine's show
// clock fresh as time moves (until a test stops them).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fire/fire_loop.hpp"
#include "platform/clock.hpp"

namespace tamrix::fire::test {

using platform::SteadyTime;

class ScriptClock final : public platform::Clock {
 public:
  explicit ScriptClock(SteadyTime start) : now_(start) {}
  SteadyTime now() const override { return now_; }
  bool wait_until(SteadyTime deadline, const std::atomic<bool>*) override {
    if (deadline > now_) now_ = deadline;
    if (on_move) on_move();
    return true;
  }
  std::function<void()> on_move;

 private:
  SteadyTime now_;
};

// One thing the loop sent, at the engine time it sent it.
struct Sent {
  double t = 0.0;
  std::string kind;    // "osc", "midi", "report", "log"
  std::string what;    // osc: address; midi and report: key; log: pad
  bool on = false;     // midi and report: on or off; log: live
  double value = 0.0;  // osc: the first numeric argument; midi: velocity; report: pos; log: lateMs
  bool rec = false;    // log: rec
};

inline std::shared_ptr<const engine::PressJob> job(std::string pad, std::string key, std::uint32_t hold_ms,
                                                   std::vector<std::string> down = {},
                                                   std::vector<std::string> up = {}) {
  auto j = std::make_shared<engine::PressJob>();
  j->pad = pad;
  j->label = pad;
  j->key = std::move(key);
  j->hold_ms = hold_ms;
  for (auto& a : down) j->down.push_back({"127.0.0.1", a, {OscArg{OscArgKind::int_, 1}}, 7000});
  for (auto& a : up) j->up.push_back({"127.0.0.1", a, {OscArg{OscArgKind::int_, 0}}, 7000});
  return j;
}

inline engine::PlanEntry entry(std::shared_ptr<const engine::PressJob> j, double at,
                               pressplan::PressOrigin kind = pressplan::PressOrigin::pad) {
  return engine::PlanEntry{"0123456789abcdef", std::move(j), at, at / 25.0, kind};
}

struct FireFixture : ::testing::Test {
  std::shared_ptr<engine::Engine> engine = engine::make_engine("/nonexistent", default_settings());
  ScriptClock clock{engine->epoch};
  std::atomic<bool> exit{false};
  std::atomic<bool> ack{false};
  std::vector<Sent> sent;
  bool reports_flowing = true;
  // Whether a send left: every one does unless a test says otherwise (a real failing socket
  // behind `osc_leaves`, a refusing MIDI system behind `midi_leaves`).
  std::function<bool(const engine::OscMessage&)> osc_leaves;
  bool midi_leaves = true;
  std::unique_ptr<FireLoop> loop;

  FireFixture() {
    engine->settings.with([](Settings& s) {
      s.arm = true;
      s.when = ArmWhen::play;
      s.liveOsc = true;
      s.latencyMs = 0;
      s.midiOut = true;
    });
    engine->link_state.with([](engine::LinkState& l) { l.linked = true; });
    clock.on_move = [this] {
      if (reports_flowing) engine->show_clock.with([&](engine::ShowClock& c) { c.last_t = now(); });
    };
    FireOutputs outputs;
    outputs.osc = [this](const engine::OscMessage& m) {
      const double v = m.args.empty() || !m.args[0].value.is_number() ? 0.0 : m.args[0].value.get<double>();
      sent.push_back({now(), "osc", m.address, false, v, false});
      return osc_leaves ? osc_leaves(m) : true;
    };
    outputs.midi = [this](std::string_view key, bool on, std::uint8_t vel) {
      sent.push_back({now(), "midi", std::string(key), on, double(vel), false});
      return midi_leaves;
    };
    outputs.side = [this](SideMessage m) {
      if (auto* r = std::get_if<link::PressReport>(&m))
        sent.push_back({now(), "report", r->key, r->on, r->pos, false});
      else {
        const auto& e = std::get<engine::PressLogEntry>(m);
        sent.push_back({now(), "log", e.pad, e.live, e.lateMs, e.rec});
      }
    };
    loop = std::make_unique<FireLoop>(engine, outputs, clock, FireFlags{exit, ack}, false);
  }

  double now() const { return std::chrono::duration<double>(clock.now() - engine->epoch).count(); }

  // Firing follows the recorder's recording, and it records MIDI.
  void recording_midi() {
    engine->settings.with([](Settings& s) { s.when = ArmWhen::rec; });
    engine->tc_state.with([](engine::TcState& tc) { tc.rec.armed = tc.rec.midi = true; });
  }

  // The recorder runs from `pos` now, at `fps`, in folder "f1".
  void recorder_at(double pos, double fps = 25.0, std::optional<std::string> folder = "f1") {
    const double t = now();
    engine->show_clock.with([&](engine::ShowClock& c) {
      c.running = true;
      c.fps = fps;
      c.anchor_t = t;
      c.anchor_pos = pos;
      c.last_pos = pos;
      c.last_t = t;
      c.folder = std::move(folder);
    });
  }
  void resync_to(double pos) {
    recorder_at(pos, engine->show_clock.copy().fps, engine->show_clock.copy().folder);
    engine->show_clock.with([](engine::ShowClock& c) { ++c.resyncs; });
  }

  void set_plan(std::vector<engine::PlanEntry> entries, std::optional<std::string> folder = "f1",
                bool preview = false) {
    auto plan = std::make_shared<engine::Plan>();
    plan->entries = std::move(entries);
    plan->folder = std::move(folder);
    plan->scale = preview ? 1000.0 : 25.0;
    plan->preview = preview;
    engine->plan.set(std::move(plan));
    engine->plan_gen.fetch_add(1);
  }

  // Runs passes until the engine time reaches t (bounded).
  void run_until(double t) {
    for (int i = 0; i < 2'000'000 && now() < t; ++i) loop->pass();
    ASSERT_GE(now(), t) << "the loop stopped moving time";
  }

  std::vector<Sent> of(const std::string& kind) const {
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (s.kind == kind) out.push_back(s);
    return out;
  }
  // The sends as "kind what" texts, in order.
  std::vector<std::string> order() const {
    std::vector<std::string> out;
    for (const auto& s : sent) {
      std::string text = s.kind + " " + s.what;
      if (s.kind == "midi" || s.kind == "report") text += s.on ? " on" : " off";
      out.push_back(text);
    }
    return out;
  }
};

}  // namespace tamrix::fire::test
