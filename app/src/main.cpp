// The program's entry: the command-line modes, the single-instance check, then the
// desktop window, whose event loop runs on the main thread until the application ends.
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.hpp"
#include "commands/program.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/memory.hpp"
#include "platform/threads.hpp"
#include "startup/entry.hpp"
#include "startup/single_instance.hpp"
#include "startup/startup.hpp"

namespace {

using namespace tamrix;

constexpr std::size_t config_stack_bytes = 8u * 1024u * 1024u;

// The fixed configuration of the window, built on a thread with an 8 MiB stack.
struct AppConfig {
  std::span<const platform::EmbeddedFile> files;
  bool automation = false;
};

bool build_config(AppConfig& config, bool automation) {
  return platform::run_with_stack(config_stack_bytes, [&config, automation] {
    config.files = platform::ui_files();
    config.automation = automation;
  });
}

int run_desktop(bool automation) {
  // The listener brings the window forward once start-up has given it the window.
  const auto role = startup::claim_single_instance(startup::lock_port(), [] {
    if (const auto* handle = startup::app_handle_slot().get(); handle && *handle) (*handle)->bring_forward();
  });
  if (role == startup::InstanceRole::already_running) return 0;

  AppConfig config;
  if (!build_config(config, automation)) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 101;
  }

  std::shared_ptr<commands::Dispatcher> dispatcher;
  std::shared_ptr<live::Program> program;
  std::weak_ptr<platform::GtkShell> weak_shell;
  platform::GtkShellOptions options;
  options.files = config.files;
  options.automation = config.automation;
  options.on_call = [&dispatcher](std::string name, platform::Payload payload, platform::Responder respond) {
    if (!dispatcher) {
      respond(platform::Reply::failure(std::string(commands::not_started_text)));
      return;
    }
    dispatcher->dispatch(name, std::move(payload), std::move(respond));
  };
  options.on_ready = [&dispatcher, &program, &weak_shell] {
    auto shell = weak_shell.lock();
    if (!shell) return;
    // Start-up and the commands both run here on the main thread, where the calls come too:
    // no call can come between them.
    program = startup::run_setup(shell);
    auto table = commands::program_commands(*shell, [program] { return program; });
    if (!table) {
      std::fprintf(stderr, "[Tamrix] %s\n", table.error().c_str());
    } else {
      dispatcher = std::make_shared<commands::Dispatcher>(std::move(*table));
    }
  };
  auto shell = platform::GtkShell::create(std::move(options));
  if (!shell) {
    std::fprintf(stderr, "error while building Tamrix: %s\n", shell.error().c_str());
    return 101;
  }
  weak_shell = *shell;
  const int status = (*shell)->run();
  startup::run_shutdown(program.get());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A failure that escapes any of this ends the process with status 101 and one line.
  startup::end_process(startup::run_entry([&] {
    tamrix::platform::keep_freed_memory_for_reuse();
    std::vector<std::string_view> args(argv, argv + argc);
    const startup::Mode mode = startup::choose_mode(args);
    switch (mode.kind) {
      case startup::ModeKind::selftest:
        return startup::run_selftest_mode();
      case startup::ModeKind::resolume_check:
        return startup::run_resolume_check_mode(mode.check_args);
      case startup::ModeKind::desktop:
        break;
    }
    bool automation = false;
    for (std::string_view a : args) automation = automation || a == "--automation";
    return run_desktop(automation);
  }));
}
