// Send results: one line when sends to a destination start failing, one when they work again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "osc/osc.hpp"
#include "osc/send_watch.hpp"

using namespace tamrix;

namespace {

TEST(SendWatch, OneLineWhenADestinationStartsFailingAndOneWhenItWorksAgain) {
  struct Step {
    const char* host;
    std::uint16_t port;
    bool sent;
    const char* line;  // nullptr: nothing to print
  };
  // The steps share one watch, so their order matters: each expected line depends on the earlier
  // results for the same host and port. Port 7001 is still failing when 7000 recovers, and its
  // state is not touched by that.
  const std::vector<Step> steps = {
      {"10.0.0.2", 7000, true, nullptr},  // working from the start: nothing to say
      {"10.0.0.2", 7000, false, "OSC to 10.0.0.2:7000 is not sent (Network is unreachable (os error 101))"},
      {"10.0.0.2", 7000, false, nullptr},  // still failing
      {"10.0.0.2", 7001, false, "OSC to 10.0.0.2:7001 is not sent (Network is unreachable (os error 101))"},
      {"10.0.0.2", 7000, true, "OSC to 10.0.0.2:7000 is sent again"},
      {"10.0.0.2", 7000, true, nullptr},
      {"10.0.0.2", 7001, false, nullptr},  // the other destination is watched on its own
      {"::1", 9000, false, "OSC to [::1]:9000 is not sent (Network is unreachable (os error 101))"},
      {"::1", 9000, true, "OSC to [::1]:9000 is sent again"},
  };
  osc::SendWatch watch;
  // With an errno set, the text comes from the system error and the byte counts do not appear in
  // it.
  const std::string why = osc::send_failure_text(ENETUNREACH, -1, 10);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    const auto line = watch.note(s.host, s.port, s.sent, why);
    if (s.line == nullptr) {
      // The line is dereferenced only when the expectation fails, which is when there is one.
      EXPECT_FALSE(line) << *line;
    } else {
      ASSERT_TRUE(line);
      EXPECT_EQ(*line, s.line);
    }
    // The state follows the latest result, whether or not a line was printed.
    EXPECT_EQ(watch.failing(s.host, s.port), !s.sent);
  }
  EXPECT_TRUE(watch.any_failing());  // 10.0.0.2:7001
}

TEST(SendWatch, AShortSendNamesTheBytesThatLeft) {
  // With errno 0 there is no system error to name, so the byte counts give the reason.
  EXPECT_EQ(osc::send_failure_text(0, 4, 12), "4 of 12 bytes sent");
}

// The socket stays open and bound, so the port remains taken and can receive. The caller gets the
// descriptor through fd and must close it.
std::uint16_t free_udp_port(int& fd) {
  fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// Waits up to two seconds; a timeout, an error or an empty datagram counts as not received.
bool received(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 2000) != 1) return false;
  std::vector<std::uint8_t> buf(65536);
  return ::recv(fd, buf.data(), buf.size(), 0) > 0;
}

TEST(SendWatch, OscSendSaysWhenADatagramCannotLeaveAndWhenOneLeavesAgain) {
  osc::Output out;
  int fd = -1;
  const std::uint16_t port = free_udp_port(fd);
  ASSERT_NE(port, 0);
  // A datagram above the UDP limit cannot be sent, even on loopback.
  osc::OscMessage too_big{"127.0.0.1", "/big", {OscArg{OscArgKind::string, std::string(70000, 'x')}}, port};
  osc::OscMessage small{"127.0.0.1", "/small", {OscArg{OscArgKind::int_, 1}}, port};

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(out.send(too_big));
  // The second failure adds no line; the captured text below must hold exactly one.
  EXPECT_FALSE(out.send(too_big));
  const std::string failing = ::testing::internal::GetCapturedStderr();
  const std::string where = "127.0.0.1:" + std::to_string(port);
  // The text and the number 90 are those of EMSGSIZE on Linux.
  EXPECT_EQ(failing, "[Tamrix] OSC to " + where + " is not sent (Message too long (os error 90))\n");

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(out.send(small));
  EXPECT_TRUE(out.send(small));
  const std::string again = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(again, "[Tamrix] OSC to " + where + " is sent again\n");
  // Shows that the datagram really arrived, beyond send reporting success.
  EXPECT_TRUE(received(fd));
  ::close(fd);
}

}  // namespace
