#pragma once
// Test helpers: a temporary folder tree, files with chosen modification
// times, and environment variables restored after each test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>

#include "test_support/temp_dir.hpp"

namespace restest {

namespace fs = std::filesystem;

using TempDir = tamrix::test_support::TempDir;

// Writes `text` to `path` (parents created) and sets its modification time
// to `unix_seconds` since 1970.
inline void write_file(const fs::path& path, const std::string& text,
                       long long unix_seconds = 1'700'000'000) {
  fs::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

// Sets or unsets environment variables for one test and restores them after.
class EnvGuard {
 public:
  EnvGuard() {
    for (const char* n : {"TAMRIX_RESOLUME_DIR", "HOME", "USERPROFILE", "OneDrive", "XDG_CONFIG_HOME",
                          "TAMRIX_NO_RES_PREFS"}) {
      const char* v = std::getenv(n);
      saved_[n] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(n);
    }
  }
  ~EnvGuard() {
    for (const auto& [n, v] : saved_) {
      if (v)
        ::setenv(n.c_str(), v->c_str(), 1);
      else
        ::unsetenv(n.c_str());
    }
  }
  void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  void unset(const char* name) { ::unsetenv(name); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace restest
