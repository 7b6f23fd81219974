// Start-up of the link when the system gives no socket: one line on standard error, no link;
// and a datagram that cannot leave: one line when sends start failing, one when they work again.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <span>
#include <string>

#include "documents/settings.hpp"
#include "engine/engine.hpp"
#include "link/link.hpp"
#include "link/link_socket.hpp"
#include "platform/udp_socket.hpp"

namespace tamrix::link::test {
namespace {

TEST(LinkStart, NoSocketIsOneLineAndNoLink) {
  auto engine = engine::make_engine("/nonexistent", default_settings());
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A child that may open no further descriptor: the socket cannot be made.
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 3;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    const bool started = start_link(engine, hello_text("1.6.1"));
    ::_exit(started ? 1 : link_socket() ? 2 : 0);
  }
  ::close(out[1]);
  std::string printed;
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    printed.append(chunk, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "no link thread and no link socket";
  EXPECT_EQ(printed, "[Tamrix] link socket: " + std::string(std::strerror(EMFILE)) + "\n");
}

TEST(LinkSend, ADatagramThatCannotLeaveIsOneLineUntilOneLeavesAgain) {
  auto link = LinkSocket::open();
  ASSERT_TRUE(link) << link.error();
  auto peer = platform::UdpSocket::open(platform::UdpAddress::loopback, 0);
  ASSERT_TRUE(peer);
  ASSERT_EQ(peer->set_receive_timeout(std::chrono::seconds(2)), 0);
  const std::uint16_t port = peer->port();
  ASSERT_NE(port, 0);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  // Above the UDP limit: no datagram of this size leaves, even on loopback.
  const std::string too_big(70000, 'x');

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE((*link)->send_to(port, too_big));
  EXPECT_FALSE((*link)->send_to(port, too_big));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Tamrix] Tovalic link to " + where + " is not sent (Message too long (os error 90))\n");

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE((*link)->send_to(port, R"({"t":"hello"})"));
  EXPECT_TRUE((*link)->send_to(port, R"({"t":"hello"})"));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[Tamrix] Tovalic link to " + where + " is sent again\n");
  char buffer[64];
  EXPECT_EQ(peer->receive(std::span<char>(buffer)), 13);
}

}  // namespace
}  // namespace tamrix::link::test
