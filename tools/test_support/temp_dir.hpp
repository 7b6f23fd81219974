#pragma once
// A fresh private folder under the temporary directory (made with mkdtemp, mode 0700),
// removed with everything in it when the test ends, even where a test took its write
// permission away.
#include <filesystem>
#include <string>
#include <string_view>

namespace tamrix::test_support {

class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "tamrix-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tamrix::test_support
