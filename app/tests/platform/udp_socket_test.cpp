// The UDP socket owner: close-on-exec from the start, bound where asked, datagrams both ways on
// loopback, receive time-outs, and the error number of a port already taken.
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/udp_socket.hpp"

namespace tamrix::platform {
namespace {

TEST(UdpSocket, IsCloseOnExecAndBoundAtAChosenPortForBothAddresses) {
  for (const UdpAddress where : {UdpAddress::loopback, UdpAddress::any}) {
    // Port 0 lets the system pick a free port, which port() must then report as the real number.
    auto s = UdpSocket::open(where, 0);
    ASSERT_TRUE(s) << s.error();
    const int flags = ::fcntl(s->fd(), F_GETFD);
    ASSERT_GE(flags, 0);
    EXPECT_NE(flags & FD_CLOEXEC, 0);
    EXPECT_NE(s->port(), 0);
  }
}

TEST(UdpSocket, CarriesDatagramsOnLoopbackAndNamesTheSender) {
  auto a = UdpSocket::open(UdpAddress::loopback, 0);
  auto b = UdpSocket::open(UdpAddress::loopback, 0);
  ASSERT_TRUE(a && b);
  // A lost datagram then fails the test instead of blocking it.
  ASSERT_EQ(b->set_receive_timeout(std::chrono::seconds(5)), 0);
  ASSERT_EQ(a->send_to_loopback(b->port(), "ping"), 4);
  std::array<char, 16> buffer{};
  sockaddr_storage from{};
  // The length starts at zero, yet the sender's family and port must arrive below, so the call may
  // not take it as the room available.
  socklen_t len = 0;
  const ssize_t n = b->receive_from(buffer, from, len);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(std::string_view(buffer.data(), 4), "ping");
  ASSERT_EQ(from.ss_family, AF_INET);
  // The port in the address is in network byte order and must be swapped before it is compared.
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in&>(from).sin_port), a->port());

  // A datagram longer than the buffer is cut to it.
  ASSERT_EQ(a->send_to_loopback(b->port(), "0123456789"), 10);
  std::array<char, 3> small{};
  // The seven bytes that do not fit are dropped with the datagram, not kept for the next receive.
  EXPECT_EQ(b->receive(small), 3);
  EXPECT_EQ(std::string_view(small.data(), 3), "012");
}

TEST(UdpSocket, AReceiveWithNothingToReadEndsAtItsTimeout) {
  auto s = UdpSocket::open(UdpAddress::loopback, 0);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->set_receive_timeout(std::chrono::milliseconds(20)), 0);
  std::array<char, 8> buffer{};
  // Cleared so that the check below cannot see an older error.
  errno = 0;
  EXPECT_EQ(s->receive(buffer), -1);
  EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
}

TEST(UdpSocket, APortAlreadyTakenGivesItsErrorNumber) {
  auto first = UdpSocket::open(UdpAddress::loopback, 0);
  ASSERT_TRUE(first);
  // The first socket is still open and holds the port, so this bind must fail.
  const auto second = UdpSocket::open(UdpAddress::loopback, first->port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), EADDRINUSE);
}

TEST(UdpSocket, AMovedSocketIsClosedOnceByItsNewOwner) {
  auto s = UdpSocket::open(UdpAddress::loopback, 0);
  ASSERT_TRUE(s);
  // The bare number is kept to ask the system about the descriptor after its owner has gone.
  const int fd = s->fd();
  UdpSocket moved(std::move(*s));
  // The source of a move gives up the descriptor and holds -1, so its destructor has nothing to
  // close.
  EXPECT_EQ(s->fd(), -1);
  EXPECT_EQ(moved.fd(), fd);
  {
    UdpSocket other = std::move(moved);
    EXPECT_GE(::fcntl(fd, F_GETFD), 0);
  }
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // closed when `other` ended
}

}  // namespace
}  // namespace tamrix::platform
