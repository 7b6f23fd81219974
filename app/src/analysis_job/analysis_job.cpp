#include "analysis_job/analysis_job.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "analysis_job/recorder_audio.hpp"
#include "analysis_job/stems_apply.hpp"
#include "analysis/analyze.hpp"
#include "decode/decode.hpp"
#include "engine/presses.hpp"
#include "engine/song_store.hpp"
#include "platform/clock.hpp"
#include "platform/memory.hpp"
#include "platform/shell.hpp"
#include "platform/threads.hpp"
#include "storage/data_dir.hpp"
#include "storage/files.hpp"
#include "storage/record_files.hpp"
#include "link/cue_push.hpp"
#include "analysis_job/analyze_options.hpp"

namespace tamrix::analysis_job {
namespace {

long long whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// What the job copies out of the song's entry.
struct SongInput {
  SongHash hash;  // the song's key in the table: its files are named by it
  std::string name;
  std::string mime;
  std::string path;
  std::optional<double> bpm;
  std::uint8_t beats_per_bar = 4;
  engine::AudioBytes audio;
};

std::optional<std::string> container_hint(const SongInput& song) {
  if (auto hint = decode::ext_hint(song.name)) return hint;
  return decode::ext_hint(song.mime);
}

}  // namespace

json::Value song_status_payload(std::string_view hash, engine::SongState state, std::string_view error,
                                float progress) {
  json::Value v = json::Value::object();
  v["error"] = std::string(error);
  v["hash"] = std::string(hash);
  v["progress"] = json::f32_value(progress);
  v["state"] = std::string(enum_name(state));
  return v;
}

void emit_song_status(engine::Engine& engine, std::string_view hash, engine::SongState state,
                      std::string_view error, float progress) {
  engine.songs.with([&](engine::SongTable& songs) {
    auto it = songs.find(std::string(hash));
    if (it == songs.end()) return;
    it->second.state = state;
    it->second.error = std::string(error);
    it->second.progress = progress;
  });
  const json::Value payload = song_status_payload(hash, state, error, progress);
  if (const engine::AppHandle* app = engine.app.get(); app && *app) (*app)->emit(kSongStatusEvent, payload);
  engine.mark_dirty();
}

AnalysisProgress::AnalysisProgress(engine::Engine& e, std::string h, NowFunction read_now)
    : engine(e),
      hash(std::move(h)),
      now(read_now ? std::move(read_now) : NowFunction([&e] { return e.clock.now(); })),
      last(now()) {}

void report_progress(AnalysisProgress& state, float fraction) {
  std::lock_guard<std::mutex> hold(state.lock);
  const auto elapsed = whole_ms(state.now() - state.last);
  if (elapsed > kProgressGapMs) {
    state.last = state.now();
    // NaN stays NaN (sent as null); everything else is kept within the shown range.
    const float p = std::isnan(fraction) ? fraction : std::clamp(fraction, kMinProgress, kMaxProgress);
    emit_song_status(state.engine, state.hash, engine::SongState::analyzing, "", p);
  }
}

void run_analyze_job(engine::Engine& engine, const engine::AnalyzeJob& job) {
  // The song, unless it is gone or already analysed (and not forced).
  const std::optional<SongInput> song =
      engine.songs.with([&](engine::SongTable& songs) -> std::optional<SongInput> {
        auto it = songs.find(job.hash);
        if (it == songs.end()) return std::nullopt;
        const engine::SongEntry& e = it->second;
        if (e.analysis && !job.force) return std::nullopt;
        return SongInput{it->first, e.doc.name, e.mime, e.doc.path, e.doc.bpm, e.doc.beatsPerBar, e.audio};
      });
  if (!song) return;

  // 2.
  emit_song_status(engine, job.hash, engine::SongState::analyzing, "", kFirstProgress);

  // The audio: the song's bytes in memory, else its file; always a private copy. Made on this
  // one thread for every song, so the heap space it leaves is reused by the next song's.
  std::vector<std::uint8_t> bytes;
  if (song->audio) {
    bytes = *song->audio;
  } else if (song->path.empty()) {
    emit_song_status(engine, job.hash, engine::SongState::error, kNoAudio, 0.0f);
    return;
  } else {
    auto file = storage::read_file(song->path);
    if (!file) {
      emit_song_status(engine, job.hash, engine::SongState::error, file.error().text, 0.0f);
      return;
    }
    bytes.assign(file->begin(), file->end());
  }
  const std::optional<std::string> hint = container_hint(*song);
  auto decoded =
      decode::decode_bytes(std::move(bytes), hint ? std::optional<std::string_view>(*hint) : std::nullopt);
  if (!decoded) {
    emit_song_status(engine, job.hash, engine::SongState::error, decoded.error(), 0.0f);
    return;
  }

  // Analyse, reporting through the throttle; the samples go as soon as it returns.
  analysis::AnalyzeOptions options;
  options.hint = song->bpm;
  options.bpm_min = analysis::kBpmMin;
  options.bpm_max = analysis::kBpmMax;
  options.beats_per_bar = analysis::clamp_beats_per_bar(song->beats_per_bar);
  add_process_options(options, engine.clock);
  AnalysisProgress progress(engine, job.hash);
  auto result = std::make_shared<const Analysis>(
      analysis::analyze(*decoded, options, [&](float f) { report_progress(progress, f); }));
  decoded->samples = {};

  // Stored; a failed write leaves the analysis in memory only, with one printed line.
  {
    const std::filesystem::path target = storage::analysis_path(engine.data_dir, song->hash);
    storage::report_failed_write(target, storage::save_analysis(target, *result));
  }

  // 8.
  engine.songs.with([&](engine::SongTable& songs) {
    auto it = songs.find(job.hash);
    if (it == songs.end()) return;
    it->second.doc.duration = result->duration;
    it->second.analysis = result;
  });

  // Also when the song left the table meanwhile.
  engine::save_song_file(engine, job.hash);
  emit_song_status(engine, job.hash, engine::SongState::ready, "", 1.0f);
  engine::rebuild_presses(engine, job.hash);
  link::spawn_cue_push(engine);
  analyze_with_stems(engine, job.hash);
}

void run_job(engine::Engine& engine, const engine::AnalysisJob& job) {
  std::visit(
      [&](const auto& j) {
        using J = std::decay_t<decltype(j)>;
        if constexpr (std::is_same_v<J, engine::AnalyzeJob>) {
          run_analyze_job(engine, j);
        } else if constexpr (std::is_same_v<J, engine::ApplyStemsJob>) {
          analyze_with_stems(engine, j.hash);
        } else {
          run_recorder_audio_job(engine, j);
        }
      },
      job);
}

bool run_job_contained(engine::Engine& engine, const engine::AnalysisJob& job) noexcept {
  try {
    run_job(engine, job);
    return true;
  } catch (...) {
    std::fwrite(kPanicMessage.data(), 1, kPanicMessage.size(), stderr);
    std::fflush(stderr);
    return false;
  }
}

void analysis_worker(engine::Receiver<engine::AnalysisJob> jobs, std::shared_ptr<engine::Engine> engine,
                     std::shared_ptr<std::atomic<bool>> stop) {
  platform::set_this_thread_class(platform::ThreadClass::utility);  // background work
  bool worked = false;
  while (!stop || !stop->load(std::memory_order_acquire)) {
    std::optional<engine::AnalysisJob> job = jobs.try_recv();
    if (!job) {
      // A song's analysis frees its buffers (a few hundred megabytes for a long song) on this
      // thread and the pool's, whose heaps keep freed memory for reuse. Once no job waits, the
      // freed blocks inside those heaps go back to the system (a queue of songs still reuses
      // them); what a trim cannot reach, the free end of each thread's heap, is at most one
      // song's worth per thread and is what the next song's analysis reuses.
      if (worked) platform::return_freed_memory();
      worked = false;
      job = jobs.recv();
    }
    if (!job) break;  // every sender is gone
    if (stop && stop->load(std::memory_order_acquire)) break;
    (void)run_job_contained(*engine, *job);
    worked = true;
  }
}

AnalysisThread start_analysis_thread(std::shared_ptr<engine::Engine> engine,
                                     std::shared_ptr<platform::Shell> shell) {
  if (shell) (void)engine->app.set(std::move(shell));
  AnalysisThread handle{std::make_shared<std::atomic<bool>>(false),
                        std::make_shared<std::atomic<bool>>(false)};
  engine::Receiver<engine::AnalysisJob> jobs = engine::open_job_channel(*engine);
  std::string why;
  if (!platform::start_thread(
          kThreadName, platform::ThreadClass::inherited,
          [jobs = std::move(jobs), engine = std::move(engine), handle]() mutable {
            analysis_worker(std::move(jobs), std::move(engine), handle.stop);
            handle.finished->store(true, std::memory_order_release);
          },
          &why)) {
    // Without the thread the receiver is gone with the lambda, so jobs are dropped, not queued forever.
    storage::diagnostic(std::string("the analysis thread could not start: ") + why);
    handle.finished->store(true, std::memory_order_release);
  }
  return handle;
}

void stop_analysis_thread(engine::Engine& engine, const AnalysisThread& thread) {
  if (thread.stop) thread.stop->store(true, std::memory_order_release);
  // Dropping the one sender wakes a worker waiting for a job.
  engine.job_sender.with([](std::optional<engine::Sender<engine::AnalysisJob>>& sender) { sender.reset(); });
}

}  // namespace tamrix::analysis_job
