#pragma once
// An engine over a fresh data directory, with its analysis job channel open.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/press_job.hpp"
#include "engine/startup.hpp"
#include "storage/test_dir.hpp"

struct EngineFixture {
  TestDir dir;
  std::shared_ptr<tamrix::engine::Engine> engine;
  std::optional<tamrix::engine::Receiver<tamrix::engine::AnalysisJob>> jobs;
  // How the engine's OSC output looks host names up (the system's resolver when empty).
  tamrix::osc::ResolverHooks resolver;
  // How the engine reads Resolume's destination (the program's own reader when empty); may be
  // set at any time, the engine asks it at each read.
  tamrix::engine::DestinationReader destinations;

  EngineFixture() { restart(); }

  // A new engine over the same data directory, as after a restart of the program.
  void restart() {
    jobs.reset();
    engine = tamrix::engine::make_engine(
        dir.path(), tamrix::engine::startup_settings(dir.path()), tamrix::platform::steady_clock(), resolver,
        [this](const tamrix::Settings& settings, const tamrix::engine::TcState& tc) {
          return destinations ? destinations(settings, tc)
                              : tamrix::engine::read_resolume_destination(settings, tc);
        });
    jobs.emplace(tamrix::engine::open_job_channel(*engine));
  }

  std::vector<tamrix::engine::AnalysisJob> drain_jobs() {
    std::vector<tamrix::engine::AnalysisJob> out;
    while (auto job = jobs->try_recv()) out.push_back(std::move(*job));
    return out;
  }

  // A small audio file: the registration only needs its path to exist.
  std::filesystem::path audio_file(const std::string& name, const std::string& bytes) {
    const auto p = dir.path() / "music" / name;
    std::filesystem::create_directories(p.parent_path());
    FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return p;
  }
};

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};
