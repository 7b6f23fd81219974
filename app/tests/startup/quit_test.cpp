// quit_app from the page, in a real window: the loop ends with 0 and the shutdown that
// follows says goodbye to the recorder after the exit was requested.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "commands/dispatch.hpp"
#include "commands/program.hpp"
#include "fake_recorder/fake_recorder.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/xvfb.hpp"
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
  std::weak_ptr<platform::GtkShell> weak;
  std::string reply;
  platform::GtkShellOptions options;
  options.files = platform::ui_files();
  options.on_call = [&](std::string name, platform::Payload payload, platform::Responder respond) {
    dispatcher->dispatch(name, std::move(payload), std::move(respond));
  };
  options.on_ready = [&] {
    auto shell = weak.lock();
    dispatcher = std::make_shared<commands::Dispatcher>(commands::program_commands(*shell).value());
    startup::run_setup(shell);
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

  startup::run_shutdown();
  EXPECT_TRUE(platform::exit_request.load());
  EXPECT_TRUE(platform::stems_cancel.load());
  EXPECT_TRUE(recorder.wait_for_datagrams("bye", 1, std::chrono::seconds(2)));
  dispatcher->join();
}

TEST(FireAck, TheWaitEndsAtTheAcknowledgementOrAfterItsLimit) {
  using namespace std::chrono_literals;
  // No firing loop: no wait at all.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(startup::wait_for_fire_ack(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms) << "no firing loop: nobody is waited for";

  // A loop that never answers: the limit.
  platform::firing_loop_running.store(true);
  t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(startup::wait_for_fire_ack(100ms));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 100ms);
  EXPECT_LT(waited, 1000ms);

  // A loop that answers after 30 ms.
  std::thread loop([] {
    std::this_thread::sleep_for(30ms);
    platform::fire_exit_ack.store(true, std::memory_order_release);
  });
  t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(startup::wait_for_fire_ack(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 280ms) << "ended by the answer, not the limit";
  loop.join();
}

}  // namespace
}  // namespace tamrix::test
