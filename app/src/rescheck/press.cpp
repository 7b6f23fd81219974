/*
 * Tests whether Resolume follows a pad press: the press goes out as OSC messages and the parameter
 * is read back over the web API. Value parameters are taken by check_worker from a shared counter;
 * check_value_item reads the starting value, and value_mode plays one mode and puts that value
 * back. Event items run one at a time in check_serial_items, which prepares each press and
 * restores clips and selection after each item. Both paths play their jobs through
 * fire_check_press and turn differences into marks, notes and a status. A stop signal only sets a
 * flag, polled between items and between serial presses.
 */
#include "rescheck/fill.hpp"
#include "rescheck/press.hpp"

#include <signal.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/press_job.hpp"
#include "osc/osc.hpp"
#include "platform/process.hpp"
#include "resparam/recognize.hpp"
#include "text/text.hpp"

namespace tamrix::rescheck {

namespace {

using namespace std::chrono_literals;
using resparam::PType;

// A ramp's held reading must lie at least this far inside both ends. A ramp from 1 to 0 passes
// strictly between 0.03 and 0.97, which tells a moving value from one resting at an end.
constexpr double float_margin = 0.03;
constexpr double bypass_closeness = 0.01;

// Looks the parameter up by id on every call, so the value is fresh. Empty when the lookup finds
// no node.
std::optional<double> read_item(const CheckContext& ctx, const CheckItem& item) {
  const auto node = read_param_by_id(*ctx.web, item.id);
  if (!node) return std::nullopt;
  return param_value(node->node, item.param);
}

// A value that was not read is never near, so a failed read counts as a mismatch.
bool near(std::optional<double> v, double want, double tol) { return v && std::abs(*v - want) <= tol; }

std::string shortest(double v) { return shortest_text(v); }

// "[kind detail]" of a value parameter.
std::string kind_words(const resparam::Param& p) {
  // A fader with limits 0 and 0.5 and unit dB gives "fader 0 … 0.5 dB"; unless both limits are
  // known, the unit is left out too.
  switch (p.ptype) {
    case PType::range: {
      std::string words = "fader";
      if (p.min && p.max) {
        words += " " + shortest(*p.min) + " … " + shortest(*p.max);
        if (!p.unit.empty()) words += " " + p.unit;
      }
      return words;
    }
    case PType::choice:
      return fill("lựa chọn {} lựa chọn", p.options.size());
    case PType::event:
      return "nút";
    case PType::boolean:
      return "bật/tắt";
    case PType::color:
      return "màu";
    case PType::text:
      return "chữ";
    case PType::state:
      return "trạng thái";
    case PType::unknown:
      break;
  }
  return "?";
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

// Compares the numeric values of the enumerators, so the order in which Status declares them
// decides which status wins.
Status raise(Status now, Status to) {
  return static_cast<Status>(std::max(static_cast<int>(now), static_cast<int>(to)));
}

// One mode of a value parameter: the part text, and the status it gives the item.
std::string value_mode(const CheckItem& item, const CheckContext& ctx, const Target& target, PadMode m,
                       double before, Status& item_status) {
  const resparam::Param& p = item.param;
  // Keep these tolerances equal to those in check_value_item, whose steadiness test is built on
  // them.
  const double tol = p.ptype == PType::range ? 0.012 : 0.01;
  const engine::PressJob job = check_press_job(ctx, m, target);
  const bool ramp = job.ramp.has_value();
  const bool float_ramp = ramp && m == PadMode::float_;
  std::optional<double> down;
  // During a ramp the held value moves, so there is no single number to expect; the range test
  // below takes its place.
  if (!float_ramp) down = address_listed(job.down, p.address);
  const std::optional<double> up = address_listed(job.up, p.address);
  // Without an up message for this address, the value should stay where the down message put it.
  const std::optional<double> expected_release = up ? up : down;

  std::optional<double> held;
  const bool pressed = fire_check_press(
      ctx.engine->osc, job,
      [&] {
        if (m != PadMode::trigger) held = read_item(ctx, item);
      },
      *ctx.clock);
  // Gives Resolume time to apply the release before it is read.
  ctx.clock->wait_for(260ms, nullptr);
  const std::optional<double> rel = read_item(ctx, item);

  std::string note;
  bool failed = false;
  if (m != PadMode::trigger) {
    // With neither a ramp nor a number sent down to this address, there is nothing to compare, and
    // the held part passes.
    bool ok = true;
    if (float_ramp) {
      const double lo = std::min(job.ramp->from, job.ramp->to) + float_margin;
      const double hi = std::max(job.ramp->from, job.ramp->to) - float_margin;
      ok = held && *held > lo && *held < hi;
    } else if (down) {
      ok = near(held, *down, tol);
    }
    if (!ok) {
      note += fill(" (giữ: Resolume {} ≠ Tamrix {})", format_value(held),
                   format_value(float_ramp ? std::nullopt : down));
      failed = true;
    }
  }
  // Compared only when some message names a number for this address, so the 0.0 fallback is not
  // reached.
  if ((down || up) && !near(rel, expected_release.value_or(0.0), tol)) {
    note += fill(" (thả: Resolume {} ≠ Tamrix {})", format_value(rel), format_value(expected_release));
    failed = true;
  }
  std::string_view mark;
  // These cases need no return to the starting value: a failure already has its cross, a triggered
  // choice keeps the option it picked, and a float ramp rests at its own end.
  const bool skip_return =
      failed || (m == PadMode::trigger && p.ptype == PType::choice) || (m == PadMode::float_ && ramp);
  if (skip_return) {
    mark = failed ? "✘" : "✔";
  } else if (near(rel, before, tol)) {
    mark = "✔";
  } else if (rel && p.address.ends_with("/bypassed") && p.address.find("/effects/") != std::string::npos &&
             std::abs(*rel - 1.0) <= bypass_closeness) {
    note += " (hiệu ứng đang BẬT trong Resolume: thả = tắt — như phím \"giữ\" của Resolume)";
    mark = "!";
    item_status = raise(item_status, Status::note);
  } else {
    note += fill(" (sau khi thả còn {} — trước là {}: ĐỨNG)", format_value(rel), format_value(before));
    mark = "✘";
  }
  if (!pressed) {
    note += press_not_sent_note;
    mark = "✘";
  }

  // Put the value back, and once more when it did not come back; the last sending decides.
  bool put_back = send_osc_float(ctx, p, before);
  ctx.clock->wait_for(60ms, nullptr);
  // A read that fails also leads to the second sending, since an unread value is not near.
  if (!near(read_item(ctx, item), before, tol)) {
    ctx.clock->wait_for(200ms, nullptr);
    put_back = send_osc_float(ctx, p, before);
  }
  if (!put_back) {
    note += restore_not_sent_note;
    mark = "✘";
  }
  // A good mode leaves the status alone, so an error from an earlier mode stays.
  if (mark == "✘") item_status = Status::error;

  return m == PadMode::trigger
             ? fill("{}: → {}{}{}", mode_text(m), format_value(rel), mark, note)
             : fill("{}: giữ {} thả {}{}{}", mode_text(m), format_value(held), format_value(rel), mark, note);
}

}  // namespace

std::string_view mode_text(PadMode mode) {
  switch (mode) {
    case PadMode::trigger:
      return "Trigger";
    case PadMode::flash:
      return "Piano";
    case PadMode::float_:
      break;
  }
  return "Float";
}

std::string format_value(std::optional<double> v) {
  // Infinity and NaN print as "?" too, like a value that was not read.
  if (!v || !std::isfinite(*v)) return "?";
  const double r = std::round(*v);
  if (std::abs(*v - r) < 1e-9) return std::to_string(static_cast<long long>(r));
  return fixed_text(*v, 3);
}

// Name, address, arguments and type all come from recognizing the address against the
// composition's index, so the target carries the recognized address, not the text passed in.
Target check_target_for(std::string_view address, const CheckContext& ctx) {
  const resparam::Recognition rec = resparam::recognize(address, &ctx.composition->index);
  Target t;
  t.id = "check";
  t.kind = TargetKind::res;
  t.name = rec.name;
  t.address = rec.param.address;
  t.args = rec.args;
  t.upArgs = rec.upArgs;
  t.ptype = OpenKind<TargetParamKind>::parse(resparam::ptype_text(rec.param.ptype));
  t.piano = rec.param.piano;
  return t;
}

// The three modes share this pad and differ only in `mode`. It has one target, a hold given in
// milliseconds with holdBeats at 0, and a float that falls from 1 to 0.
Pad check_pad(PadMode mode, const Target& target, std::uint32_t hold_ms) {
  Pad pad;
  pad.name = "check";
  pad.color = "#ff7a1a";
  pad.enabled = true;
  pad.mode = mode;
  pad.flashMs = hold_ms;
  pad.holdBeats = 0.0f;
  pad.floatFrom = 1.0f;
  pad.floatTo = 0.0f;
  pad.targets = {target};
  pad.all = false;
  pad.spread = Spread::turn;
  pad.spreadBars = 4;
  return pad;
}

// The engine's own builder makes the job, so the check sends what the engine works out for such a
// pad. It gets a default TcState, not the engine's current one.
engine::PressJob check_press_job(const CheckContext& ctx, PadMode mode, const Target& target) {
  return engine::build_press_job(*ctx.engine, check_pad(mode, target, ctx.hold_ms), target, ctx.settings,
                                 engine::TcState{}, ctx.hold_ms);
}

bool fire_check_press(osc::Output& sender, const engine::PressJob& job,
                      const std::function<void()>& half_hold, platform::Clock& clock) {
  const auto t0 = clock.now();
  bool sent = true;
  // The send stands before the &&, so one failure does not keep the remaining messages from going
  // out. The same order is used for the ramp and the up messages.
  for (const engine::OscMessage& m : job.down) sent = sender.send(m) && sent;
  const auto hold = std::chrono::milliseconds(job.hold_ms);
  // The floor of 1 ms keeps the division below from dividing by zero when hold_ms is 0.
  const double hold_secs = std::max(static_cast<double>(job.hold_ms) / 1000.0, 0.001);
  bool stepped = false;
  auto next = t0;
  while (true) {
    const auto now = clock.now();
    const auto elapsed = std::max(now - t0, platform::SteadyTime::duration::zero());
    if (elapsed >= hold) break;
    // The callback runs on this thread, and a web read inside it holds up the ramp until it
    // returns.
    if (!stepped && elapsed >= hold / 2) {
      stepped = true;
      half_hold();
    }
    // The clock is read again because half_hold may have taken time. With a 200 ms hold from 1 to
    // 0, a step at 50 ms has fraction 0.25 and sends 0.75.
    if (job.ramp && clock.now() >= next) {
      const double e = std::chrono::duration<double>(clock.now() - t0).count();
      const float fraction = static_cast<float>(std::min(e / hold_secs, 1.0));
      const float value = job.ramp->from + (job.ramp->to - job.ramp->from) * fraction;
      for (const engine::OscMessage& m : osc::float_args_for_targets(job.ramp->targets, value))
        sent = sender.send(m) && sent;
      // Counts from the planned time, not from now, so steps missed during a slow half_hold follow
      // on the next turns, each with the value for its actual time.
      next += 33ms;
    }
    clock.wait_for(3ms, nullptr);
  }
  // A hold of 0, or a late wake-up, can end the loop before the halfway turn; the callback must
  // still run before the release.
  if (!stepped) half_hold();
  for (const engine::OscMessage& m : job.up) sent = sender.send(m) && sent;
  return sent;
}

std::optional<double> address_listed(const std::vector<engine::OscMessage>& messages,
                                     std::string_view address) {
  // Searches from the back and stops at the first match, ignoring ASCII case. If that message has
  // no usable number the result is empty, even when an earlier one had a number.
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (!text::iequals_ascii(it->address, address)) continue;
    if (it->args.empty()) return std::nullopt;
    const OscArg& a = it->args.front();
    if (a.value.is_boolean()) return a.value.get<bool>() ? 1.0 : 0.0;
    // An argument typed as boolean whose value is not one gives no number, even if the value is
    // numeric.
    if (a.type == OscArgKind::bool_) return std::nullopt;
    if (a.value.is_number()) return a.value.get<double>();
    return std::nullopt;
  }
  return std::nullopt;
}

CheckResult check_value_item(const CheckItem& item, const CheckContext& ctx) {
  CheckResult result{item.order, {}, Status::passed};
  const std::optional<double> before = read_item(ctx, item);
  if (!before) {
    result.text = "không đọc được giá trị từ Resolume";
    result.status = Status::skipped;
    return result;
  }
  const double tol = item.param.ptype == PType::range ? 0.012 : 0.01;
  ctx.clock->wait_for(120ms, nullptr);
  const std::optional<double> second = read_item(ctx, item);
  // Two reads 120 ms apart must agree within half the tolerance, 0.006 for a fader, so 0.500
  // followed by 0.510 counts as moving by itself. A press could not be told from such movement, so
  // the item is skipped; a failed second read skips it too.
  if (!near(second, *before, tol * 0.5)) {
    result.text = fill("tự chạy trong Resolume ({} → {}): chỉ gửi, không so", format_value(before),
                       format_value(second));
    result.status = Status::skipped;
    return result;
  }
  const Target target = check_target_for(item.address, ctx);
  std::vector<std::string> parts;
  // Every mode gets the same starting value to return to, and they share one status by reference.
  for (PadMode m : check_modes) parts.push_back(value_mode(item, ctx, target, m, *before, result.status));
  result.text = fill("[{}] trước {} · {}", kind_words(item.param), format_value(before), join(parts, " · "));
  return result;
}

namespace {

std::atomic<bool> stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Only stores the flag, because very little else may be done inside a signal handler.
void on_stop_signal(int) { stop_asked.store(true, std::memory_order_relaxed); }

}  // namespace

bool check_stopping() { return stop_asked.load(std::memory_order_relaxed); }

void catch_check_stop() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Lets calls such as read resume after the signal instead of failing with EINTR, as work already
  // begun is meant to finish.
  action.sa_flags = SA_RESTART;
  (void)::sigaction(SIGTERM, &action, nullptr);
}

// Ending by a signal skips the flushing a normal exit does, so buffered output has to be written
// first.
void end_as_stopped() {
  std::fflush(stdout);
  std::fflush(stderr);
  platform::end_by_signal(SIGTERM);
}

void check_worker(WorkShare& share) {
  while (!check_stopping()) {
    // Each worker gets its own index, so no item is tested twice. The counter may run past the
    // end, which only tells the workers to return. A stop is noticed before the next item, so one
    // already taken goes through all its modes.
    const std::size_t idx = share.next.fetch_add(1);
    if (idx >= share.items->size()) return;
    CheckResult result = check_value_item((*share.items)[idx], *share.ctx);
    note_progress(share.done->fetch_add(1) + 1, share.total);
    share.results->append(std::move(result));
  }
}

// These presses connect clips, clear layers and change the selection, which reaches beyond the
// item itself, so they must not overlap.
void check_serial_items(const std::vector<CheckItem>& items, const ConnectedClips& connected,
                        const CheckContext& ctx, std::atomic<std::uint64_t>& done, ResultList& results,
                        std::uint64_t total) {
  constexpr double tol = 0.01;
  for (const CheckItem& item : items) {
    if (check_stopping()) break;
    const Target target = check_target_for(item.address, ctx);
    const double want_held = item.clip_connect ? 1.0 : item.expected_held;
    // A piano clip lets go on release and should read 0; other clips stay connected and should
    // read 1. Items that are not clips bring their own expected values.
    const double want_released = item.clip_connect ? (item.param.piano ? 0.0 : 1.0) : item.expected_released;
    Status status = Status::passed;
    std::vector<std::string> parts;
    for (PadMode m : check_modes) {
      // Stopped mid-item: the item's own restore below still runs.
      if (check_stopping()) break;
      bool sent = true;  // the preparation and the press left
      if (item.clip_connect) {
        // Clear is pressed with 1 and let go with 0 before every mode; otherwise a clip left
        // connected by the previous mode would already read 1 and prove nothing.
        const std::string clear = "/composition/layers/" + std::to_string(item.layer) + "/clear";
        sent = send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, clear, OscArg{OscArgKind::int_, 1}) &&
               sent;
        ctx.clock->wait_for(40ms, nullptr);
        sent = send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, clear, OscArg{OscArgKind::int_, 0}) &&
               sent;
        ctx.clock->wait_for(200ms, nullptr);
      }
      // Some items need another control pressed and let go first, again before each mode, with a
      // longer wait for it to take effect.
      if (item.prepare_address) {
        sent = send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, *item.prepare_address,
                              OscArg{OscArgKind::int_, 1}) &&
               sent;
        ctx.clock->wait_for(40ms, nullptr);
        sent = send_check_osc(ctx.engine->osc, ctx.host, ctx.osc_port, *item.prepare_address,
                              OscArg{OscArgKind::int_, 0}) &&
               sent;
        ctx.clock->wait_for(250ms, nullptr);
      }
      // Only printed in the result line; the verdict rests on the held and released values.
      const std::optional<double> before = read_current_value(ctx, item.id);
      const engine::PressJob job = check_press_job(ctx, m, target);
      std::optional<double> held;
      sent = fire_check_press(
                 ctx.engine->osc, job,
                 [&] {
                   if (m != PadMode::trigger) held = read_current_value(ctx, item.id);
                 },
                 *ctx.clock) &&
             sent;
      ctx.clock->wait_for(300ms, nullptr);
      const std::optional<double> after = read_current_value(ctx, item.id);
      std::string extra;
      bool mismatch = false;
      if (m != PadMode::trigger && !near(held, want_held, tol)) {
        extra += fill(" (giữ: {} — phải là {})", format_value(held), format_value(want_held));
        mismatch = true;
      }
      if (!near(after, want_released, tol)) {
        extra += fill(" (thả: {} — phải là {})", format_value(after), format_value(want_released));
        mismatch = true;
      }
      if (!sent) {
        extra += press_not_sent_note;
        mismatch = true;
      }
      if (mismatch) status = Status::error;
      const std::string value = m == PadMode::trigger
                                    ? format_value(after)
                                    : fill("{}→{}", format_value(held), format_value(after));
      parts.push_back(
          fill("{}: {}→{}{}{}", mode_text(m), format_value(before), value, mismatch ? "✘" : "✔", extra));
    }
    // Reached after a stop as well. For a clip item the layer is passed along, since the
    // preparation cleared it.
    bool restored = restore_connected_clips(
        ctx, connected, item.clip_connect ? std::optional<std::size_t>(item.layer) : std::nullopt);
    // The call comes first in the &&, so the selection is restored even when the clips could not
    // be.
    if (item.address.ends_with("/select")) restored = restore_selection(ctx) && restored;
    std::string_view style;
    // Piano is tested first, so a clip with both flags is shown as Piano.
    if (item.clip_connect) style = item.param.piano ? " Piano" : item.param.toggle ? " Toggle" : " Normal";
    std::string text = fill("[nút{}] {}", style, join(parts, " · "));
    if (!restored) {
      text += restore_not_sent_note;
      status = Status::error;
    }
    CheckResult result{item.order, std::move(text), status};
    note_progress(done.fetch_add(1) + 1, total);
    results.append(std::move(result));
  }
}

}  // namespace tamrix::rescheck
