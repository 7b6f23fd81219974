#pragma once
// The self-test of the "--selftest" mode: eleven items, each of which makes its own input, runs
// it through the program's own parts and checks the result; one report line per item.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tamrix::selftest {

// An item's outcome: the passed text, or the failed text as the error.
using ItemResult = std::expected<std::string, std::string>;

struct Report {
  std::string text;
  std::uint32_t failures = 0;
};

inline constexpr std::string_view report_file_name = "Tamrix-selftest.txt";
inline constexpr std::string_view no_model_text = "models/htdemucs.onnx not found next to the program";

// The operating system and processor architecture this program was built for.
std::string_view build_os();
std::string_view build_arch();

// "Tamrix <version> selftest — <os> <arch>\n".
std::string report_header();

// Appends "OK    <item> <text>\n" or "FAIL  <item> <text>\n" (the item name padded to 16
// columns, never cut) and counts a failure.
void selftest_line(std::string& report, std::uint32_t& failures, std::string_view item,
                   const ItemResult& result);
// Appends "INFO  <item> <text>\n"; never a failure.
void selftest_info_line(std::string& report, std::string_view item, std::string_view text);
// "<n> FAILED\n", or "ALL OK\n" without failures.
std::string last_line(std::uint32_t failures);

// Runs every item in order on the calling thread and returns the report. Writes no file.
Report run_selftest();

// "Tamrix-selftest.txt" in the system's temporary directory.
std::filesystem::path report_file_path();

// Replaces the file at `path` with `text`. A link planted at that name is removed, never
// followed, and the new file is created exclusively. The system's text of the failure when the
// file could not be written.
std::expected<void, std::string> write_report_file(const std::filesystem::path& path, std::string_view text);

// Writes the report to `path` and names it on `out` as "(report: <path>)". A report that could
// not be written is not named: "cannot write <path>: <reason>" goes to `err` instead.
void save_report(std::FILE* out, std::FILE* err, const std::filesystem::path& path, std::string_view text);

// The "--selftest" mode: runs the self-test, prints the report to `out`, writes it to
// `report_path` (save_report, its failure on standard error) and returns the exit status: 1
// when an item failed, else 0. A report that cannot be written does not change it.
int selftest_mode(std::FILE* out, const std::filesystem::path& report_path);

}  // namespace tamrix::selftest
