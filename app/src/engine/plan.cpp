#include "engine/plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <utility>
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

// The jobs of one pad: a handful (targets x holds), so a short list searched from the newest.
class JobCache {
 public:
  static constexpr std::uint32_t none = UINT32_MAX;
  std::uint32_t& operator[](const JobKey& key) {
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
      if (it->first == key) return it->second;
    }
    return jobs_.emplace_back(key, none).second;
  }

 private:
  std::vector<std::pair<JobKey, std::uint32_t>> jobs_;
};

// The plan while it is built: small rows that point at the jobs and the placements, so that
// sorting moves a few bytes per press and each final entry is written once, in order.
struct Draft {
  struct Row {
    double at;
    double t;
    std::uint32_t job;
    std::uint32_t item;
    std::uint32_t seq;  // append position: equal rows keep it
    std::uint8_t kind;
  };
  std::vector<Row> rows;
  std::vector<std::shared_ptr<const PressJob>> jobs;

  std::uint32_t keep(std::shared_ptr<const PressJob> job) {
    jobs.push_back(std::move(job));
    return static_cast<std::uint32_t>(jobs.size() - 1);
  }
  void add(double at, double t, std::uint32_t job, std::uint32_t item, std::uint8_t kind) {
    rows.push_back(Row{at, t, job, item, static_cast<std::uint32_t>(rows.size()), kind});
  }
};

// Time (NaN after every number), then MIDI key, then label; false when all three are equal.
bool sorts_before(double at_a, const PressJob& a, double at_b, const PressJob& b) {
  const bool an = std::isnan(at_a);
  const bool bn = std::isnan(at_b);
  if (an != bn) return bn;
  if (!an && at_a != at_b) return at_a < at_b;
  if (&a == &b) return false;
  if (const int c = a.key.compare(b.key); c != 0) return c < 0;
  return a.label.compare(b.label) < 0;
}

bool same_press(const Draft::Row& a, const PressJob& x, const Draft::Row& b, const PressJob& y) {
  if (!(std::abs(a.at - b.at) < duplicate_window) || a.kind != b.kind) return false;
  if (&x == &y) return true;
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
                    std::uint32_t item_ix, const Settings& settings, const TcState& tc, Draft& out) {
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
    out.add(std::max(at - tempo_lead_seconds * scale, item.startFrame), seg.start,
            out.keep(sync_job({std::move(m)}, {}, tempo_label(seg.bpm), 0)), item_ix, 1);
  }
  const std::int64_t every = std::max<std::int64_t>(settings.bpmSync.everyBars, 1);
  for (const Beat& b : sa->beats) {
    if (b.n != 1 || b.bar % every != 0) continue;
    if (b.t < item.audioOffset - time_slack) continue;
    const double at = scale * (b.t - item.audioOffset) + item.startFrame;
    if (at >= end) continue;
    out.add(at, b.t,
            out.keep(sync_job({tempo_resync_msg(dest.host, dest.port, 1)},
                              {tempo_resync_msg(dest.host, dest.port, 0)}, "Resync", trigger_hold_ms)),
            item_ix, 1);
  }
}

// The presses of one pad of one placed song.
void add_pad(Engine& engine, const Pad& pad, const std::vector<Press>& presses, const MusicItem& item,
             std::uint32_t item_ix, double scale, const std::vector<double>& beats, const Settings& settings,
             const TcState& tc, Draft& out) {
  std::vector<PadCounters> counters(pad.swaps.size() + 1);  // by swap key
  JobCache jobs;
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
      std::uint32_t& job = jobs[JobKey{swap, j, hold}];
      if (job == JobCache::none)
        job = out.keep(
            std::make_shared<const PressJob>(build_press_job(engine, pad, targets[j], settings, tc, hold)));
      out.add(at, press.t, job, item_ix, 0);
    }
  }
}

// The rows in plan order, freed of neighbouring duplicates, as plan entries.
std::vector<PlanEntry> finish(Draft& draft, const std::vector<MusicItem>& items) {
  std::sort(draft.rows.begin(), draft.rows.end(), [&](const Draft::Row& a, const Draft::Row& b) {
    if (sorts_before(a.at, *draft.jobs[a.job], b.at, *draft.jobs[b.job])) return true;
    if (sorts_before(b.at, *draft.jobs[b.job], a.at, *draft.jobs[a.job])) return false;
    return a.seq < b.seq;
  });
  std::vector<PlanEntry> out;
  out.reserve(draft.rows.size());
  const Draft::Row* last = nullptr;
  for (const Draft::Row& r : draft.rows) {
    if (last && same_press(*last, *draft.jobs[last->job], r, *draft.jobs[r.job])) continue;
    out.push_back(PlanEntry{items[r.item].hash, draft.jobs[r.job], r.at, r.t, r.kind});
    last = &r;
  }
  return out;
}

}  // namespace

double plan_scale(bool preview, double fps) {
  if (preview) return 1000.0;
  if (fps > 0.0) return std::max(std::round(fps), 1.0);
  return 30.0;
}

bool plan_entry_before(const PlanEntry& a, const PlanEntry& b) {
  return sorts_before(a.at, *a.job, b.at, *b.job);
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
  const DestinationMemo one_destination;
  const auto audio_hashes = engine.tc_audio_hashes.copy();
  const double scale = plan_scale(is_preview, tc.fps);

  Draft draft;
  std::vector<MusicItem> items;
  {
    auto songs_lock = engine.songs.lock();
    const SongTable& songs = engine.songs.unsafe_value();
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
    std::size_t expected = 0;
    for (const MusicItem& item : items) {
      if (auto it = songs.find(item.hash); it != songs.end()) {
        for (const PressList& list : it->second.presses) expected += list ? list->size() : 0;
      }
    }
    draft.rows.reserve(expected);
    std::vector<double> beats;
    for (std::uint32_t ix = 0; ix < items.size(); ++ix) {
      const MusicItem& item = items[ix];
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
        add_pad(engine, pad, *song.presses[i], item, ix, scale, beats, settings, tc, draft);
      }
      if (song.analysis && settings.bpmSync.on)
        add_tempo_sync(engine, song, item, scale, ix, settings, tc, draft);
    }
  }

  std::vector<PlanEntry> entries = finish(draft, items);
  draft = Draft{};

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
  std::shared_ptr<const Plan> old = engine.plan.with([&](std::shared_ptr<const Plan>& stored) {
    return std::exchange(stored, std::shared_ptr<const Plan>(std::move(plan)));
  });
  engine.plan_gen.fetch_add(1, std::memory_order_acq_rel);
  engine.mark_dirty();
  old.reset();  // the previous plan is freed here, outside the lock (unless the firing loop still holds it)
}

}  // namespace tamrix::engine
