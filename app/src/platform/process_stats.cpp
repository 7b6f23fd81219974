/*
 * Reads memory, load and processor figures from /proc, opening the file afresh on each call so
 * that the figures are current. Failures come back as an empty optional, false or a fallback text,
 * not as an exception for a file that cannot be opened.
 */
#include "platform/process_stats.hpp"

#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>

namespace tamrix::platform {

namespace {

// The value after `key` in /proc/self/status, in kibibytes.
std::optional<std::uint64_t> status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    // Words are split at whitespace, so the key must carry its colon, as in "VmHWM:".
    if (word == key) {
      std::uint64_t kib = 0;
      if (status >> kib) return kib;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string line_after(const char* path, std::string_view key, std::size_t skip, const char* otherwise) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) {
      const auto mark = line.find(':');
      // skip counts from the colon itself: 2 passes ": ", while 1 drops only the colon and keeps
      // the whitespace after it. The first matching line wins.
      return mark == std::string::npos ? line : line.substr(mark + skip);
    }
  }
  return otherwise;
}

}  // namespace

std::optional<std::uint64_t> resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::uint64_t pages = 0;
  std::uint64_t resident = 0;
  // The second field is the resident size in pages: 2560 pages of 4096 bytes give 10485760.
  if (!(in >> pages >> resident)) return std::nullopt;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return std::nullopt;
  return resident * static_cast<std::uint64_t>(page);
}

std::optional<std::uint64_t> peak_resident_bytes() {
  const auto kib = status_kib("VmHWM:");
  if (!kib) return std::nullopt;
  return *kib * 1024;
}

bool reset_peak_resident() {
  // Linux: writing 5 to clear_refs resets the high-water mark of the resident set.
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  // The write is buffered, so a refusal by the system shows in the stream state only after the
  // flush.
  out.flush();
  return static_cast<bool>(out);
}

std::string load_average_line() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

std::string cpu_model_name() {
  // The text after "model name\t: ".
  return line_after("/proc/cpuinfo", "model name", 2, "unknown");
}

std::string allowed_cpus_text() {
  return line_after("/proc/self/status", "Cpus_allowed_list:", 1, " unknown");
}

}  // namespace tamrix::platform
