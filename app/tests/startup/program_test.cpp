// The program itself under X: one instance per lock port, a stranger's datagram ignored,
// and every way of quitting ends with the goodbye to the recorder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// GoogleTest before X, whose macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "fake_recorder/fake_recorder.hpp"
#include "platform/gtk/xvfb.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::test {
namespace {

using namespace std::chrono_literals;

std::uint16_t free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// Sends `bytes` to the lock port and gives the answer, if one comes within `wait`.
std::optional<std::string> ask(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds wait) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  timeval tv{0, static_cast<suseconds_t>(std::chrono::microseconds(wait).count())};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  char buf[64];
  const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
  ::close(fd);
  if (got < 0) return std::nullopt;
  return std::string(buf, static_cast<std::size_t>(got));
}

struct Child {
  pid_t pid = -1;
  std::filesystem::path err;

  // The exit status, or nothing when it did not end within `limit` (it is then killed).
  std::optional<int> wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return std::nullopt;
  }
  std::string stderr_text() const {
    std::ifstream in(err);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display.name()) GTEST_SKIP() << "no X display and no Xvfb";
    ASSERT_TRUE(recorder.start());
    lock_port = free_udp_port();
  }

  std::unique_ptr<Child> start(const std::string& name) {
    auto child = std::make_unique<Child>();
    child->err = tmp / (name + ".err");
    std::vector<std::string> env = {"DISPLAY=" + *display.name(),
                                    "TAMRIX_DATA_DIR=" + (tmp / "data").string(),
                                    "TAMRIX_LOCK_PORT=" + std::to_string(lock_port),
                                    "TAMRIX_TC_PORT=" + std::to_string(recorder.udp_port()),
                                    "HOME=" + tmp.path().string(),
                                    "XDG_RUNTIME_DIR=" + tmp.path().string(),
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = TAMRIX_PROGRAM_PATH;
    char* argv[] = {prog.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, child->err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    EXPECT_EQ(::posix_spawn(&child->pid, prog.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  // Starts the first instance and waits until it holds the lock and has greeted the recorder.
  std::unique_ptr<Child> start_first() {
    auto child = start("first");
    const auto until = std::chrono::steady_clock::now() + 20s;
    bool answered = false;
    while (!answered && std::chrono::steady_clock::now() < until)
      answered = ask(lock_port, "tamrix:show", 100ms) == "tamrix:here";
    EXPECT_TRUE(answered) << child->stderr_text();
    EXPECT_TRUE(recorder.wait_for_datagrams("hello", 1, 20s)) << child->stderr_text();
    return child;
  }

  void expect_orderly_end(Child& child) {
    EXPECT_EQ(child.wait(10s), 0) << child.stderr_text();
    EXPECT_TRUE(recorder.wait_for_datagrams("bye", 1, 2s));
    const auto byes = recorder.datagrams_of("bye");
    ASSERT_EQ(byes.size(), 1u);
    EXPECT_EQ(byes[0].bytes, R"({"t":"bye"})");
  }

  TestDisplay& display = TestDisplay::shared();
  test_support::TempDir tmp{"tamrix-program"};
  fake::FakeRecorder recorder;
  std::uint16_t lock_port = 0;
};

TEST_F(ProgramTest, ASecondStartBringsTheFirstForwardAndEndsWithZero) {
  auto first = start_first();
  auto second = start("second");
  EXPECT_EQ(second->wait(10s), 0);
  EXPECT_EQ(second->stderr_text(), "Tamrix is already running\n");
  // The first keeps running.
  EXPECT_EQ(ask(lock_port, "tamrix:show", 1000ms), "tamrix:here");
  ::kill(first->pid, SIGTERM);
  expect_orderly_end(*first);
}

TEST_F(ProgramTest, AStrangersDatagramGetsNoAnswer) {
  auto first = start_first();
  for (std::string_view bytes : {"tamrix:show\n", "tamrix:sho", "TAMRIX:SHOW", "tamrix:here", ""})
    EXPECT_EQ(ask(lock_port, bytes, 300ms), std::nullopt) << bytes;
  EXPECT_EQ(ask(lock_port, "tamrix:show", 1000ms), "tamrix:here");
  ::kill(first->pid, SIGTERM);
  expect_orderly_end(*first);
}

TEST_F(ProgramTest, SigintEndsInOrder) {
  auto first = start_first();
  ::kill(first->pid, SIGINT);
  expect_orderly_end(*first);
}

// Takes the X errors of a walk over other clients' windows: a window that goes away between the
// query of the tree and a request about it gives BadWindow, which Xlib's own handler would turn
// into the end of the test process. Such a window is skipped; any other error still ends it.
int skip_vanished_windows(Display* d, XErrorEvent* e) {
  if (e->error_code == BadWindow) return 0;
  char text[256] = {};
  XGetErrorText(d, e->error_code, text, sizeof text);
  std::fprintf(stderr, "X error %s (request %d)\n", text, e->request_code);
  std::abort();
}

// Asks the window titled "Tamrix" to close, as its close button does.
bool close_window_named(const std::string& display_name, const char* title) {
  Display* d = XOpenDisplay(display_name.c_str());
  if (d == nullptr) return false;
  // Errors come back asynchronously: the handler stays set until the display is closed.
  XErrorHandler before = XSetErrorHandler(skip_vanished_windows);
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  bool sent = false;
  if (XQueryTree(d, root, &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count && !sent; ++i) {
      char* name = nullptr;
      if (XFetchName(d, children[i], &name) && name && std::string(name) == title) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = children[i];
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(d, children[i], False, NoEventMask, &e) != 0;
      }
      if (name) XFree(name);
    }
    if (children) XFree(children);
  }
  XSync(d, False);
  XCloseDisplay(d);
  XSetErrorHandler(before);
  return sent;
}

TEST_F(ProgramTest, ClosingTheWindowEndsInOrder) {
  auto first = start_first();
  bool sent = false;
  for (int i = 0; i < 100 && !sent; ++i) {
    sent = close_window_named(*display.name(), "Tamrix");
    if (!sent) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(sent);
  expect_orderly_end(*first);
}

}  // namespace
}  // namespace tamrix::test
