#pragma once
// The split status of every song hash, kept by the program's stems part in one table; every
// change is sent to the page as the event "stems". Also the queueing of a split on the stems
// job channel and the throttled progress reports of a running split.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/channel.hpp"
#include "engine/engine.hpp"
#include "engine/locked.hpp"
#include "json/json.hpp"
#include "platform/clock.hpp"

namespace tamrix::stemjob {

// state "none", "queued", "working", "ready" or "error"; progress 0..1; error "" unless failed.
using StemsStatus = engine::StemsStatus;
using engine::StemsState;

struct StemModel;

// The stems part of the live program: every song's split status, the sending end of the stems
// job channel and the loaded separation model (empty until a job loads one; a failed load leaves
// it empty). One per program, handed to the stems commands and the stems job thread.
struct Stems {
  engine::Locked<std::unordered_map<std::string, StemsStatus>> statuses;
  engine::Locked<std::optional<engine::Sender<std::string>>> job_sender;
  engine::Locked<std::shared_ptr<const StemModel>> model;
};

inline constexpr std::string_view kStemsEvent = "stems";
inline constexpr std::string_view kNoModel = "no model";

// {"error": text, "progress": number (null when not finite), "state": text}.
json::Value stems_status_json(const StemsStatus& status);

// Stores the status of the hash in the table and, when the engine has an application handle,
// sends "stems" {hash, state, progress, error}.
void set_stems_status(Stems& stems, engine::Engine& engine, std::string_view hash, engine::StemsState state,
                      std::string_view error, float progress);

// The table's entry for the hash, as stored (tests and the stems job).
std::optional<StemsStatus> stored_stems_status(Stems& stems, std::string_view hash);

// Finds the separation model file; model_path by default.
using ModelFinder = std::function<std::optional<std::filesystem::path>()>;
std::optional<std::filesystem::path> find_model();

// The status as the page should see it: the table's entry, unless it says "ready" while the
// stems file is gone or damaged; else "ready" when an acceptable stems file exists; else
// "none", with the error "no model" when no model file can be found.
StemsStatus stems_status(Stems& stems, engine::Engine& engine, std::string_view hash,
                         const ModelFinder& models = find_model);

// Queues a split unless one is queued, running or done: stores "queued" (sending the event) and
// puts the hash on the stems job channel when it exists. The status read again.
StemsStatus stems_make(Stems& stems, engine::Engine& engine, std::string_view hash,
                       const ModelFinder& models = find_model);

// The sending end of the stems job channel; empty until the stems job starts.
void set_stems_job_sender(Stems& stems, std::optional<engine::Sender<std::string>> sender);

// The progress of one running split: a "working" report at most every 251 ms; reports that
// come sooner are dropped, and the first comes no sooner than 251 ms after the split began.
class StemsProgress {
 public:
  StemsProgress(Stems& stems, engine::Engine& engine, std::string hash,
                platform::Clock& clock = platform::steady_clock());

  // Reports the fraction (clamped to 0.01..0.99) when the interval has passed.
  void report(float fraction);

 private:
  Stems& stems_;
  engine::Engine& engine_;
  const std::string hash_;
  platform::Clock& clock_;
  std::mutex lock_;
  platform::SteadyTime last_;
};

inline void stems_progress(StemsProgress& progress, float fraction) { progress.report(fraction); }

}  // namespace tamrix::stemjob
