/*
 * Decides whether a D-Bus session bus can be reached, and switches GSettings to its memory backend
 * when not. The environment is read at the end of the file and passed as arguments to
 * session_bus_reachable(), which splits the address into entries and tries their Unix sockets with
 * a real connection. A set address decides alone; otherwise the runtime folder's socket is tried,
 * then the ability to launch a bus counts.
 */
#include "platform/session_bus.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace tamrix::platform {

namespace {

// A D-Bus address value with its %XX escapes undone; none when an escape is malformed.
std::optional<std::string> unescaped(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // Two more characters must follow the percent sign: "%2" is malformed, while "%2F" gives 2 *
    // 16 + 15 = 47, a slash.
    if (i + 2 >= v.size()) return std::nullopt;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = hex(v[i + 1]), lo = hex(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    // Passes the two digits; the loop's own step passes the percent sign.
    i += 2;
  }
  return out;
}

// Whether a Unix socket at `path` (a name in the abstract namespace when `abstract`) takes a connection.
bool connects(const std::string& path, bool abstract) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Keeps a byte for the terminating NUL of a path, and one more for the leading NUL that marks an
  // abstract name. With the 108 bytes Linux has, that is 107 and 106.
  const std::size_t room = sizeof(a.sun_path) - (abstract ? 1 : 0) - 1;
  if (path.empty() || path.size() > room) return false;
  std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
  // For an abstract name the length itself ends the name, so a trailing NUL would count as part of
  // it; a path includes its NUL.
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + (abstract ? 1 : 0) +
                                             path.size() + (abstract ? 0 : 1));
  // Without blocking: a listener whose queue is full is still there.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  // A socket file left behind with no listener refuses the connection and so counts as
  // unreachable.
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a), length) == 0 || errno == EAGAIN ||
         errno == EINPROGRESS;
}

std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(by);
    // Empty parts are kept, so "a;;b" gives three and an empty text gives one. The parts are views
    // into the caller's text and must not outlive it.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Whether one entry of an address ("transport:key=value,...") may reach a bus.
bool entry_reachable(std::string_view entry, std::optional<std::string_view> runtime_dir) {
  const std::size_t colon = entry.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view transport = entry.substr(0, colon);
  // Other transports are not tried here; naming one is enough to count as reachable.
  if (transport != "unix") return !transport.empty();
  for (std::string_view pair : split(entry.substr(colon + 1), ',')) {
    const std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = pair.substr(0, eq);
    if (key == "runtime" && pair.substr(eq + 1) == "yes" && runtime_dir && !runtime_dir->empty() &&
        connects(std::string(*runtime_dir) + "/bus", false))
      return true;
    if (key != "path" && key != "abstract") continue;
    const std::optional<std::string> value = unescaped(pair.substr(eq + 1));
    if (value && connects(*value, key == "abstract")) return true;
  }
  return false;
}

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable stays distinct from an empty one, which callers rely on.
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

bool on_path(std::string_view program) {
  const std::optional<std::string_view> path = env("PATH");
  if (!path) return false;
  for (std::string_view dir : split(*path, ':')) {
    // Skipped, as joining it with the slash would look in the root folder.
    if (dir.empty()) continue;
    const std::string file = std::string(dir) + "/" + std::string(program);
    if (::access(file.c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace

bool session_bus_reachable(std::optional<std::string_view> address,
                           std::optional<std::string_view> runtime_dir, bool can_launch) {
  // Even an empty address decides: it splits into one entry without a colon, so the answer is
  // false, with no fallback to the runtime folder or to launching.
  if (address) {
    for (std::string_view entry : split(*address, ';'))
      if (entry_reachable(entry, runtime_dir)) return true;
    return false;
  }
  if (runtime_dir && !runtime_dir->empty() && connects(std::string(*runtime_dir) + "/bus", false))
    return true;
  return can_launch;
}

void keep_settings_in_memory_without_session_bus() {
  // A backend already chosen is left alone, even when the variable is set but empty.
  if (env("GSETTINGS_BACKEND")) return;
  if (session_bus_reachable(env("DBUS_SESSION_BUS_ADDRESS"), env("XDG_RUNTIME_DIR"), on_path("dbus-launch")))
    return;
  (void)::setenv("GSETTINGS_BACKEND", "memory", 0);
}

}  // namespace tamrix::platform
