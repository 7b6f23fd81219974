#pragma once
// The desktop session's message bus (D-Bus), as far as the window's toolkit needs it.
#include <optional>
#include <string_view>

namespace tamrix::platform {

// Whether a session bus may be reachable, from the bus address (the value of
// DBUS_SESSION_BUS_ADDRESS, when set), the per-user runtime folder (XDG_RUNTIME_DIR, when set)
// and whether the bus can be started on demand (dbus-launch is on the PATH). A set address is
// reachable when one of its Unix sockets takes a connection, or when it names another transport
// (which is not tried here); without an address, the runtime folder's "bus" socket must take a
// connection, else the bus must be startable.
bool session_bus_reachable(std::optional<std::string_view> address,
                           std::optional<std::string_view> runtime_dir, bool can_launch);

// Where no session bus is reachable (the environment's own values above), GSettings is told to keep
// the window's settings in memory (GSETTINGS_BACKEND=memory), as they could not be stored anyway:
// otherwise every file dialog makes the settings store try to start a bus and print dozens of
// warnings. A backend the user chose is kept. To be called before the toolkit starts and before
// any thread that reads the environment.
void keep_settings_in_memory_without_session_bus();

}  // namespace tamrix::platform
