#include "fire/test_press.hpp"
#include "records/osc_arg_json.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

#include "engine/press_job.hpp"
#include "fire/held.hpp"
#include "platform/threads.hpp"

namespace tamrix::fire {

namespace {

void sleep_ms(platform::Clock& clock, std::uint32_t ms) {
  clock.wait_for(std::chrono::milliseconds(ms), nullptr);
}

// Sends every message in order; how many left.
std::size_t send_all(const std::vector<engine::OscMessage>& messages, const FireOutputs& out) {
  std::size_t sent = 0;
  for (const engine::OscMessage& m : messages)
    if (out.osc(m)) ++sent;
  return sent;
}

// Sends the release; true when every message and the note-off left.
bool release(const std::vector<engine::OscMessage>& up, const std::string& key, const FireOutputs& out) {
  bool left = send_all(up, out) == up.size();
  if (!key.empty()) left = out.midi(key, false, 0) && left;
  return left;
}

json::Value press_reply(std::size_t sent, bool note_left, const std::vector<engine::OscMessage>& down,
                        bool with_args) {
  json::Value osc = json::Value::array();
  for (const engine::OscMessage& m : down) {
    json::Value o = json::Value::object();
    o["address"] = m.address;
    o["host"] = m.host;
    o["port"] = m.port;
    if (with_args) o["args"] = osc_arg_to_value(m.args);
    osc.push_back(std::move(o));
  }
  json::Value reply = json::Value::object();
  // `sent` counts OSC messages only: a note that did not leave is told apart.
  if (!note_left) reply["error"] = std::string(note_not_sent_text);
  reply["osc"] = std::move(osc);
  reply["sent"] = sent;
  return reply;
}

// The release runs on its own short thread; one that cannot be started releases at once,
// so no press is left held. It comes after the reply: a message or note of it that did not
// leave is said by the send watch and the MIDI output, and nothing waits for its result.
template <class Data, class Body>
void start_release(Data data, const FireOutputs& out, Body body) {
  if (!platform::start_thread("tmx-release", platform::ThreadClass::inherited,
                              [data, out, body] { (void)body(data, out); }))
    (void)body(data, out);
}

}  // namespace

json::Value test_target_body(engine::Engine& engine, const TestPress& press, const FireOutputs& out) {
  const Settings settings = engine.settings.copy();
  const engine::TcState tc = engine.tc_state.copy();
  const Target& target = press.target;
  const bool note = settings.midiOut && !target.key.empty();

  if (!press.pad) {
    const std::vector<engine::OscMessage> down = engine::target_msgs(target, settings, tc, false);
    ReleaseAfterHold data;
    data.up = press.flash_ms ? engine::target_msgs(target, settings, tc, true)
                             : engine::target_release_msgs_locked(engine, target, settings, tc);
    data.key = target.key;
    data.hold_ms = press.flash_ms.value_or(test_hold_ms);
    data.clock = &engine.clock;
    const std::size_t sent = send_all(down, out);
    const bool note_left = !note || out.midi(target.key, true, test_velocity);
    start_release(std::move(data), out, &run_release_after_hold);
    return press_reply(sent, note_left, down, false);
  }

  const std::uint32_t hold =
      std::clamp(press.flash_ms.value_or(press.pad->flashMs), engine::min_hold_ms, engine::max_hold_ms);
  const engine::PressJob job = engine::build_press_job(engine, *press.pad, target, settings, tc, hold);
  const std::size_t sent = send_all(job.down, out);
  const bool note_left = !note || out.midi(target.key, true, test_velocity);
  start_release(FloatRampRelease{job.up, target.key, job.ramp, job.hold_ms, &engine.clock}, out,
                &run_float_ramp);
  return press_reply(sent, note_left, job.down, true);
}

bool run_release_after_hold(const ReleaseAfterHold& data, const FireOutputs& out) {
  sleep_ms(*data.clock, data.hold_ms);
  return release(data.up, data.key, out);
}

bool run_float_ramp(const FloatRampRelease& data, const FireOutputs& out) {
  platform::Clock& clock = *data.clock;
  bool left = true;
  const platform::SteadyTime start = clock.now();
  if (data.ramp) {
    const double duration = data.hold_ms / 1000.0;
    const double span = std::max(duration, 0.001);
    const auto elapsed = [&] { return std::chrono::duration<double>(clock.now() - start).count(); };
    while (elapsed() < duration) {
      sleep_ms(clock, test_ramp_step_ms);
      if (data.ramp->targets.empty()) continue;
      const double f = std::min(elapsed() / span, 1.0);
      const auto value =
          std::clamp(static_cast<float>(data.ramp->from + f * (data.ramp->to - data.ramp->from)), 0.0f, 1.0f);
      for (const engine::OscMessage& target : data.ramp->targets)
        left = out.osc(ramp_message(target, value)) && left;
    }
  } else {
    sleep_ms(clock, data.hold_ms);
  }
  return release(data.up, data.key, out) && left;
}

}  // namespace tamrix::fire
