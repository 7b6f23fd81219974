#include "engine/plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/press_job.hpp"
#include "engine/presses.hpp"
#include "osc/osc.hpp"
#include "resolume/composition.hpp"

namespace tamrix::engine {

namespace {

// Serialises plan rebuilds; first in the lock order.
std::mutex& rebuild_lock() {
  static std::mutex lock;
  return lock;
}

constexpr double time_slack = 1e-9;        // a press this much before the placement still counts
constexpr double swap_at_window = 0.02;    // seconds around a swap's single times
constexpr double duplicate_window = 1e-6;  // plan units
constexpr double tempo_lead_seconds = 0.5;
constexpr const char* sync_pad = "BPM";
constexpr const char* sync_color = "#ffd32a";

struct MusicItem {
  std::string hash;
  double startFrame = 0.0;
  double durationFrames = 0.0;
  double audioOffset = 0.0;
};

// Which target list a press at song time t uses: 0 for the pad's own, i + 1 for swap i.
std::uint32_t choose_swap(const Pad& pad, double t) {
  std::uint32_t best = 0;
  double best_span = 0.0;
  for (std::size_t i = 0; i < pad.swaps.size(); ++i) {
    const Swap& s = pad.swaps[i];
    if (s.targets.empty()) continue;
    double span = 0.0;
    if (!s.at.empty()) {
      if (!std::any_of(s.at.begin(), s.at.end(), [&](double a) { return std::abs(a - t) <= swap_at_window; }))
        continue;
    } else {
      if (!(s.from <= t && t < s.to)) continue;
      span = s.to - s.from;
    }
    // Smallest span wins; on equal spans the later swap.
    if (best == 0 || span <= best_span) {
      best = static_cast<std::uint32_t>(i + 1);
      best_span = span;
    }
  }
  return best;
}

std::uint32_t hold_for(const Pad& pad, const std::vector<double>& beats, double t) {
  double hold = pad.flashMs;
  if (beats.size() >= 2 && pad.holdBeats > 0.0f) {
    const auto p = static_cast<std::size_t>(std::upper_bound(beats.begin(), beats.end(), t) - beats.begin());
    const std::size_t i = p == 0 ? 1 : std::min(p, beats.size() - 1);
    const double gap = std::clamp(beats[i] - beats[i - 1], 0.15, 3.0);
    const double ms = std::round(gap * static_cast<double>(pad.holdBeats) * 1000.0);
    if (!(ms > 0.0))
      hold = 0.0;
    else if (ms >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
      hold = std::numeric_limits<std::uint32_t>::max();
    else
      hold = ms;
  }
  return std::clamp(static_cast<std::uint32_t>(hold), min_hold_ms, max_hold_ms);
}

struct PadCounters {
  std::uint64_t turns = 0;
  std::optional<std::uint32_t> last;
};

std::uint32_t spread_index(Spread spread, std::uint32_t slot, std::uint32_t count, const PadCounters& c) {
  switch (spread) {
    case Spread::turn:
      return static_cast<std::uint32_t>(c.turns % count);
    case Spread::strength:
      return std::min<std::uint32_t>(
          count - 1,
          static_cast<std::uint32_t>((std::uint64_t{count} * std::min<std::uint32_t>(slot, 999)) / 1000));
    case Spread::beat:
    case Spread::bars:
      return slot % count;
    case Spread::random: {
      std::uint32_t ix = slot % count;
      if (c.last && count > 1 && *c.last == ix) ix = (*c.last + ((slot >> 16) % (count - 1)) + 1) % count;
      return ix;
    }
  }
  return 0;
}

struct JobKey {
  std::uint32_t swap;
  std::uint32_t target;
  std::uint32_t hold;
  bool operator==(const JobKey&) const = default;
};
struct JobKeyHash {
  std::size_t operator()(const JobKey& k) const {
    std::uint64_t h = (std::uint64_t{k.swap} << 32 | k.target) * 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(h ^ (k.hold * 0xC2B2AE3D27D4EB4Full));
  }
};

bool same_press(const PlanEntry& a, const PlanEntry& b) {
  if (!(std::abs(a.at - b.at) < duplicate_window) || a.kind != b.kind) return false;
  if (a.job == b.job) return true;
  const PressJob& x = *a.job;
  const PressJob& y = *b.job;
  if (x.key != y.key || x.label != y.label || x.down.size() != y.down.size()) return false;
  for (std::size_t i = 0; i < x.down.size(); ++i) {
    if (x.down[i].address != y.down[i].address || x.down[i].host != y.down[i].host ||
        x.down[i].port != y.down[i].port)
      return false;
  }
  return true;
}

// "Tempo 128.00": two decimals.
std::string tempo_label(double bpm) {
  if (std::isnan(bpm)) return "Tempo NaN";
  if (std::isinf(bpm)) return bpm > 0 ? "Tempo inf" : "Tempo -inf";
  char buf[400];
  std::snprintf(buf, sizeof buf, "Tempo %.2f", bpm);
  return buf;
}

std::shared_ptr<const PressJob> sync_job(std::vector<OscMessage> down, std::vector<OscMessage> up,
                                         std::string label, std::uint32_t hold) {
  auto job = std::make_shared<PressJob>();
  job->down = std::move(down);
  job->up = std::move(up);
  job->label = std::move(label);
  job->pad = sync_pad;
  job->color = sync_color;
  job->hold_ms = hold;
  job->velocity = 0;
  return job;
}

// The tempo presses (half a second ahead of each segment) and the resync presses on every
// `everyBars`-th downbeat of one placed song.
void add_tempo_sync(Engine& engine, const SongEntry& song, const MusicItem& item, double scale,
                    const Settings& settings, const TcState& tc, std::vector<PlanEntry>& out) {
  const std::shared_ptr<const Analysis> sa = shifted_analysis(song.analysis, song.doc.downbeatShift);
  const resfiles::OscDest dest = resolume_destination(settings, tc);
  std::pair<double, double> range{20.0, 500.0};
  engine.composition.with([&](const std::shared_ptr<const resolume::Composition>& c) {
    if (c && c->tempoRange && c->tempoRange->second > c->tempoRange->first) range = *c->tempoRange;
  });
  const double end = item.startFrame + item.durationFrames;
  for (const TempoSeg& seg : sa->tempo) {
    const double t0 = std::max(seg.start, item.audioOffset);
    const double at = scale * (t0 - item.audioOffset) + item.startFrame;
    if (at >= end) continue;
    const double v = std::clamp((seg.bpm - range.first) / (range.second - range.first), 0.0, 1.0);
    OscMessage m{dest.host, tempo_address, {OscArg{"float", json::f64_value(v)}}, dest.port};
    out.push_back(PlanEntry{item.hash, sync_job({std::move(m)}, {}, tempo_label(seg.bpm), 0),
                            std::max(at - tempo_lead_seconds * scale, item.startFrame), seg.start, 1});
  }
  const std::int64_t every = std::max<std::int64_t>(settings.bpmSync.everyBars, 1);
  for (const Beat& b : sa->beats) {
    if (b.n != 1 || b.bar % every != 0) continue;
    if (b.t < item.audioOffset - time_slack) continue;
    const double at = scale * (b.t - item.audioOffset) + item.startFrame;
    if (at >= end) continue;
    out.push_back(PlanEntry{item.hash,
                            sync_job({tempo_resync_msg(dest.host, dest.port, 1)},
                                     {tempo_resync_msg(dest.host, dest.port, 0)}, "Resync", trigger_hold_ms),
                            at, b.t, 1});
  }
}

// The presses of one pad of one placed song.
void add_pad(Engine& engine, const Pad& pad, const std::vector<Press>& presses, const MusicItem& item,
             double scale, const std::vector<double>& beats, const Settings& settings, const TcState& tc,
             std::vector<PlanEntry>& out) {
  std::unordered_map<std::uint32_t, PadCounters> counters;
  std::unordered_map<JobKey, std::shared_ptr<const PressJob>, JobKeyHash> jobs;
  const double end = item.startFrame + item.durationFrames;
  for (const Press& press : presses) {
    if (press.t < item.audioOffset - time_slack) continue;
    const double at = scale * (press.t - item.audioOffset) + item.startFrame;
    if (at >= end) continue;
    const std::uint32_t swap = choose_swap(pad, press.t);
    const std::vector<Target>& targets = swap == 0 ? pad.targets : pad.swaps[swap - 1].targets;
    const auto count = static_cast<std::uint32_t>(targets.size());
    const std::uint32_t hold = hold_for(pad, beats, press.t);
    PadCounters& c = counters[swap];
    const std::uint32_t chosen = spread_index(pad.spread, press.slot, count, c);
    c.turns += 1;
    c.last = chosen;
    const std::uint32_t first = pad.all ? 0 : chosen;
    const std::uint32_t last = pad.all ? count : chosen + 1;
    for (std::uint32_t j = first; j < last; ++j) {
      std::shared_ptr<const PressJob>& job = jobs[JobKey{swap, j, hold}];
      if (!job)
        job = std::make_shared<const PressJob>(build_press_job(engine, pad, targets[j], settings, tc, hold));
      out.push_back(PlanEntry{item.hash, job, at, press.t, 0});
    }
  }
}

}  // namespace

double plan_scale(bool preview, double fps) {
  if (preview) return 1000.0;
  if (fps > 0.0) return std::max(std::round(fps), 1.0);
  return 30.0;
}

bool plan_entry_before(const PlanEntry& a, const PlanEntry& b) {
  const bool an = std::isnan(a.at);
  const bool bn = std::isnan(b.at);
  if (an != bn) return bn;
  if (!an && a.at != b.at) return a.at < b.at;
  if (a.job->key != b.job->key) return a.job->key < b.job->key;
  return a.job->label < b.job->label;
}

OscMessage tempo_resync_msg(std::string_view host, std::uint16_t port, std::int64_t value) {
  return OscMessage{std::string(host), resync_address, {OscArg{"int", value}}, port};
}

std::optional<std::string> current_folder(Engine& engine) {
  std::optional<std::string> folder = engine.show_clock.with([](const ShowClock& c) { return c.folder; });
  if (folder) return folder;
  return engine.tc_state.with([](const TcState& tc) -> std::optional<std::string> {
    if (tc.playingFolderId) return tc.playingFolderId;
    return tc.activeFolderId;
  });
}

void engine_rebuild(Engine& engine) {
  std::lock_guard<std::mutex> hold(rebuild_lock());
  const PreviewState preview = engine.preview_state.copy();
  const bool is_preview = preview.playing && preview.fire && !preview.hash.empty();
  const std::optional<std::string> folder = current_folder(engine);
  const Settings settings = engine.settings.copy();
  const TcState tc = engine.tc_state.copy();
  const auto audio_hashes = engine.tc_audio_hashes.copy();
  const double scale = plan_scale(is_preview, tc.fps);

  std::vector<PlanEntry> entries;
  {
    auto songs_lock = engine.songs.lock();
    const SongTable& songs = engine.songs.unsafe_value();
    std::vector<MusicItem> items;
    if (songs.empty()) {
      // nothing to place
    } else if (is_preview) {
      if (auto it = songs.find(preview.hash); it != songs.end())
        items.push_back({preview.hash, 0.0, (std::max(it->second.doc.duration, 1.0) + 5.0) * 1000.0, 0.0});
    } else {
      for (const TcMusic& m : tc.music) {
        if (m.folderId != folder || !m.audio) continue;
        auto h = audio_hashes.find(*m.audio);
        if (h == audio_hashes.end()) continue;
        items.push_back({h->second, m.startFrame, m.durationFrames, m.audioOffset});
      }
    }
    std::vector<double> beats;
    for (const MusicItem& item : items) {
      auto it = songs.find(item.hash);
      if (it == songs.end()) continue;
      const SongEntry& song = it->second;
      beats.clear();
      if (song.analysis) {
        beats.reserve(song.analysis->beats.size());
        for (const Beat& b : song.analysis->beats) beats.push_back(b.t);
      }
      for (std::size_t i = 0; i < song.doc.pads.size(); ++i) {
        const Pad& pad = song.doc.pads[i];
        if (!pad.enabled || pad.targets.empty() || song.presses.size() < i + 1 || !song.presses[i]) continue;
        add_pad(engine, pad, *song.presses[i], item, scale, beats, settings, tc, entries);
      }
      if (song.analysis && settings.bpmSync.on)
        add_tempo_sync(engine, song, item, scale, settings, tc, entries);
    }
  }

  std::stable_sort(entries.begin(), entries.end(), plan_entry_before);
  auto kept = entries.begin();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (kept != entries.begin() && same_press(*(kept - 1), *it)) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  entries.erase(kept, entries.end());

  // Start the name lookups of every destination now, before the first press needs them.
  {
    std::unordered_set<const PressJob*> seen_jobs;
    std::unordered_set<std::string> seen_hosts;
    for (const PlanEntry& e : entries) {
      if (!seen_jobs.insert(e.job.get()).second) continue;
      for (const auto* list : {&e.job->down, &e.job->up}) {
        for (const OscMessage& m : *list) {
          if (seen_hosts.insert(std::to_string(m.port) + ' ' + m.host).second)
            (void)osc::resolve_target_addr(m.host, m.port);
        }
      }
    }
  }

  auto plan = std::make_shared<Plan>();
  plan->entries = std::move(entries);
  plan->folder = is_preview ? std::nullopt : folder;
  plan->scale = scale;
  plan->preview = is_preview;
  engine.plan.set(std::shared_ptr<const Plan>(std::move(plan)));
  engine.plan_gen.fetch_add(1, std::memory_order_acq_rel);
  engine.mark_dirty();
}

}  // namespace tamrix::engine
