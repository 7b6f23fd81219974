#pragma once
// The analysis worker: the thread "tmx-analysis" takes the jobs of the engine's analysis job
// channel one at a time, in arrival order. An analyse job loads a song's audio, decodes and
// analyses it, stores the analysis, applies it to the engine and reports the song's state in
// "song-status" events; an apply-stems job refines a song's analysis with its stems.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/channel.hpp"
#include "engine/engine.hpp"
#include "engine/records.hpp"
#include "json/json.hpp"

namespace tamrix::analysis_job {

inline constexpr std::string_view kSongStatusEvent = "song-status";
inline constexpr std::string_view kThreadName = "tmx-analysis";
inline constexpr std::string_view kPanicMessage = "[Tamrix] analysis job panicked\n";
inline constexpr std::string_view kNoAudio = "no audio";
// Progress events of one analysis are at least this far apart (more than 150 ms).
inline constexpr long long kProgressGapMs = 150;
inline constexpr float kFirstProgress = 0.01f;
inline constexpr float kMinProgress = 0.02f;
inline constexpr float kMaxProgress = 0.99f;

// {hash, state, progress (null when not finite), error}, keys in byte order.
json::Value song_status_payload(std::string_view hash, engine::SongState state, std::string_view error,
                                float progress);

// Stores the status in the song's entry (when the song is loaded), emits "song-status" when the
// application handle is set, then marks the state snapshot stale.
void emit_song_status(engine::Engine& engine, std::string_view hash, engine::SongState state,
                      std::string_view error, float progress);

// A function that gives the steady clock's time now.
using NowFunction = std::function<std::chrono::steady_clock::time_point()>;

// The progress state of one analyse job. The last emission time starts at the making, so the
// early marks of a fast analysis are not sent. Without `read_now` the engine's clock is read.
struct AnalysisProgress {
  AnalysisProgress(engine::Engine& engine, std::string hash, NowFunction read_now = {});
  engine::Engine& engine;
  const std::string hash;
  const NowFunction now;
  std::mutex lock;
  std::chrono::steady_clock::time_point last;
};

// The function the analysis reports its fractions to: at most one "analyzing" event every
// 151 ms, its value kept within 0.02 .. 0.99.
void report_progress(AnalysisProgress& state, float fraction);

// The job bodies, run on the worker thread.
void run_analyze_job(engine::Engine& engine, const engine::AnalyzeJob& job);
void run_job(engine::Engine& engine, const engine::AnalysisJob& job);

// Runs the job; an exception escaping it is contained here: the panic line goes to standard
// error and the job is abandoned. False when that happened.
bool run_job_contained(engine::Engine& engine, const engine::AnalysisJob& job) noexcept;

// The running worker: ask it to stop, or see whether it has ended.
struct AnalysisThread {
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<std::atomic<bool>> finished;
};

// The body of "tmx-analysis": handles jobs until every sender is gone or `stop` is set (checked
// between jobs; a started job always runs to its end).
void analysis_worker(engine::Receiver<engine::AnalysisJob> jobs, std::shared_ptr<engine::Engine> engine,
                     std::shared_ptr<std::atomic<bool>> stop);

// Start-up step: fills the engine's application handle with `shell` when given (a handle set
// earlier stays), opens the job channel and starts the detached worker thread.
AnalysisThread start_analysis_thread(std::shared_ptr<engine::Engine> engine,
                                     std::shared_ptr<platform::Shell> shell = nullptr);

// Sets the stop flag and drops the engine's job sender, so the worker wakes and ends after the
// job it is running. Jobs submitted afterwards are dropped.
void stop_analysis_thread(engine::Engine& engine, const AnalysisThread& thread);

}  // namespace tamrix::analysis_job
