#pragma once
// Host texts as a user types them for a destination: an IP address written out or a host name.
// The one reading of them, for the OSC sender and the Resolume web client. Texts are taken as
// they are (not trimmed).
#include <sys/socket.h>

#include <cstdint>
#include <string>

namespace tamrix::platform {

enum class HostForm : std::uint8_t {
  ipv4,  // dotted decimal: "10.0.0.2"
  ipv6,  // without brackets: "::1"
  name,  // letters, digits, "-" and "_" in dot-separated labels of 1 to 63 characters (no label
         // starting or ending with "-"), 253 characters at most, a final "." allowed, the last
         // label not all digits ("1.2.3" is a mistyped address)
  none,  // anything else
};

HostForm host_form(const std::string& text);

// Writes the socket address of an IPv4 or IPv6 address text at `port` into `out` and returns its
// length; 0 (and `out` untouched) for any other text.
socklen_t ip_socket_address(const std::string& text, std::uint16_t port, sockaddr_storage& out);

}  // namespace tamrix::platform
