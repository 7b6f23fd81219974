#include "fire/fire_loop.hpp"

#include "platform/run_flags.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>

#include "engine/loop_guard.hpp"
#include "link/datagrams.hpp"
#include "platform/realtime.hpp"
#include "platform/threads.hpp"

namespace tamrix::fire {

namespace {

using Seconds = std::chrono::duration<double>;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// The show clock counts as stale after this long without a report, or, for a clock read from
// timecode, when the recorder says its reading was older than this.
constexpr double stale_after = 0.6;
constexpr double ltc_age_limit = 0.2;
// Entries this far behind the position (seconds) are still chased after a restart.
constexpr double chase_behind = 0.004;
// An entry fires this early at most (seconds): the firing tolerance.
constexpr double early_tolerance = 0.0005;
// A forward move of more than this (seconds) between passes is a jump.
constexpr double jump_ahead = 0.5;
// Later than this (seconds) an entry is not sent; later than the second, not reported either.
constexpr double send_limit = 0.06;
constexpr double report_limit = 1.5;
// Fired marks are kept this long (seconds), and at most this many.
constexpr double mark_life = 0.25;
constexpr std::size_t mark_limit = 256;
constexpr double same_at = 1e-6;

constexpr double idle_armed_sleep = 0.004;
constexpr double idle_sleep = 0.040;
constexpr double unknown_gap_sleep = 0.005;
constexpr double exit_cycle = 0.050;
constexpr double min_slice = 0.0005;
constexpr double max_slice = 0.005;
constexpr double spin_floor = 0.002;
constexpr double spin_ceiling = 0.015;
constexpr double spin_margin = 0.001;
constexpr double threshold_margin = 0.0005;
constexpr double oversleep_cap = 0.014;
constexpr double oversleep_decay = 0.7;
constexpr double decay_period = 1.0;
constexpr double overslept_trace_limit = 0.002;
constexpr double slow_step_trace_ms = 2.0;
// The part of a busy-wait a real-time thread really spins: the thread's recent wake-up delay
// plus a margin, between these bounds, and never more than this share of the time left, so
// that with presses a millisecond apart the thread still sleeps part of every gap.
constexpr double realtime_spin_tail = 0.0004;
constexpr double realtime_tail_margin = 0.0001;
constexpr double realtime_tail_ceiling = 0.002;
constexpr double realtime_spin_share = 0.6;

std::string mark_text(const engine::PlanEntry& e) {
  const engine::PressJob& j = *e.job;
  std::string text;
  text.reserve(e.song.size() + j.pad.size() + j.key.size() + j.label.size() + 3);
  text.append(e.song).append("|").append(j.pad).append("|").append(j.key).append("|").append(j.label);
  return text;
}

// The index of the first entry with `at` >= x.
std::size_t first_at_or_after(const std::vector<engine::PlanEntry>& entries, double x) {
  return static_cast<std::size_t>(
      std::lower_bound(entries.begin(), entries.end(), x,
                       [](const engine::PlanEntry& e, double v) { return e.at < v; }) -
      entries.begin());
}

double clamp_slice(double t) { return std::clamp(t, min_slice, max_slice); }

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

std::atomic<bool>& exit_request() { return platform::exit_request; }

std::atomic<bool>& fire_exit_ack() { return platform::fire_exit_ack; }

FireFlags process_fire_flags() { return FireFlags{exit_request(), fire_exit_ack()}; }

bool trace_wanted(const char* value) { return value != nullptr; }

struct FireLoop::View {
  std::shared_ptr<const engine::Plan> plan;
  std::uint64_t gen = 0;
  bool preview = false;
  engine::PreviewState preview_state;
  double pos = 0.0;
  double fps = 1.0;
  bool fresh = false;
  bool running = false;
  std::optional<std::string> clock_folder;
  std::uint64_t jump_key = 0;
  bool arm = false;
  ArmWhen when = ArmWhen::rec;
  bool live_osc = false;
  double latency_ms = 0.0;
  bool midi_out = false;
  bool rec_midi = false;
  bool linked = false;
  bool armed = false;
  bool osc_allowed = false;
  double lead = 0.0;
};

FireLoop::FireLoop(std::shared_ptr<engine::Engine> engine, FireOutputs outputs, platform::Clock& clock,
                   FireFlags flags, bool trace)
    : engine_(std::move(engine)),
      out_(std::move(outputs)),
      clock_(clock),
      real_clock_(&clock == &platform::steady_clock()),
      real_time_(real_clock_ && platform::this_thread_is_real_time()),
      flags_(flags),
      trace_(trace),
      last_pos_(nan),
      held_(out_, trace) {
  decay_timer_ = engine_now();
  batch_.reserve(batch_limit);
}

double FireLoop::engine_now() const { return Seconds(clock_.now() - engine_->epoch).count(); }

double FireLoop::sleep_secs(double t) {
  const platform::SteadyTime start = clock_.now();
  (void)clock_.wait_for(std::chrono::duration_cast<std::chrono::nanoseconds>(Seconds(t)), nullptr);
  const double elapsed = Seconds(clock_.now() - start).count();
  return std::max(elapsed - t, 0.0);
}

void FireLoop::spin_until(double t) {
  if (!(t > 0.0)) t = 0.0;  // NaN too
  // Rounded up, so the clock has truly reached t when the wait ends.
  const auto deadline = engine_->epoch + std::chrono::ceil<std::chrono::steady_clock::duration>(Seconds(t));
  if (!real_clock_) {
    (void)clock_.wait_until(deadline, nullptr);
    return;
  }
  // A real-time thread that spins without pause is throttled by the kernel for tens of
  // milliseconds once it has used most of a second; with presses a millisecond apart it would
  // spin all the time. So it sleeps all but the last stretch and spins only that stretch. On a
  // busy machine the wake-up itself comes late (the kernel finishes what the processor is doing
  // first), so the stretch widens with the delays this thread's sleeps have seen, up to a
  // share of the time left: the sleep still ends early enough when the next press is near.
  if (real_time_) {
    const auto now = std::chrono::steady_clock::now();
    const double left = Seconds(deadline - now).count();
    const double tail =
        std::min(std::clamp(max_oversleep_ + realtime_tail_margin, realtime_spin_tail, realtime_tail_ceiling),
                 realtime_spin_share * left);
    if (left > tail) {
      const auto wake =
          deadline - std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(tail));
      platform::sleep_until_steady(wake);
      const auto woke = std::chrono::steady_clock::now();
      record_oversleep(std::max(Seconds(woke - wake).count(), 0.0), Seconds(woke - engine_->epoch).count());
    }
  }
  while (std::chrono::steady_clock::now() < deadline) cpu_relax();
}

void FireLoop::record_oversleep(double over, double now) {
  if (over > max_oversleep_) max_oversleep_ = std::min(over, oversleep_cap);
  if (now - decay_timer_ > decay_period) {
    decay_timer_ = now;
    max_oversleep_ *= oversleep_decay;
  }
}

void FireLoop::spin_update() {
  spin_ = std::clamp(max_oversleep_ + spin_margin, spin_floor, spin_ceiling);
  spin_threshold_ = spin_ + threshold_margin;
}

void FireLoop::trace_step(const char* name) {
  if (!trace_) return;
  const platform::SteadyTime t = clock_.now();
  const double ms = std::chrono::duration<double, std::milli>(t - step_mark_).count();
  if (ms > slow_step_trace_ms) std::fprintf(stderr, "[trace] %s %.2f ms\n", name, ms);
  step_mark_ = t;
}

// Steps 3 to 6 of a pass: the plan, the position, the settings and the gate. True when firing
// is allowed.
bool FireLoop::read_view(View& v, double tc) {
  if (v.preview) {
    v.preview_state = engine_->preview_state.copy();
    const engine::PreviewState& p = v.preview_state;
    v.pos = (p.t + (p.playing ? tc - p.start : 0.0)) * 1000.0;
    v.fps = 1000.0;
    v.fresh = true;
    v.running = p.playing;
    v.jump_key = std::bit_cast<std::uint64_t>(p.start);
  } else {
    engine_->show_clock.with([&](const engine::ShowClock& c) {
      v.pos = engine::pos_at(c, tc);
      v.fresh = !(tc - c.last_t > stale_after || (c.src == "ltc" && c.age > ltc_age_limit));
      v.running = c.running;
      v.clock_folder = c.folder;
      v.jump_key = c.resyncs;
      v.fps = std::max(std::round(c.fps), 1.0);
    });
  }
  trace_step("clock");
  engine_->settings.with([&](const Settings& s) {
    v.arm = s.arm;
    v.when = s.when;
    v.live_osc = s.liveOsc;
    v.latency_ms = s.latencyMs;
    v.midi_out = s.midiOut;
  });
  v.rec_midi = engine_->tc_state.with([](const engine::TcState& t) { return t.rec.armed && t.rec.midi; });
  trace_step("settings+tc");
  v.linked = engine_->link_state.with([](const engine::LinkState& l) { return l.linked; });
  trace_step("link");

  v.armed = (v.linked && v.arm) || v.preview;
  const bool folder_ok = v.preview || !v.clock_folder || v.plan->folder == v.clock_folder;
  return v.fresh && v.running && folder_ok && v.armed && (v.preview || v.when == ArmWhen::play || v.rec_midi);
}

void FireLoop::pass() {
  const double now = engine_now();
  if (trace_) step_mark_ = clock_.now();

  if (flags_.exit.load(std::memory_order_acquire)) {
    const bool midi_out = engine_->settings.with([](const Settings& s) { return s.midiOut; });
    const double pos =
        engine_->show_clock.with([&](const engine::ShowClock& c) { return engine::pos_at(c, now); });
    held_.release_all(pos, midi_out);
    flags_.ack.store(true, std::memory_order_release);
    (void)sleep_secs(exit_cycle);
    return;
  }

  held_.ramp_update(now);
  if (!held_.empty()) {
    const bool midi_out = engine_->settings.with([](const Settings& s) { return s.midiOut; });
    held_.due_release(now, midi_out);
  }
  trace_step("held");

  View v;
  v.plan = engine_->plan.copy();
  v.gen = engine_->plan_gen.load(std::memory_order_acquire);
  v.preview = v.plan->preview;
  trace_step("sched");

  const double tc = engine_now();
  const bool allowed = read_view(v, tc);

  if (!allowed) {
    if (was_firing_) {
      held_.release_all(last_pos_, v.midi_out);
      was_firing_ = false;
      engine_->mark_dirty();
    }
    last_pos_ = nan;
    last_jump_key_ = v.jump_key;
    repress_pending_ = false;
    if (v.armed)
      record_oversleep(sleep_secs(idle_armed_sleep), engine_now());
    else
      (void)sleep_secs(idle_sleep);
    spin_update();
    return;
  }

  v.osc_allowed = v.live_osc || v.preview;
  v.lead = std::max(v.fps * v.latency_ms / 1000.0, 0.0);
  const bool jumped =
      std::isfinite(last_pos_) && (v.jump_key != last_jump_key_ || v.pos > last_pos_ + jump_ahead * v.fps);
  last_jump_key_ = v.jump_key;
  if (v.gen != last_gen_ || jumped || !was_firing_) restart(v, jumped);

  if (repress_pending_ && v.pos + v.lead >= chase_from_ - early_tolerance * v.fps) {
    re_press(v);
    repress_pending_ = false;
  }
  last_pos_ = v.pos;
  wait_or_fire(v, tc);
}

void FireLoop::restart(View& v, bool jumped) {
  if (trace_)
    std::fprintf(
        stderr,
        "[trace] (re)start gen %llu -> %llu jumped %s was_firing %s pos %.1f last %.1f preview %s now %.4f\n",
        static_cast<unsigned long long>(last_gen_), static_cast<unsigned long long>(v.gen),
        jumped ? "true" : "false", was_firing_ ? "true" : "false", v.pos, last_pos_,
        v.preview ? "true" : "false", engine_now());
  if (jumped) {
    held_.release_all(last_pos_, v.midi_out);
    marks_.clear();
  }
  last_gen_ = v.gen;
  const auto& entries = v.plan->entries;
  cursor_ = first_at_or_after(entries, v.pos + v.lead - chase_behind * v.fps);
  const bool fresh_start = jumped || !was_firing_;
  if (v.preview && fresh_start) {
    chase_from_ = 1000.0 * v.preview_state.from;
    cursor_ = std::max(cursor_, first_at_or_after(entries, chase_from_));
    repress_pending_ = true;
  }
  if (!v.preview && fresh_start && v.osc_allowed) tempo_catch_up(v);
  if (!was_firing_) engine_->mark_dirty();
  was_firing_ = true;
}

// Starting mid-song: the latest tempo press before the cursor sets the tempo at once.
void FireLoop::tempo_catch_up(const View& v) {
  const auto& entries = v.plan->entries;
  for (std::size_t i = cursor_; i-- > 0;) {
    const engine::PlanEntry& e = entries[i];
    if (e.kind != pressplan::PressOrigin::tempo_sync) continue;
    const auto& down = e.job->down;
    if (std::none_of(down.begin(), down.end(),
                     [](const engine::OscMessage& m) { return m.address == tempo_address; }))
      continue;
    bool sent = true;
    for (const engine::OscMessage& m : down) sent = out_.osc(m) && sent;
    // Not a press of the log: the send watch says why a message did not leave.
    if (!sent && trace_) std::fprintf(stderr, "[trace] tempo catch-up not sent\n");
    return;
  }
}

// A preview started in the middle of a song: every press whose hold covers the starting point
// is pressed again, its ramp resuming where it would stand.
void FireLoop::re_press(const View& v) {
  const auto& entries = v.plan->entries;
  const double t = engine_now();
  const std::size_t limit = first_at_or_after(entries, chase_from_);
  const std::vector<HeldAt> found = held_at(entries, limit, chase_from_, v.fps);
  if (trace_) {
    std::string list = "[";
    for (std::size_t k = 0; k < found.size(); ++k) {
      char item[96];
      std::snprintf(item, sizeof item, "%s(%zu, %g, %g)", k ? ", " : "", found[k].index, found[k].elapsed,
                    found[k].remaining);
      list += item;
    }
    list += "]";
    std::fprintf(stderr, "[trace] chase from %.1f pos %.1f lead %.1f t_now %.4f found %s\n", chase_from_,
                 v.pos, v.lead, t, list.c_str());
  }
  for (const HeldAt& h : found) {
    const engine::PlanEntry& e = entries[h.index];
    const engine::PressJob& j = *e.job;
    bool left = true;  // the log entry is live only when every output left
    if (v.osc_allowed) {
      for (const engine::OscMessage& m : j.down) {
        // A message the ramp drives takes the ramp's value instead.
        const bool ramped =
            j.ramp &&
            std::any_of(j.ramp->targets.begin(), j.ramp->targets.end(), [&](const engine::OscMessage& r) {
              return r.address == m.address && r.port == m.port && r.host == m.host;
            });
        if (!ramped) left = out_.osc(m) && left;
      }
    }
    if (v.midi_out && !j.key.empty()) left = out_.midi(j.key, true, j.velocity) && left;
    const bool own_hold = holds_by_itself(j);
    held_.add(HeldPress{.due = own_hold ? t + h.remaining : t + j.hold_ms / 1000.0,
                        .ramp_start = t - h.elapsed,
                        .ramp_next = t,
                        .release_at = e.at + v.fps * j.hold_ms / 1000.0,
                        .job = e.job,
                        .ramping = v.osc_allowed,
                        .report = false,
                        .send_release = true});
    engine_->fired_count.fetch_add(1, std::memory_order_relaxed);
    push_mark(t, e, mark_text(e));
    log_entry(e, t, h.elapsed, false, left);
  }
}

void FireLoop::wait_or_fire(View& v, double tc) {
  const double earliest_due = held_.earliest_due();
  const double held_gap = earliest_due - tc;
  const auto& entries = v.plan->entries;
  if (cursor_ >= entries.size()) {
    if (held_gap <= spin_threshold_) {
      spin_until(earliest_due);
    } else {
      record_oversleep(sleep_secs(clamp_slice(held_gap - spin_)), engine_now());
    }
    spin_update();
    return;
  }
  const double gap = (entries[cursor_].at - v.lead - v.pos) / v.fps;
  if (!std::isfinite(gap)) {
    (void)sleep_secs(unknown_gap_sleep);
  } else if (held_gap <= spin_threshold_ && held_gap < gap) {
    spin_until(earliest_due);  // the release comes first; the next pass makes it
  } else if (gap > spin_threshold_) {
    const double wanted = clamp_slice(std::min(gap, held_gap) - spin_);
    const double over = sleep_secs(wanted);
    if (trace_ && over > overslept_trace_limit)
      std::fprintf(stderr, "[trace] overslept %.2f ms (wanted %.2f ms, press in %.2f ms, spin %.1f ms)\n",
                   over * 1000.0, wanted * 1000.0, gap * 1000.0, spin_ * 1000.0);
    record_oversleep(over, engine_now());
  } else {
    if (gap > 0.0) spin_until(tc + gap);
    fire(v);
    return;  // the next pass follows at once
  }
  spin_update();
}

void FireLoop::push_mark(double t, const engine::PlanEntry& e, std::string text) {
  marks_.push_back(FiredMark{t, e.at, std::move(text)});
}

void FireLoop::log_entry(const engine::PlanEntry& e, double t, double late_s, bool rec, bool live) {
  const engine::PressJob& j = *e.job;
  engine::PressLogEntry entry;
  entry.ms = static_cast<std::uint64_t>(std::max(t * 1000.0, 0.0));
  entry.song = e.song;
  entry.pad = j.pad;
  entry.label = j.label;
  entry.color = j.color;
  entry.frame = e.at;
  entry.tSong = e.t;
  entry.lateMs = late_s * 1000.0;
  entry.rec = rec;
  entry.live = live;
  out_.side(std::move(entry));
}

void FireLoop::fire(View& v) {
  const double tf = engine_now();
  double pos2 = 0.0;
  if (v.preview)
    pos2 = (v.preview_state.t + tf - v.preview_state.start) * 1000.0;
  else
    pos2 = engine_->show_clock.with([&](const engine::ShowClock& c) { return engine::pos_at(c, tf); });

  const auto& entries = v.plan->entries;
  const double due_limit = pos2 + early_tolerance * v.fps;
  if (cursor_ >= entries.size() || entries[cursor_].at - v.lead > due_limit) return;
  const std::size_t first = cursor_;
  std::size_t end = first;
  while (end < entries.size() && end - first < batch_limit && entries[end].at - v.lead <= due_limit) ++end;
  cursor_ = end;

  const bool rec = !v.preview && v.rec_midi && v.linked;
  batch_.resize(end - first);

  // Phase 1: the decisions and every OSC down message of the batch.
  for (std::size_t i = first; i < end; ++i) {
    const engine::PlanEntry& e = entries[i];
    const engine::PressJob& j = *e.job;
    BatchItem& b = batch_[i - first];
    b.text = mark_text(e);
    b.left = true;
    b.skipped = std::any_of(marks_.begin(), marks_.end(), [&](const FiredMark& m) {
      return m.text == b.text && std::abs(m.at - e.at) < same_at;
    });
    if (b.skipped) continue;
    b.late = (pos2 - (e.at - v.lead)) / v.fps;
    b.send = b.late <= send_limit && (e.kind == pressplan::PressOrigin::pad || v.osc_allowed);
    b.report = rec && b.late <= report_limit && e.kind == pressplan::PressOrigin::pad && !j.key.empty();
    if ((b.send || b.report) && !j.key.empty()) held_.same_key_release(j.key, e.at, v.midi_out);
    if (b.send && v.osc_allowed)
      for (const engine::OscMessage& m : j.down) b.left = out_.osc(m) && b.left;
  }
  trace_step("osc");

  // Phase 2: notes, reports, holds, marks and log entries.
  for (std::size_t i = first; i < end; ++i) {
    const engine::PlanEntry& e = entries[i];
    const engine::PressJob& j = *e.job;
    BatchItem& b = batch_[i - first];
    if (b.skipped) continue;
    if (b.send && v.midi_out && !j.key.empty()) b.left = out_.midi(j.key, true, j.velocity) && b.left;
    if (b.report) out_.side(link::make_press_report(j.key, e.at, true, j.velocity));
    if ((e.kind == pressplan::PressOrigin::pad && (b.send || b.report)) ||
        (e.kind == pressplan::PressOrigin::tempo_sync && b.send && !j.up.empty()))
      held_.hold(e, tf, v.fps, b.send, b.report, v.osc_allowed);
    engine_->fired_count.fetch_add(1, std::memory_order_relaxed);
    push_mark(tf, e, std::move(b.text));
    // Live: in time, and every output it sent was handed to the system.
    log_entry(e, tf, b.late, b.report, b.send && b.left);
    if (trace_) std::fprintf(stderr, "[trace] fired %s late %.2f ms\n", j.pad.c_str(), b.late * 1000.0);
  }
  while (!marks_.empty() && (marks_.size() > mark_limit || tf - marks_.front().t > mark_life))
    marks_.pop_front();
  trace_step("rest");
}

void run_firing(std::shared_ptr<engine::Engine> engine, FireOutputs outputs, platform::Clock& clock,
                FireFlags flags, const std::atomic<bool>* stop) {
  FireLoop loop(std::move(engine), std::move(outputs), clock, flags,
                trace_wanted(std::getenv("TAMRIX_TRACE")));
  // From here on a loop runs that will acknowledge the exit request.
  platform::firing_loop_running.store(true, std::memory_order_release);
  engine::LoopGuard guard(fire_thread_name, stderr, clock);
  while (stop == nullptr || !stop->load(std::memory_order_acquire)) (void)guard.pass([&] { loop.pass(); });
}

bool start_firing(std::shared_ptr<engine::Engine> engine, FireOutputs outputs) {
  return platform::start_thread(fire_thread_name, platform::ThreadClass::timing,
                                [engine = std::move(engine), outputs = std::move(outputs)]() mutable {
                                  run_firing(std::move(engine), std::move(outputs), platform::steady_clock(),
                                             process_fire_flags());
                                });
}

bool wait_for_fire_ack(std::chrono::milliseconds limit, platform::Clock& clock) {
  if (fire_exit_ack().load(std::memory_order_acquire)) return true;
  if (!platform::firing_loop_running.load(std::memory_order_acquire)) return false;
  const auto deadline = clock.now() + limit;
  while (clock.now() < deadline) {
    clock.wait_for(std::chrono::milliseconds(2), nullptr);
    if (fire_exit_ack().load(std::memory_order_acquire)) return true;
  }
  return false;
}

bool request_fire_exit_and_wait(std::chrono::milliseconds limit, std::chrono::milliseconds grace,
                                platform::Clock& clock) {
  exit_request().store(true, std::memory_order_release);
  const bool acked = wait_for_fire_ack(limit, clock);
  clock.wait_for(grace, nullptr);
  return acked;
}

}  // namespace tamrix::fire
