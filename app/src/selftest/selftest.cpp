/*
 * Runs the self-test's items one after another and gathers their outcomes in a single text with a
 * count of failures. run_selftest makes the test track, hands the decoded audio and then the
 * analysis from item to item, and closes the text with the verdict. A failed item does not stop
 * the run; an item that lacks its input fails with a text of its own. selftest_mode prints the
 * finished text before it tries to save it, so the report is seen even when the file cannot be
 * written, and takes the exit status from the count alone.
 */
#include "selftest/selftest.hpp"

#include "version/version.hpp"
#include "platform/folders.hpp"
#include "selftest/items.hpp"
#include "storage/atomic_write.hpp"

namespace tamrix::selftest {

namespace {

constexpr int item_name_columns = 16;

// "<tag>" in 6 columns, the item name left-aligned in 16 (a longer name is kept whole), a space
// and the text.
void append_line(std::string& report, const char* tag, std::string_view item, std::string_view text) {
  // The first star is the width and the second the precision. The precision is the name's own
  // length, needed because a string_view need not end in a zero; as it is the full length, a long
  // name pushes the text to the right. "decode" gets 10 spaces of padding.
  report += formatted("%-6s%-*.*s", tag, item_name_columns, static_cast<int>(item.size()), item.data());
  report += ' ';
  report += text;
  report += '\n';
}

}  // namespace

// Chosen when the program is compiled, so it tells what the build is for without asking the
// running system.
std::string_view build_os() {
#if defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#elif defined(_WIN32)
  return "windows";
#else
  return "unknown";
#endif
}

std::string_view build_arch() {
#if defined(__aarch64__)
  return "aarch64";
#elif defined(__x86_64__)
  return "x86_64";
#else
  return "unknown";
#endif
}

std::string report_header() {
  std::string header = "Tamrix ";
  header += app_version;
  header += " selftest \u2014 ";
  header += build_os();
  header += ' ';
  header += build_arch();
  header += '\n';
  return header;
}

void selftest_line(std::string& report, std::uint32_t& failures, std::string_view item,
                   const ItemResult& result) {
  // The two sides of the result both hold text for the line; which side is set decides the tag and
  // the count.
  if (result) {
    append_line(report, "OK", item, *result);
  } else {
    append_line(report, "FAIL", item, result.error());
    ++failures;
  }
}

void selftest_info_line(std::string& report, std::string_view item, std::string_view text) {
  append_line(report, "INFO", item, text);
}

std::string last_line(std::uint32_t failures) {
  return failures == 0 ? std::string("ALL OK\n") : formatted("%u FAILED\n", failures);
}

Report run_selftest() {
  Report report;
  report.text = report_header();
  // Holds the report by reference, so each call adds to the same text and count.
  auto line = [&report](std::string_view item, const ItemResult& result) {
    selftest_line(report.text, report.failures, item, result);
  };

  const TestTrack track = make_test_track();
  // Stays empty when decoding fails, as `analysis` does when there is no audio; the next item
  // checks for that.
  std::optional<decode::MonoAudio> audio;
  line("decode", decode_item(track.wav, audio));
  std::optional<Analysis> analysis;
  line("analysis", analysis_item(audio, track.beats, analysis));
  // The samples are not needed after the analysis, so their memory is given back before the
  // remaining items run.
  audio.reset();
  line("pad rules", pad_rules_item(analysis, track.beats.size()));
  line("show clock", show_clock_item());
  line("file write", file_write_item(platform::temp_folder()));
  line("osc out", osc_out_item());
  line("link socket", link_socket_item());
  line("timer", timer_item());
  // Takes no part in the count: a computer without MIDI can still end with ALL OK.
  selftest_info_line(report.text, "midi", midi_item());
  line("resolume json", resolume_json_item());
  line("stems (AI)", stems_item());

  // Added last, when the count is final.
  report.text += last_line(report.failures);
  return report;
}

std::filesystem::path report_file_path() { return platform::temp_folder() / report_file_name; }

std::expected<void, std::string> write_report_file(const std::filesystem::path& path, std::string_view text) {
  // Replaced whole through a temporary sibling: a link at the name is replaced itself, its
  // target left alone. The temporary folder is the system's own and is never made here.
  const storage::WriteOptions options{.access = storage::FileAccess::owner_writes,
                                      .folder = storage::MissingFolder::fail};
  auto written = storage::write_file(path, text, options);
  if (written) return {};
  // The system's text alone, without the error number.
  const storage::IoError& error = written.error();
  // Other kinds of error have no system text to show alone, so they get the full wording.
  return std::unexpected(error.kind == storage::IoError::Kind::os ? error.text
                                                                  : storage::io_error_text(error));
}

void save_report(std::FILE* out, std::FILE* err, const std::filesystem::path& path, std::string_view text) {
  if (auto written = write_report_file(path, text)) {
    std::fprintf(out, "(report: %s)\n", path.c_str());
    std::fflush(out);
  } else {
    std::fflush(out);  // the report itself comes first
    std::fprintf(err, "cannot write %s: %s\n", path.c_str(), written.error().c_str());
    std::fflush(err);
  }
}

int selftest_mode(std::FILE* out, const std::filesystem::path& report_path) {
  const Report report = run_selftest();
  // Written by its length, and to the same stream that save_report then adds the file's path to.
  std::fwrite(report.text.data(), 1, report.text.size(), out);
  save_report(out, stderr, report_path, report.text);
  return report.failures != 0 ? 1 : 0;
}

}  // namespace tamrix::selftest
