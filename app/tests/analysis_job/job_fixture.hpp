#pragma once
// An engine over a fresh data directory with the analysis worker running and a headless shell
// collecting its events; generated audio files written into the data directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "analysis_job/analysis_job.hpp"
#include "engine/engine.hpp"
#include "engine/song_store.hpp"
#include "engine/startup.hpp"
#include "platform/headless_shell.hpp"
#include "records/song_hash.hpp"
#include "signals/signals.hpp"
#include "storage/test_dir.hpp"

namespace tamrix::testing {

inline std::string write_file(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(p.parent_path());
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return p.string();
}

// Writes the audio file and puts the song in the table as registration does, without
// queuing a job; returns its hash.
inline std::string put_song(engine::Engine& e, const std::filesystem::path& file,
                            const std::vector<std::uint8_t>& bytes) {
  const std::string hash = song_hash(std::span<const std::uint8_t>(bytes));
  const std::string path = write_file(file, bytes);
  e.songs.with([&](engine::SongTable& songs) {
    songs[*SongHash::parse(hash)].doc.hash = hash;
    songs[*SongHash::parse(hash)].doc.path = path;
  });
  return hash;
}

// Runs the analyse job of the song on this thread; what it printed to standard error.
inline std::string analyze_capturing_stderr(engine::Engine& e, const std::string& hash) {
  ::testing::internal::CaptureStderr();
  analysis_job::run_analyze_job(e, engine::AnalyzeJob{hash, false});
  return ::testing::internal::GetCapturedStderr();
}

// The line printed for a write that failed because a plain file stands where a folder must be.
inline std::string not_a_folder_line(const std::filesystem::path& file) {
  return "[Tamrix] " + file.string() + " could not be written: Not a directory\n";
}

// Drums at 120 BPM from 0.25 s, mono 16-bit WAV.
inline std::vector<std::uint8_t> drum_wav(double seconds, std::uint32_t rate = 22050) {
  signals::Samples x = signals::silence(seconds, rate);
  const int beats = static_cast<int>((seconds - 0.25) * 2.0);
  if (beats > 0) signals::add_drums(x, rate, signals::beat_times({{120.0, beats}}, 0.25));
  const std::vector<signals::Samples> channels{x};
  return signals::wav_pcm16(channels, rate);
}

// One event and when it arrived.
struct Arrival {
  platform::RecordedEvent event;
  std::chrono::steady_clock::time_point at;
};

struct JobFixture {
  TestDir dir;
  std::shared_ptr<engine::Engine> engine;
  std::shared_ptr<platform::HeadlessShell> shell;
  analysis_job::AnalysisThread worker;
  std::mutex arrivals_lock;
  std::vector<Arrival> arrivals;

  JobFixture() {
    engine = engine::make_engine(dir.path(), engine::startup_settings(dir.path()));
    shell = std::make_shared<platform::HeadlessShell>([this](const platform::RecordedEvent& e) {
      std::lock_guard<std::mutex> hold(arrivals_lock);
      arrivals.push_back({e, std::chrono::steady_clock::now()});
    });
    worker = analysis_job::start_analysis_thread(engine, shell);
  }

  ~JobFixture() {
    analysis_job::stop_analysis_thread(*engine, worker);
    // The worker ends after the job it runs; the folder goes only after that.
    for (int i = 0; i < 2000 && !worker.finished->load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  // Registers a song file the way opening it does; returns its hash.
  std::string open_song(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = write_file(dir.path() / "music" / name, bytes);
    const std::string hash = song_hash(std::span<const std::uint8_t>(bytes));
    engine::add_song(*engine, hash, name, nullptr, "", 0.0, path);
    return hash;
  }

  std::vector<Arrival> statuses(const std::string& hash) {
    std::lock_guard<std::mutex> hold(arrivals_lock);
    std::vector<Arrival> out;
    for (const Arrival& a : arrivals) {
      if (a.event.name == "song-status" && a.event.payload.value("hash", "") == hash) out.push_back(a);
    }
    return out;
  }

  std::size_t count_named(const std::string& name) {
    std::lock_guard<std::mutex> hold(arrivals_lock);
    std::size_t n = 0;
    for (const Arrival& a : arrivals) n += a.event.name == name ? 1 : 0;
    return n;
  }

  // Waits (with a generous safety limit) until the song's latest status is final; its state.
  std::string wait_final(const std::string& hash, std::size_t finals = 1) {
    for (int i = 0; i < 6000; ++i) {
      std::size_t seen = 0;
      std::string last;
      for (const Arrival& a : statuses(hash)) {
        const std::string state = a.event.payload.value("state", "");
        if (state == "ready" || state == "error") {
          ++seen;
          last = state;
        }
      }
      if (seen >= finals) return last;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return "timeout";
  }

  // Returns once the worker has handled every job queued before: jobs run strictly in order, so
  // the end of a marker song's job (no audio: "analyzing", then "error") comes after them all.
  void barrier() {
    const std::string marker = "00000000000000" + std::to_string(10 + markers++);
    engine->songs.with([&](engine::SongTable& songs) {
      engine::SongEntry e;
      e.doc.hash = marker;
      songs.insert_or_assign(*SongHash::parse(marker), std::move(e));
    });
    engine::submit_job(*engine, engine::AnalyzeJob{marker, false});
    ASSERT_EQ(wait_final(marker), "error");
    engine->songs.with([&](engine::SongTable& songs) { songs.erase(*SongHash::parse(marker)); });
  }
  int markers = 0;
};

}  // namespace tamrix::testing
