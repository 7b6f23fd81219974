#include "platform/host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <string_view>

namespace tamrix::platform {

namespace {

// The address an IP address text writes out; family AF_UNSPEC for any other text.
struct IpAddress {
  int family = AF_UNSPEC;
  in_addr v4{};
  in6_addr v6{};
};

IpAddress ip_address(const std::string& text) {
  IpAddress a;
  if (::inet_pton(AF_INET, text.c_str(), &a.v4) == 1)
    a.family = AF_INET;
  else if (::inet_pton(AF_INET6, text.c_str(), &a.v6) == 1)
    a.family = AF_INET6;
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
  return !all_digits(last);
}

}  // namespace

HostForm host_form(const std::string& text) {
  switch (ip_address(text).family) {
    case AF_INET:
      return HostForm::ipv4;
    case AF_INET6:
      return HostForm::ipv6;
    default:
      return is_host_name(text) ? HostForm::name : HostForm::none;
  }
}

socklen_t ip_socket_address(const std::string& text, std::uint16_t port, sockaddr_storage& out) {
  const IpAddress a = ip_address(text);
  if (a.family == AF_INET) {
    out = {};
    auto* sa = reinterpret_cast<sockaddr_in*>(&out);
    sa->sin_family = AF_INET;
    sa->sin_addr = a.v4;
    sa->sin_port = htons(port);
    return sizeof(sockaddr_in);
  }
  if (a.family == AF_INET6) {
    out = {};
    auto* sa = reinterpret_cast<sockaddr_in6*>(&out);
    sa->sin6_family = AF_INET6;
    sa->sin6_addr = a.v6;
    sa->sin6_port = htons(port);
    return sizeof(sockaddr_in6);
  }
  return 0;
}

}  // namespace tamrix::platform
