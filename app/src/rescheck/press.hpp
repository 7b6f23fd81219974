#pragma once
// Pressing one checked parameter the way a pad would and reading back whether Resolume
// followed: the pad and target the check presses, the playing of a press job with its hold
// and float ramp, the comparisons, and the worker threads of the value parameters.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/song_doc.hpp"
#include "engine/records.hpp"
#include "rescheck/report.hpp"
#include "rescheck/restore.hpp"
#include "rescheck/select.hpp"
#include "rescheck/web.hpp"

namespace tamrix::osc {
class Output;
}  // namespace tamrix::osc

namespace tamrix::rescheck {

// The three ways every item is pressed, in this order.
inline constexpr std::array<PadMode, 3> check_modes = {PadMode::trigger, PadMode::flash, PadMode::float_};
std::string_view mode_text(PadMode mode);  // "Trigger", "Piano", "Float"

// A value as the result lines print it: a whole number when within 1e-9 of one, else three
// decimals; "?" when it was not read.
std::string format_value(std::optional<double> v);

Target check_target_for(std::string_view address, const CheckContext& ctx);
Pad check_pad(PadMode mode, const Target& target, std::uint32_t hold_ms);
engine::PressJob check_press_job(const CheckContext& ctx, PadMode mode, const Target& target);

// Sends the job's down messages, holds it (ramping a float job every 33 ms), runs `half_hold`
// once halfway, then sends its up messages through `sender`. True when every message it sent left.
bool fire_check_press(osc::Output& sender, const engine::PressJob& job,
                      const std::function<void()>& half_hold,
                      platform::Clock& clock = platform::steady_clock());

// What a result line adds when a press, or the putting back after it, did not leave.
inline constexpr std::string_view press_not_sent_note = " (không gửi được lệnh bấm)";
inline constexpr std::string_view restore_not_sent_note = " (không gửi được lệnh trả về)";

// The number the messages send to the address (the last one that goes there decides).
std::optional<double> address_listed(const std::vector<engine::OscMessage>& messages,
                                     std::string_view address);

// Whether the check was asked to stop (SIGTERM, from the interface's stop): the workers take
// no further item, the presses still to come are left out, and the restores still run.
bool check_stopping();
// Makes SIGTERM ask the running check to stop instead of ending the process at once.
void catch_check_stop();
// Ends a stopped check, once Resolume is put back, as SIGTERM itself would have ended it: with
// no results reported, for a run cut short has none to give.
[[noreturn]] void end_as_stopped();

// What every worker of a run shares.
struct WorkShare {
  std::atomic<std::size_t> next{0};
  const std::vector<CheckItem>* items = nullptr;
  const CheckContext* ctx = nullptr;
  std::atomic<std::uint64_t>* done = nullptr;
  ResultList* results = nullptr;
  std::uint64_t total = 0;
};

// The body of one worker thread: tests value parameters until none is left.
void check_worker(WorkShare& share);
// Tests one value parameter and gives its result.
CheckResult check_value_item(const CheckItem& item, const CheckContext& ctx);

// Tests the event items one after another (on the calling thread).
void check_serial_items(const std::vector<CheckItem>& items, const ConnectedClips& connected,
                        const CheckContext& ctx, std::atomic<std::uint64_t>& done, ResultList& results,
                        std::uint64_t total);

}  // namespace tamrix::rescheck
