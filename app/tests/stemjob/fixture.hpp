#pragma once
// An engine over a data directory in a fresh temporary folder, with a headless shell as its
// application handle, and stems files written by the stems writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "documents/settings.hpp"
#include "engine/engine.hpp"
#include "platform/headless_shell.hpp"
#include "stemjob/stem_track.hpp"
#include "stemjob/stems_status.hpp"
#include "stems/stems_format.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::test {

using Tracks = std::vector<std::pair<std::string, std::vector<float>>>;

inline std::vector<std::uint8_t> stems_file(std::uint32_t rate, const Tracks& tracks) {
  std::vector<stems::StemTrack> list;
  for (const auto& t : tracks) list.push_back({t.first, t.second});
  return stems::stems_bytes(rate, list);
}

class StemsFixture : public ::testing::Test {
 protected:
  StemsFixture()
      : shell(std::make_shared<platform::HeadlessShell>()),
        engine(engine::make_engine(tmp.path() / "data", default_settings())) {
    engine->app.set(shell);
  }

  std::filesystem::path data_dir() const { return tmp.path() / "data"; }
  std::filesystem::path file_of(const std::string& hash) const {
    return stemjob::stems_path(data_dir(), *SongHash::parse(hash));
  }
  void write_stems(const std::string& hash, const std::vector<std::uint8_t>& bytes) const {
    test_support::write_file(file_of(hash), bytes);
  }

  test_support::TempDir tmp;
  std::shared_ptr<platform::HeadlessShell> shell;
  std::shared_ptr<engine::Engine> engine;
  // The stems part of the program under test.
  std::shared_ptr<stemjob::Stems> stems = std::make_shared<stemjob::Stems>();
};

// A model finder that finds no model.
inline const stemjob::ModelFinder kNoModel = [] { return std::optional<std::filesystem::path>(); };

}  // namespace tamrix::test
