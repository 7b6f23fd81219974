#pragma once
// One running Tamrix per user: the first instance holds a UDP port on 127.0.0.1 and
// answers a later instance's "tamrix:show" with "tamrix:here", bringing its window
// forward; the later instance then prints a line and exits.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.hpp"
#include "platform/threads.hpp"

namespace tamrix::startup {

inline constexpr std::uint16_t default_lock_port = 47409;
inline constexpr std::string_view show_request = "tamrix:show";
inline constexpr std::string_view here_answer = "tamrix:here";

// TAMRIX_LOCK_PORT as an unsigned decimal number (one leading "+" allowed, nothing
// else) of at most 65535, else 47409. 0 is kept: the system then picks a free port.
std::uint16_t lock_port_from(const char* value);
std::uint16_t lock_port();

enum class InstanceRole {
  holder,           // this process holds the lock (and its listener runs when it could start)
  already_running,  // another Tamrix answered: this process should exit with 0
  unlocked,         // the port is taken by something that does not answer: run without the lock
};

// Binds the lock socket or, when the port is taken, asks its holder up to 4 times with
// a 150 ms wait each. The holder starts the listener "tamrix-show", which calls
// `bring_forward` for each accepted request (after answering it). Prints the lines of
// the outcome ("Tamrix is already running", or the warning of a port used by another
// program) to standard error. The port actually bound goes to `bound_port` when given.
// The probe's and the listener's pauses wait on `clock`, which the listener keeps for the
// life of the process. A listener that cannot be started is said in one "[Tamrix] " line; the
// process still holds the lock.
InstanceRole claim_single_instance(
    std::uint16_t port, std::function<void()> bring_forward, std::uint16_t* bound_port = nullptr,
    platform::Clock& clock = platform::steady_clock(),
    const platform::ThreadStarter& start_thread = platform::system_thread_starter());

inline constexpr std::string_view listener_thread_name = "tamrix-show";

// Whether a datagram from `sender_ip` (IPv4, host order) with `bytes` is a show request.
bool is_show_request(std::uint32_t sender_ip, std::string_view bytes);

}  // namespace tamrix::startup
