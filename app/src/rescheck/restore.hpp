#pragma once
// The check's OSC presses, and the saving and restoring of what the check changes in Resolume:
// which clip is connected on each layer, and which layers, clips, columns and groups are
// selected.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/osc_arg.hpp"
#include "rescheck/web.hpp"

namespace tamrix::osc {
class Output;
}  // namespace tamrix::osc

namespace tamrix::rescheck {

// Layer index -> the index of its connected clip (none: nothing connected).
using ConnectedClips = std::map<std::size_t, std::optional<std::size_t>>;

// The check's OSC sends each tell whether every message they sent left, so that a press or
// restore that did not leave is never reported as done.

// One message to host:port with one argument; true when it left.
bool send_check_osc(osc::Output& sender, std::string_view host, std::uint16_t port, std::string_view address,
                    OscArg arg);
// A button press: int 1, 40 ms later int 0; true when both left.
bool press_osc_int(const CheckContext& ctx, std::string_view address);
// Sends the value back to the parameter (bool and choice as int, range as float); true when it
// left, or when the parameter takes no value back (nothing to send).
bool send_osc_float(const CheckContext& ctx, const resparam::Param& param, double value);

ConnectedClips connected_clips_snapshot(const CheckContext& ctx);
// Presses back what changed since `saved`, on every layer or only on `layer`; ends with a wait.
// True when every press it made left.
bool restore_connected_clips(const CheckContext& ctx, const ConnectedClips& saved,
                             std::optional<std::size_t> layer = std::nullopt);

std::vector<SelectionEntry> selection_snapshot(const CheckContext& ctx);
// True when every press it made left.
bool restore_selection(const CheckContext& ctx);

}  // namespace tamrix::rescheck
