#pragma once
// A data directory in a fresh temporary folder, an engine over it with its job
// channel, a headless shell and the program's commands, plus real audio files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "test_support/temp_dir.hpp"

#include <stdlib.h>

#include "commands/dispatch.hpp"
#include "commands/program.hpp"
#include "documents/settings.hpp"
#include "engine/engine.hpp"
#include "platform/headless_shell.hpp"

namespace tamrix::test {

namespace fs = std::filesystem;
using Json = nlohmann::json;

using TempDir = tamrix::test_support::TempDir;

// A mono 16-bit PCM WAV file of a tone; `seed` changes the samples so that two
// files have two hashes.
inline void write_wav(const fs::path& path, double seconds, int seed) {
  const std::uint32_t rate = 22050;
  const std::uint32_t frames = static_cast<std::uint32_t>(seconds * rate);
  std::vector<std::int16_t> samples(frames);
  for (std::uint32_t i = 0; i < frames; ++i) {
    samples[i] = static_cast<std::int16_t>(((i * (37 + seed)) % 2000) - 1000);
  }
  auto put32 = [](std::ofstream& o, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) o.put(static_cast<char>((v >> (8 * k)) & 0xFF));
  };
  auto put16 = [](std::ofstream& o, std::uint16_t v) {
    o.put(static_cast<char>(v & 0xFF));
    o.put(static_cast<char>(v >> 8));
  };
  std::ofstream o(path, std::ios::binary);
  o.write("RIFF", 4);
  put32(o, 36 + frames * 2);
  o.write("WAVEfmt ", 8);
  put32(o, 16);
  put16(o, 1);  // PCM
  put16(o, 1);  // mono
  put32(o, rate);
  put32(o, rate * 2);
  put16(o, 2);
  put16(o, 16);
  o.write("data", 4);
  put32(o, frames * 2);
  o.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture()
      : shell(std::make_shared<platform::HeadlessShell>()),
        engine(engine::make_engine(tmp.path() / "data", default_settings())),
        jobs(engine::open_job_channel(*engine)),
        dispatcher(commands::program_commands(*shell, [p = live::make_program(engine)] { return p; }).value(),
                   4) {
    engine->app.set(shell);
  }

  fs::path data_dir() const { return tmp.path() / "data"; }

  // Runs one call and waits for its reply.
  platform::Reply call_reply(const std::string& name, platform::Payload payload) {
    auto promise = std::make_shared<std::promise<platform::Reply>>();
    auto future = promise->get_future();
    dispatcher.dispatch(name, std::move(payload),
                        [promise](platform::Reply r) { promise->set_value(std::move(r)); });
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << name << ": no reply within 30 s";
      return platform::Reply::failure("no reply in time");
    }
    return future.get();
  }

  // The reply text of a call that must give a JSON reply.
  std::string call(const std::string& name, Json args = Json::object()) {
    const platform::Reply r = call_reply(name, std::move(args));
    EXPECT_EQ(r.kind, platform::Reply::Kind::json) << name << ": " << r.text;
    return r.text;
  }
  Json call_json(const std::string& name, Json args = Json::object()) {
    return Json::parse(call(name, std::move(args)));
  }

  // The rejection text of a call that must be rejected.
  std::string rejection(const std::string& name, platform::Payload payload) {
    const platform::Reply r = call_reply(name, std::move(payload));
    EXPECT_EQ(r.kind, platform::Reply::Kind::failure) << name << ": " << r.text;
    return r.text;
  }

  // Registers a generated audio file through open_files and gives its hash.
  std::string open_song(const std::string& file_name, int seed) {
    const fs::path audio = tmp.path() / file_name;
    write_wav(audio, 0.5, seed);
    const Json reply = call_json("open_files", {{"paths", {audio.string()}}});
    EXPECT_TRUE(reply.at(0).contains("hash")) << reply.dump();
    drain_jobs();
    return reply.at(0).value("hash", "");
  }

  std::vector<engine::AnalysisJob> drain_jobs() {
    std::vector<engine::AnalysisJob> out;
    while (auto job = jobs.try_recv()) out.push_back(std::move(*job));
    return out;
  }

  TempDir tmp;
  std::shared_ptr<platform::HeadlessShell> shell;
  std::shared_ptr<engine::Engine> engine;
  engine::Receiver<engine::AnalysisJob> jobs;
  commands::Dispatcher dispatcher;
};

}  // namespace tamrix::test
