#pragma once
// Helpers of the Resolume web tests: a temporary Resolume folder named by
// TAMRIX_RESOLUME_DIR (so the machine's own Resolume files never count), an
// engine whose settings point at a fake Resolume, and small file writers.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "test_support/temp_dir.hpp"

#include <stdlib.h>

#include "documents/settings.hpp"
#include "engine/engine.hpp"
#include "fake_resolume/fake_resolume.hpp"
#include "resfiles/res_prefs.hpp"
#include "resfiles/res_shortcuts.hpp"
#include "resparam/known_params.hpp"

namespace tamrix::resnet_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

using TempDir = tamrix::test_support::TempDir;

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Points Resolume's folder at an empty temporary folder for one test and
// restores the environment and the file caches afterwards.
class ResolumeDirGuard {
 public:
  ResolumeDirGuard() {
    for (const char* n : {"TAMRIX_RESOLUME_DIR", "TAMRIX_NO_RES_PREFS"}) {
      const char* v = std::getenv(n);
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    ::unsetenv("TAMRIX_NO_RES_PREFS");
    ::setenv("TAMRIX_RESOLUME_DIR", dir_.path().c_str(), 1);
    resfiles::reset_resolume_prefs_cache();
    resfiles::reset_resolume_shortcut_cache();
    resparam::set_known({});
  }
  ~ResolumeDirGuard() {
    for (const auto& [n, v] : saved_) {
      if (v)
        ::setenv(n.c_str(), v->c_str(), 1);
      else
        ::unsetenv(n.c_str());
    }
    resfiles::reset_resolume_prefs_cache();
    resfiles::reset_resolume_shortcut_cache();
    resparam::set_known({});
  }
  const fs::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

// A shortcut preset file naming the given parameter addresses.
inline std::string shortcut_preset(std::initializer_list<std::string> paths) {
  std::string t = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ShortcutPreset name=\"p\">\n<Shortcuts>\n";
  for (const auto& path : paths)
    t += "<Shortcut name=\"Shortcut\" paramNodeName=\"ParamRange\" behaviour=\"0\" inputDeviceName=\"APC40\">"
         "<ShortcutPath name=\"InputPath\" path=\"" +
         path + "\"/><RawInputMessage key=\"15504\"/></Shortcut>\n";
  return t + "</Shortcuts>\n</ShortcutPreset>\n";
}

// An engine over a fresh data directory whose Resolume connection is host:port.
inline std::shared_ptr<engine::Engine> make_engine(const fs::path& data_dir, std::string host,
                                                   std::uint16_t port) {
  Settings s = default_settings();
  s.resolume.host = std::move(host);
  s.resolume.restPort = port;
  return engine::make_engine(data_dir, std::move(s));
}

// A port that nothing listens on: bound by a fake, which then stops.
inline std::uint16_t closed_port() {
  fake::FakeResolume f;
  if (!f.start()) return 9;  // the discard port; nothing listens there on a test machine
  const std::uint16_t port = f.port();
  f.stop();
  return port;
}

}  // namespace tamrix::resnet_test
