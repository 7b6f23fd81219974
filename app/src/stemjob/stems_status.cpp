/*
 * Combines a table of statuses in memory with what is on disk. stems_make asks stems_status first,
 * then stores "queued" and sends the hash to the job; a running split reports through
 * StemsProgress. Both store through set_stems_status, which updates the table and then notifies
 * the page. The job's sender has to be set before stems_make can pass a hash on.
 */
#include "stemjob/stems_status.hpp"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/shell.hpp"
#include "stemjob/model_path.hpp"
#include "stemjob/stem_track.hpp"

namespace tamrix::stemjob {
namespace {

constexpr std::chrono::milliseconds kReportGap{250};  // a report needs more than this
// These bounds keep a working report apart from the 0 stored with "queued" and the 1 given with
// "ready".
constexpr float kMinWorking = 0.01f;
constexpr float kMaxWorking = 0.99f;

// The states in which stems_make leaves things as they are; "none" and "error" let a split be
// queued, so a failed one can be tried again.
bool is_active(const StemsStatus& s) {
  switch (s.state) {
    case engine::StemsState::queued:
    case engine::StemsState::working:
    case engine::StemsState::ready:
      return true;
    case engine::StemsState::none:
    case engine::StemsState::error:
      return false;
  }
  return false;
}

}  // namespace

json::Value stems_status_json(const StemsStatus& status) {
  json::Value v = json::Value::object();
  v["error"] = status.error;
  v["progress"] = json::f32_value(status.progress);
  v["state"] = std::string(enum_name(status.state));
  return v;
}

void set_stems_status(Stems& stems, engine::Engine& engine, std::string_view hash, engine::StemsState state,
                      std::string_view error, float progress) {
  StemsStatus status{state, progress, std::string(error)};
  // Stored before the event goes out, so a page that asks back on receiving it does not find the
  // older status.
  stems.statuses.with([&](auto& entries) { entries.insert_or_assign(std::string(hash), status); });
  const engine::AppHandle* app = engine.app.get();
  if (!app || !*app) return;
  json::Value payload = stems_status_json(status);
  payload["hash"] = std::string(hash);
  try {
    (*app)->emit(kStemsEvent, payload);
  } catch (...) {
    // The page is gone: the table holds the status all the same.
  }
}

std::optional<StemsStatus> stored_stems_status(Stems& stems, std::string_view hash) {
  // Hands out a copy, so no caller holds a reference into the table. The return type is spelled
  // out because the two returns have different types.
  return stems.statuses.with([&](const auto& entries) -> std::optional<StemsStatus> {
    auto it = entries.find(std::string(hash));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<std::filesystem::path> find_model() { return model_path(); }

StemsStatus stems_status(Stems& stems, engine::Engine& engine, std::string_view hash,
                         const ModelFinder& models) {
  if (std::optional<StemsStatus> stored = stored_stems_status(stems, hash)) {
    // A "ready" whose file was pruned, deleted or damaged since is passed over (and kept).
    if (stored->state != engine::StemsState::ready || stems_file_ready(engine.data_dir, hash)) return *stored;
  }
  // Reached with no entry or with a stale "ready"; the disk decides in both cases.
  if (stems_file_ready(engine.data_dir, hash)) return StemsStatus{engine::StemsState::ready, 1.0f, ""};
  // An empty finder counts as no model; calling an empty std::function would throw.
  if (!models || !models()) return StemsStatus{engine::StemsState::none, 0.0f, std::string(kNoModel)};
  return StemsStatus{engine::StemsState::none, 0.0f, ""};
}

StemsStatus stems_make(Stems& stems, engine::Engine& engine, std::string_view hash,
                       const ModelFinder& models) {
  const StemsStatus current = stems_status(stems, engine, hash, models);
  if (is_active(current)) return current;
  // Must come before the send: the job could otherwise store "working" first and have it
  // overwritten by "queued".
  set_stems_status(stems, engine, hash, engine::StemsState::queued, "", 0.0f);
  stems.job_sender.with([&](const std::optional<engine::Sender<std::string>>& sender) {
    if (sender) (void)sender->send(std::string(hash));
  });
  return stems_status(stems, engine, hash, models);
}

void set_stems_job_sender(Stems& stems, std::optional<engine::Sender<std::string>> sender) {
  stems.job_sender.set(std::move(sender));
}

// The stems, engine and clock are held by reference and must outlive this object.
StemsProgress::StemsProgress(Stems& stems, engine::Engine& engine, std::string hash, platform::Clock& clock)
    : stems_(stems), engine_(engine), hash_(std::move(hash)), clock_(clock), last_(clock.now()) {}

void StemsProgress::report(float fraction) {
  // Held through the sending too, so two threads cannot both pass on the same gap.
  std::lock_guard hold(lock_);
  const platform::SteadyTime now = clock_.now();
  // The gap is cut to whole milliseconds first: 250.9 ms becomes 250 and is dropped, 251 passes. A
  // dropped report leaves last_ alone, so frequent calls cannot put off the next one for ever.
  if (now < last_ || std::chrono::duration_cast<std::chrono::milliseconds>(now - last_) <= kReportGap) return;
  last_ = now;
  set_stems_status(stems_, engine_, hash_, engine::StemsState::working, "",
                   std::clamp(fraction, kMinWorking, kMaxWorking));
}

}  // namespace tamrix::stemjob
