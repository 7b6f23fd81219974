// The whole check against the fake Resolume: presses, read-backs, restores, report and exit code.
#include <string>

#include "fixture.hpp"
#include "rescheck/check.hpp"

namespace tamrix::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the whole check in-process against the fixture's fake server, then judges it by the
// returned exit code and the text of the report file. Each test sets the fake up before calling
// resolume_check, which returns only when the run is over, so the report can be read straight
// afterwards. Exit code 0 stands for a run without errors, 1 for a value that disagrees with the
// press, and 2 for a composition that could not be read.
class CheckRun : public FakeResolumeTest {};

TEST_F(CheckRun, PressesEveryKindReadsBackRestoresAndReports) {
  // The whole document is kept, so the comparison at the end fails on any value the check left
  // changed, not just on the clips.
  const Json before = fake.composition();
  const int rc = rescheck::resolume_check(check_args());
  const std::string report = read_file(this->report());
  EXPECT_EQ(rc, 0) << report;
  const auto lines = lines_of(report);
  // The indexed lines below would be read out of bounds if the report were shorter, so this one
  // stops the test.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Tamrix 1.6.1 — KIỂM TRA RESOLUME A–Z (mọi địa chỉ OSC, bấm như pad Tamrix)");
  EXPECT_EQ(lines[1], "Resolume (Preferences): không thấy trên máy này — dùng cổng đã cho / mặc định");
  EXPECT_EQ(lines[2], "Resolume trả lời: Arena 7.20.1 · web http://127.0.0.1:" + std::to_string(fake.port()) +
                          " · OSC gửi tới 127.0.0.1:" + std::to_string(fake.osc_port()));
  EXPECT_THAT(lines[3], HasSubstr("Composition \"Check\": 1 lớp · 0 cột · 0 nhóm · "));
  EXPECT_THAT(report, HasSubstr("Mỗi tham số: Trigger · Piano (giữ 120 ms) · Float (120 ms, 1 → 0);"));
  EXPECT_THAT(report, HasSubstr("✔ 8 đạt · ✘ 0 LỖI · ! 0 lưu ý · – 0 bỏ qua · • 9 nút chỉ gửi"));
  // One of each kind: a fader, a switch, a choice, both clip styles, the layer clear, the deck.
  EXPECT_THAT(report,
              HasSubstr("  ✔ /composition/layers/1/master  [fader 0 … 1] trước 0.500 · Trigger: → 0.500✔"));
  EXPECT_THAT(report, HasSubstr("  ✔ /composition/layers/1/bypassed  [bật/tắt] trước 0 · "));
  EXPECT_THAT(report,
              HasSubstr("  ✔ /composition/layers/1/crossfadergroup  [lựa chọn 3 lựa chọn] trước 0 · "));
  // Clip 1 starts connected in the fixture, yet its trace starts at 0: it has to be off before the
  // press can show anything. Piano and Float list before, held and released, and a normal clip
  // stays at 1 after the release.
  EXPECT_THAT(report, HasSubstr("  ✔ /composition/layers/1/clips/1/connect  [nút Normal] Trigger: 0→1✔ · "
                                "Piano: 0→1→1✔ · Float: 0→1→1✔"));
  // A piano clip is on only while held, so a Trigger that ends at 0 is a pass here.
  EXPECT_THAT(report, HasSubstr("  ✔ /composition/layers/1/clips/2/connect  [nút Piano] Trigger: 0→0✔"));
  EXPECT_THAT(report, HasSubstr("  ✔ /composition/layers/1/clear  [nút] Trigger: 1→0✔ · Piano: 1→0→0✔"));
  EXPECT_THAT(report, HasSubstr("  ✔ /composition/decks/1/select  [nút] Trigger: 1→1✔"));
  EXPECT_THAT(report, Not(HasSubstr("Báo cáo:")));
  // Resolume is put back: the same clip connected, the same values.
  EXPECT_EQ(fake.composition(), before);
}

TEST_F(CheckRun, FrozenValuesAreErrors) {
  fake.set_value_fault(fake::ValueFault::frozen);
  // The filter is written in capitals on purpose: it is lowered before it is matched against the
  // address.
  const int rc = rescheck::resolume_check(check_args({"--only", "/composition/layers/1/MASTER"}));
  const std::string report = read_file(this->report());
  EXPECT_EQ(rc, 1) << report;
  EXPECT_THAT(report, HasSubstr("\n✘ LỖI:\n  ✘ /composition/layers/1/master  [fader 0 … 1] trước 0.500 · "));
  // The held value should be 0 while the fader starts at 0.5, so a fader that never moves cannot
  // pass by chance.
  EXPECT_THAT(report, HasSubstr("Piano: giữ 0.500 thả 0.500✘ (giữ: Resolume 0.500 ≠ Tamrix 0)"));
  EXPECT_THAT(report, HasSubstr("✘ 1 LỖI"));
}

TEST_F(CheckRun, DriftingValuesAreOnlySent) {
  fake.set_value_fault(fake::ValueFault::drifting);
  const int rc = rescheck::resolume_check(check_args({"--only", "/composition/layers/1/master"}));
  const std::string report = read_file(this->report());
  EXPECT_EQ(rc, 0) << report;
  // Every read finds the fader moved on by 0.02.
  EXPECT_THAT(report,
              ContainsRegex("  – /composition/layers/1/master  tự chạy trong Resolume \\(0\\.[0-9]{3} → "
                            "0\\.[0-9]{3}\\): chỉ gửi, không so\n"));
  EXPECT_THAT(report, HasSubstr("– 1 bỏ qua"));
}

TEST_F(CheckRun, WithoutTheByIdRouteEveryReadFetchesTheComposition) {
  fake.set_by_id(false);
  const int rc = rescheck::resolume_check(check_args({"--only", "/composition/layers/1/bypassed"}));
  const std::string report = read_file(this->report());
  EXPECT_EQ(rc, 0) << report;
  EXPECT_THAT(report, HasSubstr("  ✔ /composition/layers/1/bypassed  [bật/tắt] trước 0 · "));
  // One failed by-id read, then composition reads only.
  EXPECT_EQ(fake.requests_for("/api/v1/parameter/by-id/12").size(), 1u);
}

TEST_F(CheckRun, AnUnreachableResolumeEndsWithTwoAndAShortReport) {
  const std::uint16_t port = fake.port();
  fake.set_fault(fake::Fault::refused);
  const int rc = rescheck::resolume_check(check_args());
  EXPECT_EQ(rc, 2);
  const auto lines = lines_of(read_file(report()));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2],
            "✘ Không đọc được composition từ http://127.0.0.1:" + std::to_string(port) +
                " (cannot connect to http://127.0.0.1:" + std::to_string(port) +
                " (connection refused or host unreachable)). Mở Resolume, bật Webserver rồi chạy lại.");
  // The composition is read before anything is pressed, so a failed read must leave the OSC input
  // untouched.
  EXPECT_TRUE(fake.osc_log().empty());
}

}  // namespace
}  // namespace tamrix::test
