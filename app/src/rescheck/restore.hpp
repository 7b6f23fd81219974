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

// One message to host:port with one argument; whether it went out is not looked at.
void send_check_osc(osc::Output& sender, std::string_view host, std::uint16_t port, std::string_view address,
                    OscArg arg);
// A button press: int 1, 40 ms later int 0.
void press_osc_int(const CheckContext& ctx, std::string_view address);
// Sends the value back to the parameter (bool and choice as int, range as float).
void send_osc_float(const CheckContext& ctx, const resparam::Param& param, double value);

ConnectedClips connected_clips_snapshot(const CheckContext& ctx);
// Presses back what changed since `saved`, on every layer or only on `layer`; ends with a wait.
void restore_connected_clips(const CheckContext& ctx, const ConnectedClips& saved,
                             std::optional<std::size_t> layer = std::nullopt);

std::vector<SelectionEntry> selection_snapshot(const CheckContext& ctx);
void restore_selection(const CheckContext& ctx);

}  // namespace tamrix::rescheck
