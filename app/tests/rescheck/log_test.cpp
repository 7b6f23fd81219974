// What the interface reads from a check's log, the run's time stamp, and the closing report.
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "rescheck/process.hpp"
#include "rescheck/report.hpp"

namespace tamrix::rescheck {
namespace {

// Covers both ends of a check's text: read_check_log picks progress, summary, head, errors and
// problem out of a log string, and report_check_results writes the closing report from the
// collected results. The log tests need only strings. The Report tests fill a ResultList, pass it
// on with the address table and the send-only buttons, and compare the written file and the exit
// code, which is 1 when there is an error and 0 otherwise.
TEST(CheckLog, ProgressSummaryHeadErrorsAndProblem) {
  const std::string log =
      "Tamrix 1.6.1 — KIỂM TRA RESOLUME A–Z\r\n"
      "!! OSC Input của Resolume đang TẮT\n"
      "Composition \"X\": 1 lớp\n"
      "  … 10/25\n"
      "  x … 99/99\n"
      "\t… 20/25  \n"
      "KẾT QUẢ (3 s): ✔ 1 đạt\n"
      "\n"
      "✘ LỖI:\n"
      "  ✘ /a  first\n"
      "✘ LỖI again\n"
      "  ✘ /b  second\n"
      "\n"
      "CHI TIẾT:\n"
      "  ✘ /a  first";
  const LogView v = read_check_log(log);
  // The last progress line wins, trimmed of its tab and trailing spaces. "x … 99/99" does not
  // count because the mark is not the first thing on the line.
  EXPECT_EQ(v.progress, "… 20/25");
  EXPECT_EQ(v.summary, "KẾT QUẢ (3 s): ✔ 1 đạt");
  EXPECT_EQ(v.head, "Composition \"X\": 1 lớp");
  // The second, unindented heading neither ends the list nor becomes an item, and the repeat of /a
  // under the details is not taken again.
  EXPECT_EQ(v.errors, (std::vector<std::string>{"✘ /a  first", "✘ /b  second"}));
  // Both the "!!" line and the later "✘ LỖI:" qualify; the first one in the log is kept.
  EXPECT_EQ(v.problem, "!! OSC Input của Resolume đang TẮT");
}

TEST(CheckLog, ErrorListEndsAtThirtyOrAtTheDetails) {
  std::string log = "✘ LỖI:\n";
  for (int i = 0; i < 35; ++i) log += "  ✘ /p" + std::to_string(i) + "  bad\n";
  const LogView many = read_check_log(log);
  EXPECT_EQ(many.errors.size(), 30u);
  EXPECT_EQ(many.errors.front(), "✘ /p0  bad");
  EXPECT_EQ(many.problem, "✘ LỖI:");  // the indented item lines are not problems

  // No blank line comes before the details here, so their heading alone has to end the list.
  const LogView details = read_check_log("x\n✘ LỖI:\n  ✘ /a  one\nCHI TIẾT:\n  ✘ /b  two\n");
  EXPECT_EQ(details.errors, std::vector<std::string>{"✘ /a  one"});
  EXPECT_EQ(details.problem, "✘ LỖI:");

  const LogView none = read_check_log("");
  EXPECT_TRUE(none.errors.empty());
  EXPECT_EQ(none.progress, "");
  EXPECT_EQ(none.summary, "");
}

TEST(CheckLog, StampIsUtcDateAndTime) {
  EXPECT_EQ(utc_stamp(0), "19700101-000000");
  // Times before 1970 are held at zero.
  EXPECT_EQ(utc_stamp(-5), "19700101-000000");
  // 2000 is divisible by 400, so it has a 29 February although it is a century year.
  EXPECT_EQ(utc_stamp(951782400), "20000229-000000");
  EXPECT_EQ(utc_stamp(1781553599), "20260615-195959");
}

class Report : public ::testing::Test {
 protected:
  test_support::TempDir tmp{"tamrix-report"};
  Output out;
  ResultList results;
  // A result's number is its index in this table: the result numbered 5 is printed as /a5.
  const std::vector<std::string> addresses = {"/a0", "/a1", "/a2", "/a3", "/a4",
                                              "/a5", "/a6", "/a7", "/a8", "/a9"};
};

TEST_F(Report, ResultsFollowTheItemsAndErrorsAreListedFirst) {
  // Appended as 5, 2, 9, 3 and expected as 2, 3, 5, 9, so the report has to sort by number.
  results.append({5, "five", Status::error});
  results.append({2, "two", Status::note});
  results.append({9, "nine", Status::error});
  results.append({3, "three", Status::skipped});
  // Neither folder exists yet; writing the report has to create them.
  const std::filesystem::path path = tmp / "new" / "folder" / "r.txt";
  resparam::Param button;
  button.label = "S · go";
  const std::vector<SendOnlyItem> sent = {{"/s", button}};
  EXPECT_EQ(report_check_results(results, addresses, sent, std::chrono::steady_clock::now(), out, path), 1);
  const std::string want =
      "\nKẾT QUẢ (0 s): ✔ 0 đạt · ✘ 2 LỖI · ! 1 lưu ý · – 1 bỏ qua · • 1 nút chỉ gửi\n"
      "\n✘ LỖI:\n  ✘ /a5  five\n  ✘ /a9  nine\n"
      "\nCHI TIẾT:\n  ! /a2  two\n  – /a3  three\n  ✘ /a5  five\n  ✘ /a9  nine\n"
      "\n• NÚT CHỈ GỬI (bấm 1 lần, Resolume không cho đọc lại — xem trên màn hình Resolume):\n  • /s  S · "
      "go\n";
  EXPECT_EQ(test::read_file(path), want);
  // Reporting takes the results out of the list, so a second take finds nothing.
  EXPECT_TRUE(results.take().empty());
}

TEST_F(Report, NothingTestedIsAPass) {
  const std::filesystem::path path = tmp / "r.txt";
  EXPECT_EQ(report_check_results(results, {}, {}, std::chrono::steady_clock::now(), out, path), 0);
  EXPECT_EQ(test::read_file(path),
            "\nKẾT QUẢ (0 s): ✔ 0 đạt · ✘ 0 LỖI · ! 0 lưu ý · – 0 bỏ qua · • 0 nút chỉ gửi\n\nCHI TIẾT:\n");
}

TEST_F(Report, AnUnwritableReportKeepsTheExitCode) {
  results.append({0, "ok", Status::passed});
  // The path is a folder, which cannot be opened as a file. The exit code comes from the results
  // alone and stays 0.
  EXPECT_EQ(report_check_results(results, addresses, {}, std::chrono::steady_clock::now(), out, tmp.path()),
            0);
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path()));
}

}  // namespace
}  // namespace tamrix::rescheck
