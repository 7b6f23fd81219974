#pragma once
// The results of a check run and its closing report: the result lines collected from every
// thread, the summary, the error and detail sections, the report file and the exit code.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"

#include "resparam/param.hpp"

namespace tamrix::rescheck {

// Every line of the check goes to standard output and into the report text.
class Output {
 public:
  void print(std::string_view line);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Progress goes to standard error only: "  … done/total" after every tenth item.
void note_progress(std::uint64_t done, std::uint64_t total);

enum class Status : std::uint8_t { passed = 0, note = 1, error = 2, skipped = 3 };

struct CheckResult {
  std::uint64_t key = 0;  // the order of the item it belongs to
  std::string text;
  Status status = Status::passed;
};

class ResultList {
 public:
  void append(CheckResult result);
  std::vector<CheckResult> take();

 private:
  std::mutex lock_;
  std::vector<CheckResult> results_;
};

std::string_view status_mark(Status status);

// What the report needs of the items: their addresses by order, and the send-only buttons.
struct SendOnlyItem {
  std::string address;
  resparam::Param param;
  bool sent = true;  // its one press left (a press that did not is marked in its line)
};

// Prints the closing lines, writes the report and gives the exit code (1 with errors, else 0).
int report_check_results(ResultList& results, const std::vector<std::string>& item_addresses,
                         const std::vector<SendOnlyItem>& send_only,
                         std::chrono::steady_clock::time_point start, Output& out,
                         const std::filesystem::path& report_path,
                         platform::Clock& clock = platform::steady_clock());

// Writes the report text; the error text of the failure.
// Whether a report write makes the report's missing folder first.
enum class FolderIfMissing { make, leave };
std::expected<void, std::string> write_report(const std::filesystem::path& path, std::string_view text,
                                              FolderIfMissing folder = FolderIfMissing::make);

}  // namespace tamrix::rescheck
