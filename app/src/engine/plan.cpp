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
#include "pressplan/pressplan.hpp"
#include "resolume/composition.hpp"

namespace tamrix::engine {

namespace {

// Serialises plan rebuilds; first in the lock order.
std::mutex& rebuild_lock() {
  static std::mutex lock;
  return lock;
}

using pressplan::time_slack;

constexpr double tempo_lead_seconds = 0.5;
constexpr const char* sync_pad = "BPM";
constexpr const char* sync_color = "#ffd32a";

struct MusicItem {
  std::string hash;
  double startFrame = 0.0;
  double durationFrames = 0.0;
  double audioOffset = 0.0;
};

// The swaps of a pad as the swap choice reads them; they borrow the pad's press times.
std::vector<pressplan::SwapSpan> swap_spans(const Pad& pad) {
  std::vector<pressplan::SwapSpan> out;
  out.reserve(pad.swaps.size());
  for (const Swap& s : pad.swaps) out.push_back({s.from, s.to, s.at, !s.targets.empty()});
  return out;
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
  std::vector<pressplan::Row> rows;
  std::vector<std::shared_ptr<const PressJob>> jobs;

  std::uint32_t keep(std::shared_ptr<const PressJob> job) {
    jobs.push_back(std::move(job));
    return static_cast<std::uint32_t>(jobs.size() - 1);
  }
  void add(double at, double t, std::uint32_t job, std::uint32_t item, pressplan::PressOrigin kind) {
    rows.push_back(pressplan::Row{at, t, job, item, static_cast<std::uint32_t>(rows.size()), kind});
  }
};

pressplan::JobFace face_of(const PressJob& job) { return {job.key, job.label, job.down}; }

std::shared_ptr<const PressJob> sync_job(std::vector<OscMessage> down, std::vector<OscMessage> up,
                                         std::string label, std::uint32_t hold) {
  auto job = std::make_shared<PressJob>();
  job->down = std::move(down);
  job->up = std::move(up);
  osc::encode_all(job->down);
  osc::encode_all(job->up);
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
                    std::uint32_t item_ix, const Settings& settings, const resfiles::OscDest& dest,
                    Draft& out) {
  const std::shared_ptr<const Analysis> sa = shifted_analysis(song.analysis, song.doc.downbeatShift);
  std::pair<double, double> range{20.0, 500.0};
  engine.composition.with([&](const std::shared_ptr<const resolume::Composition>& c) {
    if (c && c->tempoRange && c->tempoRange->second > c->tempoRange->first) range = *c->tempoRange;
  });
  const double end = item.startFrame + item.durationFrames;
  for (const TempoSeg& seg : sa->tempo) {
    const double t0 = std::max(seg.start, item.audioOffset);
    const double at = scale * (t0 - item.audioOffset) + item.startFrame;
    if (at >= end) continue;
    const double v = pressplan::tempo_fraction(seg.bpm, range);
    OscMessage m{dest.host, tempo_address, {OscArg{OscArgKind::float_, json::f64_value(v)}}, dest.port};
    out.add(std::max(at - tempo_lead_seconds * scale, item.startFrame), seg.start,
            out.keep(sync_job({std::move(m)}, {}, pressplan::tempo_label(seg.bpm), 0)), item_ix,
            pressplan::PressOrigin::tempo_sync);
  }
  const std::int64_t every = std::max<std::int64_t>(settings.bpmSync.everyBars, 1);
  // Every resync press of the song says the same: encoded once.
  const OscMessage resync_on = osc::with_bytes(tempo_resync_msg(dest.host, dest.port, 1));
  const OscMessage resync_off = osc::with_bytes(tempo_resync_msg(dest.host, dest.port, 0));
  for (const Beat& b : sa->beats) {
    if (b.n != 1 || b.bar % every != 0) continue;
    if (b.t < item.audioOffset - time_slack) continue;
    const double at = scale * (b.t - item.audioOffset) + item.startFrame;
    if (at >= end) continue;
    out.add(at, b.t, out.keep(sync_job({resync_on}, {resync_off}, "Resync", trigger_hold_ms)), item_ix,
            pressplan::PressOrigin::tempo_sync);
  }
}

// The presses of one pad of one placed song.
void add_pad(Engine& engine, const Pad& pad, const std::vector<Press>& presses, const MusicItem& item,
             std::uint32_t item_ix, double scale, const std::vector<double>& beats, const Settings& settings,
             const TcState& tc, const resfiles::OscDest& dest, Draft& out) {
  std::vector<pressplan::SpreadCounters> counters(pad.swaps.size() + 1);  // by swap key
  const std::vector<pressplan::SwapSpan> swaps = swap_spans(pad);
  JobCache jobs;
  const double end = item.startFrame + item.durationFrames;
  for (const Press& press : presses) {
    if (press.t < item.audioOffset - time_slack) continue;
    const double at = scale * (press.t - item.audioOffset) + item.startFrame;
    if (at >= end) continue;
    const std::uint32_t swap = pressplan::choose_swap(swaps, press.t);
    const std::vector<Target>& targets = swap == 0 ? pad.targets : pad.swaps[swap - 1].targets;
    const auto count = static_cast<std::uint32_t>(targets.size());
    const std::uint32_t hold = pressplan::hold_ms(pad.flashMs, pad.holdBeats, beats, press.t);
    pressplan::SpreadCounters& c = counters[swap];
    const std::uint32_t chosen = pressplan::spread_index(pad.spread, press.slot, count, c);
    c.turns += 1;
    c.last = chosen;
    const std::uint32_t first = pad.all ? 0 : chosen;
    const std::uint32_t last = pad.all ? count : chosen + 1;
    for (std::uint32_t j = first; j < last; ++j) {
      std::uint32_t& job = jobs[JobKey{swap, j, hold}];
      if (job == JobCache::none)
        job = out.keep(
            std::make_shared<const PressJob>(build_press_job(engine, pad, targets[j], tc, dest, hold)));
      out.add(at, press.t, job, item_ix, pressplan::PressOrigin::pad);
    }
  }
}

// The rows in plan order, freed of neighbouring duplicates, as plan entries.
std::vector<PlanEntry> finish(Draft& draft, const std::vector<MusicItem>& items) {
  std::vector<pressplan::JobFace> faces;
  faces.reserve(draft.jobs.size());
  for (const auto& job : draft.jobs) faces.push_back(face_of(*job));
  pressplan::order_rows(draft.rows, faces);
  std::vector<PlanEntry> out;
  out.reserve(draft.rows.size());
  for (const pressplan::Row& r : draft.rows)
    out.push_back(PlanEntry{items[r.item].hash, draft.jobs[r.job], r.at, r.t, r.kind});
  return out;
}

}  // namespace

bool plan_entry_before(const PlanEntry& a, const PlanEntry& b) {
  return pressplan::sorts_before(a.at, face_of(*a.job), b.at, face_of(*b.job));
}

OscMessage tempo_resync_msg(std::string_view host, std::uint16_t port, std::int64_t value) {
  return OscMessage{std::string(host), resync_address, {OscArg{OscArgKind::int_, value}}, port};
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
  // Resolume's destination is read (from its preference files, for a local Resolume) before the
  // song table is locked, and handed to every job of the plan.
  const resfiles::OscDest dest = resolume_destination(engine, settings, tc);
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
        add_pad(engine, pad, *song.presses[i], item, ix, scale, beats, settings, tc, dest, draft);
      }
      if (song.analysis && settings.bpmSync.on)
        add_tempo_sync(engine, song, item, scale, ix, settings, dest, draft);
    }
  }

  std::vector<PlanEntry> entries = finish(draft, items);

  // Start the name lookups of every destination now, before the first press needs them: the
  // jobs in the order the plan first presses them (its rows are the entries, in order).
  {
    std::vector<bool> seen_jobs(draft.jobs.size(), false);
    std::unordered_set<std::string> seen_hosts;
    for (const pressplan::Row& r : draft.rows) {
      if (seen_jobs[r.job]) continue;
      seen_jobs[r.job] = true;
      const PressJob& job = *draft.jobs[r.job];
      for (const auto* list : {&job.down, &job.up}) {
        for (const OscMessage& m : *list) {
          if (seen_hosts.insert(std::to_string(m.port) + ' ' + m.host).second)
            (void)engine.osc.resolve(m.host, m.port);
        }
      }
    }
  }
  draft = Draft{};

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
