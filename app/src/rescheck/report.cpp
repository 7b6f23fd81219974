/*
 * Gathers the check's result lines and turns them into the closing report. Threads append to a
 * ResultList under its lock; report_check_results empties it, sorts the lines into item order,
 * counts them by status and prints through Output, which keeps a copy of each line it prints. That
 * copy, with whatever was printed earlier in the run, is what write_report saves, so a line that
 * belongs in the file has to be printed before the write.
 */
#include "rescheck/fill.hpp"
#include "rescheck/report.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "storage/atomic_write.hpp"

namespace tamrix::rescheck {

// Flushes after each line so that a redirected log can be followed while the check runs. text_ has
// no lock, so calls must not overlap between threads.
void Output::print(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  text_.append(line);
  text_ += '\n';
}

// A count of 0 is printed too, since 0 % 10 is 0. With 47 items the last line reads 40/47, so a
// reader must not wait for done to equal total.
void note_progress(std::uint64_t done, std::uint64_t total) {
  if (done % 10 != 0) return;
  const std::string line = fill("  … {}/{}\n", done, total);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void ResultList::append(CheckResult result) {
  std::lock_guard hold(lock_);
  results_.push_back(std::move(result));
}

// Moves the lines out and leaves the list empty, so a second call gives nothing until more are
// appended.
std::vector<CheckResult> ResultList::take() {
  std::lock_guard hold(lock_);
  return std::exchange(results_, {});
}

std::string_view status_mark(Status status) {
  switch (status) {
    case Status::passed:
      return "✔";
    case Status::note:
      return "!";
    case Status::error:
      return "✘";
    // Leaves the switch for the final return, which also gives the dash to a value outside the
    // enum.
    case Status::skipped:
      break;
  }
  return "–";
}

std::expected<void, std::string> write_report(const std::filesystem::path& path, std::string_view text,
                                              FolderIfMissing folder) {
  // The folder is made here, its failure ignored, so the write's own error is the one told.
  std::error_code ec;
  if (folder == FolderIfMissing::make && path.has_parent_path())
    std::filesystem::create_directories(path.parent_path(), ec);
  // A path that names a folder, or none, is refused as opening it for writing would be.
  if (path.empty()) return std::unexpected(std::string(std::strerror(ENOENT)));
  // A path ending in a slash, such as "reports/", has no file name. With ec passed, is_directory
  // answers false instead of throwing when the path cannot be examined.
  if (!path.has_filename() || std::filesystem::is_directory(path, ec))
    return std::unexpected(std::string(std::strerror(EISDIR)));
  auto written =
      storage::write_file(path, text, storage::WriteOptions{.folder = storage::MissingFolder::fail});
  if (written) return {};
  // The system's text alone, without the error number; a write that took no bytes reads as
  // an input/output error.
  const storage::IoError& error = written.error();
  return std::unexpected(error.kind == storage::IoError::Kind::os ? error.text
                                                                  : std::string(std::strerror(EIO)));
}

int report_check_results(ResultList& list, const std::vector<std::string>& addresses,
                         const std::vector<SendOnlyItem>& send_only,
                         std::chrono::steady_clock::time_point start, Output& out,
                         const std::filesystem::path& report_path, platform::Clock& clock) {
  std::vector<CheckResult> results = list.take();
  // Threads append in whatever order they finish. Sorting by key restores the item order, and a
  // stable sort keeps several lines of one item in the order they were appended.
  std::ranges::stable_sort(results, {}, &CheckResult::key);
  std::size_t passed = 0, notes = 0, errors = 0, skipped = 0;
  for (const CheckResult& r : results) {
    switch (r.status) {
      case Status::passed:
        ++passed;
        break;
      case Status::note:
        ++notes;
        break;
      case Status::error:
        ++errors;
        break;
      case Status::skipped:
        ++skipped;
        break;
    }
  }
  // The key doubles as the index into addresses; a key past the end prints its line with an empty
  // address.
  auto address_of = [&](const CheckResult& r) -> std::string_view {
    return r.key < addresses.size() ? std::string_view(addresses[r.key]) : std::string_view();
  };
  const double secs = std::max(0.0, std::chrono::duration<double>(clock.now() - start).count());
  out.print("");
  out.print(fill("KẾT QUẢ ({} s): ✔ {} đạt · ✘ {} LỖI · ! {} lưu ý · – {} bỏ qua · • {} nút chỉ gửi",
                 fixed_text(secs, 0), passed, errors, notes, skipped, send_only.size()));
  if (errors > 0) {
    out.print("");
    out.print("✘ LỖI:");
    for (const CheckResult& r : results)
      if (r.status == Status::error) out.print(fill("  ✘ {}  {}", address_of(r), r.text));
  }
  out.print("");
  out.print("CHI TIẾT:");
  for (const CheckResult& r : results)
    out.print(fill("  {} {}  {}", status_mark(r.status), address_of(r), r.text));
  if (!send_only.empty()) {
    out.print("");
    out.print("• NÚT CHỈ GỬI (bấm 1 lần, Resolume không cho đọc lại — xem trên màn hình Resolume):");
    for (const SendOnlyItem& item : send_only)
      out.print(fill("  • {}  {}{}", item.address, item.param.label,
                     item.sent ? "" : " (không gửi được lệnh bấm)"));
  }
  // The path line bypasses Output because the text is already being saved. A failed write is told
  // on standard error and leaves the exit code to the error count.
  if (auto written = write_report(report_path, out.text()); written) {
    std::printf("\nBáo cáo: %s\n", report_path.c_str());
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "cannot write %s: %s\n", report_path.c_str(), written.error().c_str());
  }
  return errors > 0 ? 1 : 0;
}

}  // namespace tamrix::rescheck
