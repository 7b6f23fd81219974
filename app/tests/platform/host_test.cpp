// Host texts: an IP address written out or a host name, and the socket address of an IP address.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/host.hpp"

namespace tamrix::platform {
namespace {

// Three labels of 63 characters and a last one of `last`: 192 + `last` characters.
std::string long_name(std::size_t last) {
  const std::string label(63, 'a');
  return label + "." + label + "." + label + "." + std::string(last, 'b');
}

TEST(HostText, ReadsEachFormAndNothingElse) {
  struct Case {
    std::string text;
    HostForm form;
  };
  const Case cases[] = {
      {"10.0.0.2", HostForm::ipv4},
      {"::1", HostForm::ipv6},
      {"fe80::a:b", HostForm::ipv6},
      {"::ffff:10.0.0.2", HostForm::ipv6},
      {"[::1]", HostForm::none},  // brackets belong to a URL, not to the address
      {"resolume-pc", HostForm::name},
      {"stage_left.local.", HostForm::name},
      {"10.0.0.2x", HostForm::name},
      {"1.2.3", HostForm::none},      // a mistyped address
      {"300.1.2.3", HostForm::none},  // likewise
      {" 10.0.0.2", HostForm::none},  // not trimmed
      {"", HostForm::none},
      {"-pc", HostForm::none},
      {"a..b", HostForm::none},
      {"bad host", HostForm::none},
      {std::string(63, 'a') + ".b", HostForm::name},
      {std::string(64, 'a') + ".b", HostForm::none},
      {long_name(61), HostForm::name},  // 253 characters
      {long_name(62), HostForm::none},
  };
  for (const Case& c : cases) EXPECT_EQ(host_form(c.text), c.form) << '"' << c.text << '"';
}

TEST(HostText, SocketAddressOfAnIpAddressOnly) {
  sockaddr_storage out{};
  ASSERT_EQ(ip_socket_address("10.0.0.2", 7000, out), sizeof(sockaddr_in));
  const auto* v4 = reinterpret_cast<const sockaddr_in*>(&out);
  EXPECT_EQ(v4->sin_family, AF_INET);
  EXPECT_EQ(ntohs(v4->sin_port), 7000);
  EXPECT_EQ(ntohl(v4->sin_addr.s_addr), 0x0a000002u);

  ASSERT_EQ(ip_socket_address("::1", 7001, out), sizeof(sockaddr_in6));
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&out);
  EXPECT_EQ(v6->sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(v6->sin6_port), 7001);
  EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr));

  sockaddr_storage untouched;
  std::memset(&untouched, 0x5a, sizeof untouched);
  const sockaddr_storage before = untouched;
  for (const char* text : {"resolume-pc", "[::1]", "", "1.2.3"}) {
    EXPECT_EQ(ip_socket_address(text, 7000, untouched), 0u) << text;
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0) << text;
  }
}

}  // namespace
}  // namespace tamrix::platform
