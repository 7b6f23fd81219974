// quit_app from the page, in a real window: the loop ends with 0 and the shutdown that
// follows says goodbye to the recorder after the exit was requested.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>
#include <utility>

#include "commands/dispatch.hpp"
#include "commands/program.hpp"
#include "fake_recorder/fake_recorder.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/xvfb.hpp"
#include "platform/clock.hpp"
#include "platform/run_flags.hpp"
#include "startup/startup.hpp"
#include "test_support/temp_dir.hpp"

namespace tamrix::test {
namespace {

TEST(QuitApp, FromThePageEndsTheLoopAndTheShutdownSaysBye) {
  TestDisplay& display = TestDisplay::shared();
  if (!display.name()) GTEST_SKIP() << "no X display and no Xvfb";
  fake::FakeRecorder recorder;
  ASSERT_TRUE(recorder.start());
  test_support::TempDir tmp("tamrix-quit");
  ::setenv("TAMRIX_DATA_DIR", (tmp / "data").c_str(), 1);
  ::setenv("TAMRIX_TC_PORT", std::to_string(recorder.udp_port()).c_str(), 1);

  std::shared_ptr<commands::Dispatcher> dispatcher;
  std::shared_ptr<live::Program> program;
  std::weak_ptr<platform::GtkShell> weak;
  std::string reply;
  platform::GtkShellOptions options;
  options.files = platform::ui_files();
  options.on_call = [&](std::string name, platform::Payload payload, platform::Responder respond) {
    dispatcher->dispatch(name, std::move(payload), std::move(respond));
  };
  options.on_ready = [&] {
    auto shell = weak.lock();
    program = startup::run_setup(shell);
    dispatcher = std::make_shared<commands::Dispatcher>(
        commands::program_commands(*shell, [p = program] { return p; }).value());
  };
  options.on_page_loaded = [&] {
    weak.lock()->run_script(
        "return await window.__TAMRIX_BRIDGE__.invoke('quit_app');",
        [&](std::expected<std::string, std::string> r) { reply = r.value_or(r.error()); });
  };
  auto shell = platform::GtkShell::create(std::move(options)).value();
  weak = shell;
  // Only a page that never loads or never asks ends the loop this way; a loaded machine may
  // take long to start the web process.
  const guint guard = g_timeout_add(
      90'000,
      +[](gpointer s) -> gboolean {
        static_cast<platform::GtkShell*>(s)->request_exit(3);
        return G_SOURCE_REMOVE;
      },
      shell.get());
  EXPECT_EQ(shell->run(), 0);
  g_source_remove(guard);
  // The page had its reply before the loop ended; the script's result makes one more trip from
  // the web process back to this one, which a loaded machine may not finish within the loop's
  // last 100 ms. The main context is turned until it is back (bounded).
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reply.empty() && std::chrono::steady_clock::now() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(reply, "null");
  ASSERT_TRUE(recorder.wait_for_datagrams("hello", 1, std::chrono::seconds(30)));
  EXPECT_TRUE(recorder.datagrams_of("bye").empty()) << "nothing is said before the shutdown";

  startup::run_shutdown(program.get());
  EXPECT_TRUE(platform::exit_request.load());
  EXPECT_TRUE(platform::stems_cancel.load());
  EXPECT_TRUE(recorder.wait_for_datagrams("bye", 1, std::chrono::seconds(2)));
  dispatcher->join();
}

// Waits for the acknowledgement on a clock of the test's, moving that clock 2 ms on at each of
// the wait's pauses; `at_pause` is told the time waited so far before each step. Gives the
// wait's result and the time it waited by that clock.
template <class AtPause>
std::pair<bool, std::chrono::nanoseconds> ack_wait_on_manual_clock(std::chrono::milliseconds limit,
                                                                   AtPause at_pause) {
  using namespace std::chrono_literals;
  platform::ManualClock clock;
  const auto t0 = clock.now();
  auto result = std::async(std::launch::async, [&] { return startup::wait_for_fire_ack(limit, clock); });
  for (std::uint64_t pauses = 1; result.wait_for(0ms) != std::future_status::ready;) {
    if (!clock.wait_for_waits(pauses, 5ms)) continue;
    at_pause(clock.now() - t0);
    clock.advance(2ms);
    ++pauses;
  }
  return {result.get(), clock.now() - t0};
}

TEST(FireAck, TheWaitEndsAtTheAcknowledgementOrAfterItsLimit) {
  using namespace std::chrono_literals;
  // No firing loop: no wait at all.
  platform::ManualClock idle;
  EXPECT_FALSE(startup::wait_for_fire_ack(300ms, idle));
  EXPECT_EQ(idle.waits_begun(), 0u) << "no firing loop: nobody is waited for";

  // A loop that never answers: the limit.
  platform::firing_loop_running.store(true);
  const auto [unanswered, waited] = ack_wait_on_manual_clock(100ms, [](std::chrono::nanoseconds) {});
  EXPECT_FALSE(unanswered);
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 1000ms);

  // A loop that answers after 30 ms.
  const auto [answered, took] = ack_wait_on_manual_clock(300ms, [](std::chrono::nanoseconds so_far) {
    if (so_far >= 30ms) platform::fire_exit_ack.store(true, std::memory_order_release);
  });
  EXPECT_TRUE(answered);
  EXPECT_LT(took, 280ms) << "ended by the answer, not the limit";
}

}  // namespace
}  // namespace tamrix::test
