/*
 * Turns fired plan entries into held presses and works out when and how each one ends. Two scales
 * run side by side: engine seconds decide when a ramp value or release goes out, while plan units,
 * `fps` to the second, give the position a release reports. Ramp values go out only before `due`;
 * after that the press leaves the list and ends in `release_held`, whichever path took it out. The
 * list is unsorted and has no lock.
 */
#include "fire/held.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "link/datagrams.hpp"

namespace tamrix::fire {

namespace {

// Only the last minute of the plan is looked at for presses still held at a point.
constexpr double held_lookback_seconds = 60.0;

}  // namespace

bool holds_by_itself(const engine::PressJob& job) { return job.ramp.has_value() || !job.up.empty(); }

engine::OscMessage ramp_message(const engine::OscMessage& target, float value) {
  engine::OscMessage m;
  m.host = target.host;
  m.address = target.address;
  m.port = target.port;
  json::Value v = std::isfinite(value) ? json::Value(static_cast<double>(value)) : json::Value(nullptr);
  m.args.push_back(OscArg{OscArgKind::float_, std::move(v)});
  return m;
}

std::vector<HeldAt> held_at(std::span<const engine::PlanEntry> entries, std::size_t limit, double p,
                            double fps) {
  // The binary search needs entries sorted by `at`. An older entry is not found even if its own
  // hold would still reach p.
  const double earliest = p - held_lookback_seconds * fps;
  const auto first = std::lower_bound(entries.begin(), entries.end(), earliest,
                                      [](const engine::PlanEntry& e, double at) { return e.at < at; });
  std::vector<HeldAt> found;
  const std::size_t end = std::min(entries.size(), limit);
  for (auto i = static_cast<std::size_t>(first - entries.begin()); i < end; ++i) {
    const engine::PlanEntry& e = entries[i];
    if (e.kind == pressplan::PressOrigin::tempo_sync || e.at > p) continue;
    const engine::PressJob& job = *e.job;
    double hold = fps;  // one second
    if (holds_by_itself(job)) {
      hold = fps * job.hold_ms / 1000.0;
    } else if (!job.key.empty()) {
      // The search for the next press of the key runs past `limit`, since a later entry still
      // shortens this hold. Entries at the same `at` do not count, as they would make the hold
      // zero.
      for (std::size_t j = i + 1; j < entries.size(); ++j) {
        const engine::PlanEntry& later = entries[j];
        if (later.kind == pressplan::PressOrigin::tempo_sync || later.job->key != job.key ||
            !(later.at > e.at))
          continue;
        hold = std::min(fps, later.at - e.at);
        break;
      }
    }
    // The end is exclusive. At 30 units a second, a 500 ms hold from 100 lasts 15 units: p = 110
    // gives about 0.33 s elapsed and 0.17 s left, and p = 115 is no longer held.
    if (p < e.at + hold) found.push_back({i, (p - e.at) / fps, (e.at + hold - p) / fps});
  }
  return found;
}

void HeldPresses::hold(const engine::PlanEntry& entry, double tf, double fps, bool send, bool report,
                       bool osc_allowed) {
  // The same hold is stored on both scales: fired at tf = 8.0 with `at` 100, 500 ms and fps 30, it
  // is due at 8.5 and reports 115.
  const double hold_s = entry.job->hold_ms / 1000.0;
  list_.push_back(HeldPress{.due = tf + hold_s,
                            .ramp_start = tf,
                            .ramp_next = tf + ramp_interval,
                            .release_at = entry.at + fps * hold_s,
                            .job = entry.job,
                            .ramping = send && osc_allowed,
                            .report = report,
                            .send_release = send});
}

void HeldPresses::ramp_update(double now) {
  for (HeldPress& h : list_) {
    if (!h.ramping || !h.job->ramp || !(h.ramp_next <= now && now < h.due)) continue;
    const engine::FloatRamp& ramp = *h.job->ramp;
    // The floor keeps a zero hold from dividing by zero.
    const double span = std::max(h.due - h.ramp_start, 0.001);
    const auto frac = static_cast<float>(std::clamp((now - h.ramp_start) / span, 0.0, 1.0));
    const float v = std::clamp(ramp.from + (ramp.to - ramp.from) * frac, 0.0f, 1.0f);
    if (trace_)
      std::fprintf(stderr, "[trace] ramp %s v %.3f now %.4f t0 %.4f at %.4f\n", h.job->pad.c_str(),
                   static_cast<double>(v), now, h.ramp_start, h.due);
    bool sent = true;
    // The send stands before `&& sent`, so one failed target does not keep the value from the
    // others.
    for (const engine::OscMessage& target : ramp.targets) sent = out_.osc(ramp_message(target, v)) && sent;
    // The next value follows a step later; the send watch says why this one did not leave.
    if (!sent && trace_) std::fprintf(stderr, "[trace] ramp %s not sent\n", h.job->pad.c_str());
    // Counted from now rather than from the missed step, so a late pass sends one current value
    // instead of a burst of old ones.
    h.ramp_next = now + ramp_interval;
  }
}

HeldPress HeldPresses::take(std::size_t i) {
  HeldPress h = std::move(list_[i]);
  // Filling the gap from the end avoids shifting the list but changes its order; the test avoids
  // moving an element onto itself.
  if (i + 1 != list_.size()) list_[i] = std::move(list_.back());
  list_.pop_back();
  return h;
}

void HeldPresses::due_release(double now, bool midi_out) {
  std::size_t i = 0;
  while (i < list_.size()) {
    if (list_[i].due <= now)
      release_held(take(i), midi_out);  // the last element now sits at i: look at it again
    else
      ++i;
  }
}

void HeldPresses::release_all(double r, bool midi_out) {
  std::vector<HeldPress> all = std::move(list_);
  list_.clear();
  for (HeldPress& h : all) {
    // Stopping early must not report a release beyond the stop: 115 with r = 108 becomes 108, with
    // r = -5 it becomes 0, and with r = 120 it stays 115.
    if (std::isfinite(r)) h.release_at = std::min(h.release_at, std::max(r, 0.0));
    release_held(std::move(h), midi_out);
  }
}

void HeldPresses::same_key_release(std::string_view key, double a, bool midi_out) {
  for (std::size_t i = 0; i < list_.size(); ++i) {
    if (list_[i].job->key != key) continue;
    HeldPress h = take(i);
    h.release_at = std::min(h.release_at, a);
    release_held(std::move(h), midi_out);
    return;
  }
}

void HeldPresses::release_held(HeldPress h, bool midi_out) {
  const engine::PressJob& job = *h.job;
  bool left = true;
  if (h.send_release) {
    for (const engine::OscMessage& m : job.up) left = out_.osc(m) && left;
    if (midi_out && !job.key.empty()) left = out_.midi(job.key, false, 0) && left;
  }
  // The report does not depend on `send_release` or on whether the sends succeeded.
  if (h.report && !job.key.empty()) out_.side(link::make_press_report(job.key, h.release_at, false, 0));
  // The send watch and the MIDI output say why once; the trace names the press each time.
  if (!left && trace_) std::fprintf(stderr, "[trace] release %s not sent\n", job.pad.c_str());
}

double HeldPresses::earliest_due() const {
  double earliest = std::numeric_limits<double>::infinity();
  for (const HeldPress& h : list_) earliest = std::min(earliest, h.due);
  return earliest;
}

}  // namespace tamrix::fire
