/*
 * Writes and reads whole fixture files in binary mode; the byte-vector versions go through the
 * text ones.
 */
#include "test_support/files.hpp"

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tamrix::test_support {

namespace fs = std::filesystem;

void write_file(const fs::path& path, std::string_view bytes) {
  // A bare file name has an empty parent path, which names no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so it is reported here as well.
  if (!out) throw std::runtime_error("cannot write the fixture " + path.string());
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string read_text(const fs::path& path) {
  // A stream that did not open gives end of file at once, so the result is empty.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string text = read_text(path);
  // Each char converts modulo 256: where char is signed, -1 becomes 255.
  return {text.begin(), text.end()};
}

void set_mtime(const fs::path& path, long long unix_seconds) {
  const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  // The file clock may count from another epoch than the system clock, so the time point is
  // converted.
  fs::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

}  // namespace tamrix::test_support
