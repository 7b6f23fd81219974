/*
 * Classifies a host text and turns IP address texts into socket addresses. Both public functions
 * go through socket_address(), so they agree on what an IP address is. Only a text that is neither
 * IPv4 nor IPv6 is tested against the host name rules.
 */
#include "platform/host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tamrix::platform {

namespace {

// The socket address of an IP address text at `port`; length 0 for any other text.
struct SocketAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

SocketAddress socket_address(const std::string& text, std::uint16_t port) {
  SocketAddress a;
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  // The text is tried as IPv4 first, then as IPv6. When both fail, len stays 0, which callers read
  // as "not an address".
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    a.len = sizeof v4;
    std::memcpy(&a.addr, &v4, sizeof v4);
  } else if (::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    a.len = sizeof v6;
    std::memcpy(&a.addr, &v6, sizeof v6);
  }
  return a;
}

bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_host_name(std::string_view name) {
  if (!name.empty() && name.back() == '.') name.remove_suffix(1);  // a fully qualified name may end in "."
  if (name.empty() || name.size() > 253) return false;
  std::string_view last;
  // The bound is <= so that a dot left at the end still yields an empty last label and is refused:
  // "a.." loses one dot above, then gives "a" and "".
  for (std::size_t start = 0; start <= name.size();) {
    std::size_t end = name.find('.', start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view label = name.substr(start, end - start);
    if (label.empty() || label.size() > 63) return false;
    if (!std::all_of(label.begin(), label.end(), label_char)) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    last = label;
    start = end + 1;
  }
  // Only the last label matters here: "1.2.3" ends in "3" and is refused, while "3.example"
  // passes.
  return !all_digits(last);
}

}  // namespace

HostForm host_form(const std::string& text) {
  // Port 0 is a filler, since only the length and family are read.
  const SocketAddress a = socket_address(text, 0);
  if (a.len == 0) return is_host_name(text) ? HostForm::name : HostForm::none;
  return a.addr.ss_family == AF_INET ? HostForm::ipv4 : HostForm::ipv6;
}

socklen_t ip_socket_address(const std::string& text, std::uint16_t port, sockaddr_storage& out) {
  const SocketAddress a = socket_address(text, port);
  if (a.len != 0) out = a.addr;
  return a.len;
}

}  // namespace tamrix::platform
