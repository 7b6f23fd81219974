// The program's version is the build's project version, and the interface's package carries the
// same number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "version/version.hpp"

namespace tamrix {
namespace {

TEST(Version, TheInterfacePackageCarriesTheProgramsVersion) {
  const char* source = std::getenv("TAMRIX_SOURCE_DIR");
  // This must stop the test, because building a path from a null pointer is undefined.
  ASSERT_NE(source, nullptr) << "TAMRIX_SOURCE_DIR names the source tree";
  for (const char* name : {"package.json", "package-lock.json"}) {
    std::ifstream file(std::filesystem::path(source) / "ui" / name, std::ios::binary);
    ASSERT_TRUE(file) << name;
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // With exceptions switched off, bad text yields a discarded value. That is not an object, so
    // the next check fails with the file's name instead of a thrown error.
    const auto package = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(package.is_object()) << name;
    // The lookup with [] on a const object requires the key to exist, so contains has to come
    // first.
    ASSERT_TRUE(package.contains("version") && package["version"].is_string()) << name;
    EXPECT_EQ(package["version"].get<std::string>(), std::string(app_version)) << name;
  }
}

TEST(Version, IsThreeDottedNumbers) {
  int dots = 0;
  // True once a digit has been seen since the last dot. It catches empty parts: "1..2" fails at
  // the second dot and "1.2." fails after the loop, while "1.2.3" ends with two dots and digits
  // true.
  bool digits = false;
  for (const char c : app_version) {
    if (c == '.') {
      EXPECT_TRUE(digits) << app_version;
      ++dots;
      digits = false;
    } else {
      EXPECT_TRUE(c >= '0' && c <= '9') << app_version;
      digits = true;
    }
  }
  EXPECT_EQ(dots, 2) << app_version;
  EXPECT_TRUE(digits) << app_version;
}

}  // namespace
}  // namespace tamrix
