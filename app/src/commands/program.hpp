#pragma once
// The program's command table: every command name the page may call, how it runs,
// how its arguments decode and which body answers it. A command whose subsystem is
// not part of this build still decodes its arguments (bad ones get the usual
// rejection) and then answers {"error": "<capability> is not available in this
// build", "ok": false}, or, for a raw-bytes command, fails with that text.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatch.hpp"
#include "engine/engine.hpp"
#include "live/program.hpp"
#include "platform/shell.hpp"

namespace tamrix::commands {

// Where the commands take the live program from: the one start-up built, or a program of
// their own in tests. Null means that start-up has not built one yet.
using ProgramSource = std::function<std::shared_ptr<live::Program>()>;

// The refusal of a call that comes before start-up has built the program.
inline constexpr std::string_view not_started_text = "Tamrix is still starting";

// The refusal of `quit_app` when the shell cannot pass the request to its loop.
inline constexpr std::string_view quit_unreachable_text =
    "Tamrix cannot quit: the event loop did not take the request";

// The program's table of 35 commands, checked. `shell` must outlive the dispatcher that
// holds them. An error here is a fault of the table itself.
std::expected<CommandTable, std::string> program_commands(platform::Shell& shell, ProgramSource program);

}  // namespace tamrix::commands
