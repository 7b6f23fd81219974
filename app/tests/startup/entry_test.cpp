// The command line, the lock port and the show request, without a window.
#include "startup/entry.hpp"
#include "startup/single_instance.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace tamrix::startup;

// The flags count only as whole arguments, so "--selftest=1" stays desktop mode. The check's
// arguments start after the first "--resolume-check": the "a" before it is dropped, and a second
// "--resolume-check" is handed on as plain text.
TEST(ChooseMode, TheSelfTestWinsThenTheCheckTakesWhatFollowsIt) {
  struct Case {
    std::vector<std::string_view> args;
    ModeKind kind;
    std::vector<std::string> check_args;
  };
  const Case cases[] = {
      {{"tamrix"}, ModeKind::desktop, {}},
      {{"tamrix", "--resolume-check", "--selftest"}, ModeKind::selftest, {}},
      {{"--selftest"}, ModeKind::selftest, {}},
      {{"tamrix", "--selftest=1"}, ModeKind::desktop, {}},
      {{"tamrix", "-x", "--resolume-check"}, ModeKind::resolume_check, {}},
      {{"tamrix", "a", "--resolume-check", "--all", "--resolume-check", "r.txt"},
       ModeKind::resolume_check,
       {"--all", "--resolume-check", "r.txt"}},
      {{"tamrix", "--automation"}, ModeKind::desktop, {}},
  };
  for (const auto& c : cases) {
    const Mode m = choose_mode(c.args);
    EXPECT_EQ(m.kind, c.kind) << c.args.size();
    EXPECT_EQ(m.check_args, c.check_args);
  }
}

// 47409 is the answer for each value that does not parse. Zero does parse and stays 0, 65536 falls
// back instead of wrapping round to 0, and leading zeros do not mean octal, so "000080" gives 80.
TEST(LockPort, OnlyPlainDecimalsUpTo65535WithOnePlus) {
  struct Case {
    const char* value;
    std::uint16_t port;
  };
  const Case cases[] = {
      {nullptr, 47409}, {"", 47409},      {"5000", 5000},   {"+5000", 5000},  {"++5000", 47409},
      {" 5000", 47409}, {"5000 ", 47409}, {"-5000", 47409}, {"65535", 65535}, {"65536", 47409},
      {"0", 0},         {"+", 47409},     {"12ab", 47409},  {"000080", 80},   {"99999999999999999999", 47409},
  };
  for (const auto& c : cases) EXPECT_EQ(lock_port_from(c.value), c.port) << (c.value ? c.value : "(unset)");
}

TEST(ShowRequest, ExactBytesFromLoopbackOnly) {
  EXPECT_TRUE(is_show_request(0x7F000001, "tamrix:show"));
  EXPECT_TRUE(is_show_request(0x7F0000FE, "tamrix:show"));
  EXPECT_FALSE(is_show_request(0x7F000001, "tamrix:show\n"));
  EXPECT_FALSE(is_show_request(0x7F000001, "tamrix:sho"));
  EXPECT_FALSE(is_show_request(0x7F000001, "TAMRIX:SHOW"));
  EXPECT_FALSE(is_show_request(0xC0A80001, "tamrix:show"));
}

TEST(SingleInstance, ATakenPortWhoseHolderNeverAnswersGivesTheWarningAfterFourRounds) {
  // A plain socket holds the port and reads nothing back.
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Zero-filled, so the bind asks for port 0 and the system picks a free one; getsockname then
  // reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len);
  const std::uint16_t port = ntohs(a.sin_port);

  // A stranger on another port answers every request with the right text: it does not count.
  std::atomic<bool> stop{false};
  // It reads the request from the holder's socket but answers from its own, so the reply carries
  // another source port. Only a check of the sender's port can tell it from a real answer.
  std::thread stranger([&] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The 20 ms receive timeout lets the loop look at the stop flag again, without which the join
    // below could wait for good.
    timeval tv{0, 20'000};
    ::setsockopt(holder, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char buf[64];
    while (!stop) {
      sockaddr_in from{};
      socklen_t flen = sizeof from;
      if (::recvfrom(holder, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen) > 0)
        ::sendto(fd, "tamrix:here", 11, 0, reinterpret_cast<sockaddr*>(&from), flen);
    }
    ::close(fd);
  });
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  const InstanceRole role = claim_single_instance(port, {});
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string err = testing::internal::GetCapturedStderr();
  // The thread must be joined before the holder is closed, as it still reads from that descriptor.
  stop = true;
  stranger.join();
  ::close(holder);
  EXPECT_EQ(role, InstanceRole::unlocked);
  EXPECT_EQ(err, "[Tamrix] UDP port " + std::to_string(port) +
                     " is used by another app: running without the one-Tamrix check\n");
  // The lower bound shows that the stranger's replies did not cut the waiting short.
  EXPECT_GE(took, std::chrono::milliseconds(550));
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

}  // namespace

namespace {

// What `run_entry` printed to its error stream.
std::string printed(std::FILE* f) {
  // Switching a stream from writing to reading needs a reposition in between, which the rewind
  // also gives.
  std::rewind(f);
  std::string text;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) text += static_cast<char>(c);
  return text;
}

// A returned status passes through unchanged and prints nothing. A std::exception has its text
// printed, and the thrown 7, which carries none, takes the unknown-failure line.
TEST(RunEntry, AnEscapedFailureIsOneLineAndStatus101) {
  struct Case {
    std::function<int()> body;
    int status;
    std::string line;
  };
  const Case cases[] = {
      {[] { return 0; }, 0, ""},
      {[] { return 2; }, 2, ""},
      {[]() -> int { throw std::runtime_error("no display"); }, 101,
       "[Tamrix] stopped by a failure: no display\n"},
      {[]() -> int { throw 7; }, 101, "[Tamrix] stopped by an unknown failure\n"},
  };
  for (const Case& c : cases) {
    std::FILE* err = std::tmpfile();
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(tamrix::startup::run_entry(c.body, err), c.status);
    EXPECT_EQ(printed(err), c.line);
    std::fclose(err);
  }
}

}  // namespace
